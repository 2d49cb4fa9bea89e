/*
 * Creates COM objects from a factory template and decides whether the module may unload.
 * CreateInstance calls the template's creation function and queries the new object for the
 * requested interface. Factories and server locks both feed the answer of AMovieDllCanUnloadNow.
 */
#include "baseclasses/class_factory.h"

#include "baseclasses/dll_entry.h"
#include "baseclasses/unknown.h"

namespace {
// LockServer(TRUE) adds one, LockServer(FALSE) takes one away, without a floor.
LONG volatile serverLocks = 0;
} // namespace

CClassFactory::CClassFactory(const CFactoryTemplate *factoryTemplate)
    : CBaseObject("Class factory"), m_pTemplate(factoryTemplate)
{
}

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID iid, void **out)
{
    return QuerySingleInterface(static_cast<IClassFactory *>(this), IID_IClassFactory, iid, out);
}

ULONG STDMETHODCALLTYPE CClassFactory::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

ULONG STDMETHODCALLTYPE CClassFactory::Release()
{
    // The decremented value is kept in a local, because the object may be gone once the count has
    // dropped.
    LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // An aggregated object can only be held through its non-delegating IUnknown.
    if (outer && !IsEqualIID(iid, IID_IUnknown))
        return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknown *object = m_pTemplate->CreateInstance(outer, &hr);
    // A null object with no failure code is reported as E_OUTOFMEMORY.
    if (!object)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The constructor reported a failure, and no reference has been handed out yet, so a plain
    // delete is right.
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // The reference taken around the query destroys the object if the query refuses.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(iid, out);
    // After a successful query the caller's reference remains.
    object->NonDelegatingRelease();
    return hr;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock)
{
    if (lock)
        InterlockedIncrement(&serverLocks);
    else
        InterlockedDecrement(&serverLocks);
    return S_OK;
}

BOOL CClassFactory::IsLocked()
{
    // A count below zero also reads as unlocked.
    return InterlockedCompareExchange(&serverLocks, 0, 0) > 0;
}

HRESULT AMovieDllCanUnloadNow()
{
    // The factory is a CBaseObject itself, so a live factory alone keeps the module loaded.
    if (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0)
        return S_FALSE;
    return S_OK;
}
