#pragma once
// CClassFactory: the class object handed out for one factory template. Each class object counts
// as an active object while it exists; LockServer keeps a module-wide lock count that may go
// below zero, which counts as unlocked.

#include "platform/platform.h"
#include "baseclasses/base_object.h"
#include "baseclasses/factory_template.h"

class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate *factoryTemplate);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // Creates the template's object and hands out `iid` of it; an outer object may only ask
    // for IUnknown. An object that refuses `iid` is destroyed again.
    HRESULT STDMETHODCALLTYPE CreateInstance(LPUNKNOWN outer, REFIID iid, void **out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    // TRUE while the lock count is above zero.
    static BOOL IsLocked();

private:
    const CFactoryTemplate *const m_pTemplate;
    LONG volatile m_cRef = 0;
};
