#pragma once
// Fakes for the base-class tests: a reference-counted COM object of one interface, a fake
// outer object for aggregation, a reference clock and a filter graph that do nothing but count.

#include "platform/platform.h"

// A COM object implementing `Interface` (and IUnknown) that lives on the stack or as a member
// and counts its references, starting at 1 for its owner.
template <class Interface> class FakeComObject : public Interface {
public:
    FakeComObject(REFIID iid) : m_iid(iid) {}
    virtual ~FakeComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, m_iid)) {
            *out = static_cast<Interface *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_refs)); }

    LONG refs() const { return m_refs; }

private:
    const IID m_iid;
    LONG volatile m_refs = 1;
};

class FakeUnknown : public FakeComObject<IUnknown> {
public:
    FakeUnknown() : FakeComObject<IUnknown>(IID_IUnknown) {}
};

// The controlling object of an aggregate: it answers IUnknown itself and passes every other
// request to the inner object it holds.
class FakeOuter : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        ++queries;
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        if (inner)
            return inner->QueryInterface(iid, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

    LONG refs = 1;
    int queries = 0;
    IUnknown *inner = nullptr; // the aggregated object's non-delegating IUnknown
};

class FakeClock : public FakeComObject<IReferenceClock> {
public:
    FakeClock() : FakeComObject<IReferenceClock>(IID_IReferenceClock) {}
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME *time) override
    {
        *time = now;
        return timeResult;
    }
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE,
                                             DWORD_PTR *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

    REFERENCE_TIME now = 0;
    HRESULT timeResult = S_OK;
};

class FakeGraph : public FakeComObject<IFilterGraph> {
public:
    FakeGraph() : FakeComObject<IFilterGraph>(IID_IFilterGraph) {}
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter *, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin *, IPin *, const AM_MEDIA_TYPE *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
};
