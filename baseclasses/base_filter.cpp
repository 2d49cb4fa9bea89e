/*
 * Moves a filter between stopped, paused and running, and keeps what the graph hands it: clock,
 * name, graph pointer and event sink. Run reaches the paused state through Pause, and each
 * transition visits the connected pins by way of forEachConnectedPin, which asks the derived class
 * for them. The filter lock covers transitions, clock and name, while GetState and NotifyEvent
 * read atomics and take no lock. Register and Unregister work from GetSetupData alone and do
 * nothing when it gives null.
 */
#include "baseclasses/base_filter.h"

#include <cwchar>

#include "baseclasses/base_pin.h"
#include "baseclasses/enum_pins.h"
#include "baseclasses/filter_mapper_session.h"
#include "baseclasses/wide_string.h"

using baseclasses_detail::copyWideTruncated;
using baseclasses_detail::duplicateWide;

namespace {

// Calls `step` on each of the filter's connected pins in order and gives back the first
// failure; with `stopAtFailure` that failure also ends the walk.
template <typename Step>
HRESULT forEachConnectedPin(CBaseFilter &filter, bool stopAtFailure, Step step)
{
    // The count is read once, so `step` must not add or remove pins. Without `stopAtFailure` a
    // failure is only remembered: if the second of three pins fails, the third is still visited
    // and the second's code is returned.
    HRESULT result = S_OK;
    int count = filter.GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin *pin = filter.GetPin(i);
        if (!pin || !pin->IsConnected())
            continue;
        HRESULT hr = step(pin);
        if (FAILED(hr)) {
            if (stopAtFailure)
                return hr;
            if (SUCCEEDED(result))
                result = hr;
        }
    }
    return result;
}

} // namespace

// The lock is borrowed, not owned, and must outlive the filter.
CBaseFilter::CBaseFilter(const TCHAR *name, LPUNKNOWN outer, CCritSec *lock, REFCLSID clsid)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock)
{
}

// The HRESULT pointer is ignored: nothing is written to it.
CBaseFilter::CBaseFilter(const TCHAR *name, LPUNKNOWN outer, CCritSec *lock, REFCLSID clsid,
                         HRESULT *)
    : CBaseFilter(name, outer, lock, clsid)
{
}

CBaseFilter::~CBaseFilter()
{
    // Only the name and the clock are owned. The graph and sink pointers carry no reference, so
    // they must not be released here.
    delete[] m_pName;
    if (m_pClock)
        m_pClock->Release();
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves
    // all three.
    if (IsEqualIID(iid, IID_IBaseFilter) || IsEqualIID(iid, IID_IMediaFilter) ||
        IsEqualIID(iid, IID_IPersist))
        return GetInterface(static_cast<IBaseFilter *>(this), out);
    if (IsEqualIID(iid, IID_IAMovieSetup))
        return GetInterface(static_cast<IAMovieSetup *>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetClassID(CLSID *clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// The pins are deactivated while m_State still holds the old state; it changes only after the last
// pin was visited. Stopping a stopped filter touches no pin and returns S_OK.
HRESULT STDMETHODCALLTYPE CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped)
        result = forEachConnectedPin(*this, false, [](CBasePin *pin) { return pin->Inactive(); });
    m_State = State_Stopped;
    return result;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    // Only the step up from stopped activates pins. Pausing a running filter just changes the
    // state, without a call to the pins.
    if (m_State == State_Stopped) {
        HRESULT hr = forEachConnectedPin(*this, true, [](CBasePin *pin) { return pin->Active(); });
        if (FAILED(hr))
            return hr;
    }
    m_State = State_Paused;
    return S_OK;
}

// Pause takes the filter lock again on the same thread, so that lock has to be recursive. If a pin
// refuses to run, the filter stays paused. Calling Run on a running filter only replaces the
// stream start.
HRESULT STDMETHODCALLTYPE CBaseFilter::Run(REFERENCE_TIME start)
{
    CAutoLock lock(m_pLock);
    m_tStart = start;
    if (m_State == State_Stopped) {
        // Through the interface, so that a derived filter's own Pause does its part.
        HRESULT hr = static_cast<IBaseFilter *>(this)->Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        HRESULT hr = forEachConnectedPin(*this, true, [start](CBasePin *pin) { return pin->Run(start); });
        if (FAILED(hr))
            return hr;
    }
    m_State = State_Running;
    return S_OK;
}

// The timeout is unused because transitions finish inside Stop, Pause and Run, so there is nothing
// to wait for.
HRESULT STDMETHODCALLTYPE CBaseFilter::GetState(DWORD, FILTER_STATE *state)
{
    if (!state)
        return E_POINTER;
    *state = m_State;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::SetSyncSource(IReferenceClock *clock)
{
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot drop its last reference in between.
    if (clock)
        clock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetSyncSource(IReferenceClock **clock)
{
    if (!clock)
        return E_POINTER;
    // The lock keeps SetSyncSource from releasing the clock between the read and the AddRef.
    // Having no clock is not an error: the caller gets null and S_OK.
    CAutoLock lock(m_pLock);
    if (m_pClock)
        m_pClock->AddRef();
    *clock = m_pClock;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::EnumPins(IEnumPins **out)
{
    if (!out)
        return E_POINTER;
    auto *enumerator = new (std::nothrow) CEnumPins(this, nullptr);
    if (!enumerator) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumPins *>(enumerator), reinterpret_cast<void **>(out));
}

// A pin's id is its name, the same string CBasePin::QueryId returns. The comparison is exact and
// case-sensitive, the first match wins, and pins without a name are passed over.
HRESULT STDMETHODCALLTYPE CBaseFilter::FindPin(LPCWSTR id, IPin **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!id)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin *pin = GetPin(i);
        if (pin && pin->Name() && std::wcscmp(pin->Name(), id) == 0)
            return GetInterface(static_cast<IPin *>(pin), reinterpret_cast<void **>(out));
    }
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryFilterInfo(FILTER_INFO *info)
{
    if (!info)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    copyWideTruncated(info->achName, m_pName);
    // The caller receives its own reference on the graph and has to release it.
    info->pGraph = m_pGraph;
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name)
{
    CAutoLock lock(m_pLock);
    // The new name is copied before anything is changed, so running out of memory leaves the old
    // name, graph and sink in place.
    WCHAR *copy = nullptr;
    if (name) {
        copy = duplicateWide(name);
        if (!copy)
            return E_OUTOFMEMORY;
    }
    delete[] m_pName;
    m_pName = copy;
    m_pGraph = graph;
    // Held without a reference, as the graph is: the graph owns both and outlives the filter's
    // membership.
    IMediaEventSink *sink = nullptr;
    // A null graph means the filter is leaving, and the sink then becomes null too.
    if (graph && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&sink))))
        sink->Release();
    m_pSink.store(sink);
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    // One load into a local, so that the null check and the call use the same pointer even if
    // JoinFilterGraph stores another meanwhile.
    IMediaEventSink *sink = m_pSink.load();
    return sink ? sink->Notify(code, param1, param2) : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryVendorInfo(LPWSTR *)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Register()
{
    const AMOVIESETUP_FILTER *setup = GetSetupData();
    if (!setup)
        return S_FALSE;
    WCHAR path[MAX_PATH];
    HRESULT hr = AMovieGetModulePath(path);
    if (FAILED(hr))
        return hr;
    // The COM server keys are written before the mapper entry; a later mapper failure is returned
    // with those keys left in place.
    if (FAILED(hr = AMovieSetupRegisterServer(m_clsid, setup->strName, path)))
        return hr;
    FilterMapperSession mapper;
    if (FAILED(hr = mapper.Status()))
        return hr;
    return mapper.Register(setup, TRUE);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Unregister()
{
    const AMOVIESETUP_FILTER *setup = GetSetupData();
    if (!setup)
        return S_FALSE;
    HRESULT hr;
    {
        // The block ends the mapper session before the server keys are removed. This is the
        // reverse of the order in Register.
        FilterMapperSession mapper;
        if (FAILED(hr = mapper.Status()))
            return hr;
        if (FAILED(hr = mapper.Register(setup, FALSE)))
            return hr;
    }
    return AMovieSetupUnregisterServer(m_clsid);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME &streamTime)
{
    CAutoLock lock(m_pLock);
    if (!m_pClock)
        return VFW_E_NO_CLOCK;
    HRESULT hr = m_pClock->GetTime(&streamTime);
    if (FAILED(hr))
        return hr;
    // With a clock time of 50,000,000 and a start of 30,000,000 the result is 20,000,000, which is
    // two seconds in 100 ns units. Before the start time is reached the result is negative.
    streamTime -= m_tStart;
    return S_OK;
}

LONG CBaseFilter::GetPinVersion()
{
    // Exchanging 0 for 0 never alters the value; it serves as an atomic read.
    return InterlockedCompareExchange(&m_PinVersion, 0, 0);
}

void CBaseFilter::IncrementPinVersion()
{
    InterlockedIncrement(&m_PinVersion);
}

const AMOVIESETUP_FILTER *CBaseFilter::GetSetupData()
{
    return nullptr;
}

// Paused counts as active, as well as running.
BOOL CBaseFilter::IsActive()
{
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped;
}
