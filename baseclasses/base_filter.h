#pragma once
// CBaseFilter: IBaseFilter (with IMediaFilter and IPersist) and IAMovieSetup for a filter whose
// pins derive from CBasePin. It keeps the filter state, the reference clock, the graph the
// filter joined and the pin version; a derived filter supplies its pins (GetPinCount, GetPin)
// and the lock that guards the state, which it usually shares with its pins.
//
// The graph holds a reference on the filter, so the filter keeps no reference on the graph,
// nor on the graph's event sink that NotifyEvent uses.

#include "platform/platform.h"

#include <atomic>

#include "baseclasses/critical_section.h"
#include "baseclasses/setup.h"
#include "baseclasses/unknown.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    CBaseFilter(const TCHAR *name, LPUNKNOWN outer, CCritSec *lock, REFCLSID clsid);
    CBaseFilter(const TCHAR *name, LPUNKNOWN outer, CCritSec *lock, REFCLSID clsid,
                HRESULT *result);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // Answers IBaseFilter, IMediaFilter, IPersist, IAMovieSetup and IUnknown.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID *clsid) override;

    // IMediaFilter. Stop, Pause and Run hold the filter lock and act on the connected pins:
    // Stop deactivates them (first failure returned, the filter stops all the same), Pause
    // from stopped activates them (a failure leaves the filter stopped), Run records the
    // stream start, pauses through IBaseFilter::Pause first when stopped, and runs the pins.
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE *state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock *clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock **clock) override;

    // IBaseFilter
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins **out) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin **out) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO *info) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR *info) override;

    // IAMovieSetup: S_FALSE without setup data; otherwise the filter's COM server keys and
    // its filter-mapper entry are written or removed.
    HRESULT STDMETHODCALLTYPE Register() override;
    HRESULT STDMETHODCALLTYPE Unregister() override;

    // The reference clock's time less the stream start given to Run; VFW_E_NO_CLOCK without
    // a clock.
    virtual HRESULT StreamTime(REFERENCE_TIME &streamTime);
    // Changes whenever the set of pins changes, so that pin enumerators notice.
    virtual LONG GetPinVersion();
    virtual int GetPinCount() = 0;
    // The pin at `n` without a reference added, or null.
    virtual CBasePin *GetPin(int n) = 0;
    virtual const AMOVIESETUP_FILTER *GetSetupData();

    void IncrementPinVersion();
    BOOL IsActive();
    BOOL IsStopped() const { return m_State == State_Stopped; }
    IFilterGraph *GetFilterGraph() const { return m_pGraph; }
    // Passes an event to the event sink of the graph the filter joined; E_NOTIMPL outside a
    // graph or when the graph has no event sink. Any thread may call it.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    CCritSec *FilterLock() const { return m_pLock; }

protected:
    // Written under the filter lock; read without it by streaming threads (CheckStreaming).
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    IReferenceClock *m_pClock = nullptr;
    REFERENCE_TIME m_tStart = 0;
    CLSID m_clsid;
    CCritSec *m_pLock;
    WCHAR *m_pName = nullptr;
    IFilterGraph *m_pGraph = nullptr;
    // Read by NotifyEvent on any thread.
    std::atomic<IMediaEventSink *> m_pSink{nullptr};

private:
    LONG volatile m_PinVersion = 1;
};
