#pragma once
// CUnknown: reference counting and QueryInterface written once for every framework object.
//
// Each object has a non-delegating IUnknown (INonDelegatingUnknown) that counts its references
// and answers for its interfaces. The IUnknown methods of the object's interfaces delegate to
// GetOwner(): the outer object's IUnknown when the object is aggregated, else the object's own
// non-delegating IUnknown. DECLARE_IUNKNOWN writes that delegation into a derived class.

#include "platform/platform.h"
#include "baseclasses/base_object.h"

struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(const TCHAR *name, LPUNKNOWN outer);
    // The result is left untouched; derived constructors report their failures through it.
    CUnknown(const TCHAR *name, LPUNKNOWN outer, HRESULT *result);
    ~CUnknown() override;

    // The controlling IUnknown, to which the object's interfaces delegate.
    LPUNKNOWN GetOwner() const { return m_owner; }

    // The object's own IUnknown: it reaches the non-delegating methods. This is what an outer
    // object keeps of an aggregated object, and what QueryInterface gives for IID_IUnknown.
    IUnknown *GetNonDelegatingUnknown() { return &m_inner; }

    // Answers IUnknown only; derived classes answer their interfaces and then call this.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    // Destroys the object when the count reaches zero.
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

protected:
    LONG volatile m_cRef = 0;

private:
    // A real IUnknown in front of the non-delegating methods, so that no one has to call them
    // through a pointer of the wrong type.
    class InnerUnknown final : public IUnknown {
    public:
        explicit InnerUnknown(CUnknown *object) : m_object(object) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
        {
            return m_object->NonDelegatingQueryInterface(iid, out);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_object->NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return m_object->NonDelegatingRelease(); }

    private:
        CUnknown *m_object;
    };

    InnerUnknown m_inner;
    IUnknown *const m_owner;
};

// Stores `unknown` in `*out` with one reference added: the one place where QueryInterface
// adds the reference for an interface it hands out.
HRESULT GetInterface(LPUNKNOWN unknown, void **out);

// QueryInterface of an object that cannot be aggregated and has one interface, `object` with
// the id `own`, besides IUnknown.
HRESULT QuerySingleInterface(LPUNKNOWN object, REFIID own, REFIID iid, void **out);

// Declares the delegating IUnknown of a class derived from CUnknown and from COM interfaces.
#define DECLARE_IUNKNOWN                                                                      \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override                 \
    {                                                                                         \
        return GetOwner()->QueryInterface(iid, out);                                          \
    }                                                                                         \
    ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }                \
    ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }
