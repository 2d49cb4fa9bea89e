/*
 * Gives framework objects their reference count and the last step of their interface lookup. A
 * query for IUnknown ends at the inner object, other ids fail here, and every pointer handed out
 * passes through GetInterface, which adds the reference.
 */
#include "baseclasses/unknown.h"

// No reference is taken on the outer object: an outer that holds this one would otherwise form a
// cycle.
CUnknown::CUnknown(const TCHAR *name, LPUNKNOWN outer)
    : CBaseObject(name), m_inner(this), m_owner(outer ? outer : &m_inner)
{
}

CUnknown::CUnknown(const TCHAR *name, LPUNKNOWN outer, HRESULT *)
    : CUnknown(name, outer)
{
}

CUnknown::~CUnknown() = default;

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown))
        return GetInterface(&m_inner, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease()
{
    // The result is kept in a local because, once another thread drops the last reference, m_cRef
    // may no longer exist.
    LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) {
        // A destructor that hands out and drops a reference to this object must not
        // destroy it a second time.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT GetInterface(LPUNKNOWN unknown, void **out)
{
    if (!out)
        return E_POINTER;
    *out = unknown;
    unknown->AddRef();
    return S_OK;
}

HRESULT QuerySingleInterface(LPUNKNOWN object, REFIID own, REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, own))
        return GetInterface(object, out);
    *out = nullptr;
    return E_NOINTERFACE;
}
