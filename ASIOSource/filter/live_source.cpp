// CLiveSource.
//
// Stop, Pause and Run hold the filter lock for their whole duration, including the start and
// stop of the driver. Deliveries never take that lock; the pin's delivery gate orders them
// with these state changes (see audio_output_pin.cpp). A host may call them from inside
// downstream's Receive, on the pin's delivery thread: there Stop neither drains nor waits for
// that thread's end, and Pause retires it rather than joining it (delivery_thread.h).
#include "ASIOSource/filter/live_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

const char kFilterName[] = "Pellumo ASIO Source";
const char kClockName[] = "Pellumo ASIO Source clock";

}  // namespace

CUnknown *WINAPI CLiveSource::CreateInstance(LPUNKNOWN outer, HRESULT *result)
{
    return Create(outer, result, captureService());
}

CLiveSource *CLiveSource::Create(LPUNKNOWN outer, HRESULT *result, CaptureService &sessions)
{
    // The pin reports a name it could not copy through `hr`.
    HRESULT hr = S_OK;
    CLiveSource *filter = new (std::nothrow) CLiveSource(outer, &hr, sessions);
    if (filter != nullptr && (FAILED(hr) || !filter->constructed())) {
        delete filter;
        filter = nullptr;
    }
    if (result != nullptr)
        *result = filter != nullptr ? S_OK : E_OUTOFMEMORY;
    return filter;
}

CLiveSource::CLiveSource(LPUNKNOWN outer, HRESULT *result, CaptureService &sessions)
    : CBaseFilter(kFilterName, outer, &m_lock, CLSID_ASIOSource), m_sessions(sessions)
{
    CoInitialize(nullptr);
    // Its references count on the filter, whose part it is.
    m_clock = new (std::nothrow) CBaseReferenceClock(kClockName, GetOwner(), &m_clockSource);
    if (m_clock == nullptr)
        return;
    if (!m_sessions.ensureDriverList())
        return;
    m_pin = new (std::nothrow) CAudioOutputPin(this, &m_lock, result);
    if (m_pin == nullptr)
        return;
    m_pin->SetFormat(2, 16, 44100, 0);
    m_pin->setSessionRateRule(static_cast<SessionRateRule *>(this));
    m_pin->setTimeStamps(&m_stamps);
    m_subscribedRing = m_pin->ring();
    m_capture = m_sessions.createRecord(static_cast<IPLLiveAudioSource *>(m_pin), static_cast<CaptureEvents *>(this));
    if (m_capture == nullptr)
        return;
    m_clockSource.followCapture(&m_sessions, m_capture);
    m_stamps.followCapture(&m_sessions, m_capture);
}

CLiveSource::~CLiveSource()
{
    // A Pause that failed in the base, or a host that releases the filter without stopping
    // it, leaves this record's run calling into the pin. The record goes first, which stops
    // such a run, and only then the pin; the gate is closed before, so the driver's stop does
    // not wait for a delivery that waits for a sample.
    if (m_pin != nullptr) {
        m_pin->stopDelivery();
        // A delivery thread left in a downstream call by the last Stop may still read the
        // record's ring, which the record's end may unmap (a ring shared with the session host).
        m_pin->joinDeliveryThread();
    }
    // The clock's advise thread reads the record's timing: the clock ends (and joins that
    // thread) before the record does.
    if (m_pClock == ownClock())
        m_pClock = nullptr;
    delete m_clock;
    m_clock = nullptr;
    m_clockSource.followCapture(nullptr, nullptr);
    m_sessions.destroyRecord(m_capture);
    m_capture = nullptr;
    delete m_pin;  // which joins its delivery thread
    m_pin = nullptr;
}

STDMETHODIMP CLiveSource::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IPLLiveAudioSource))
        return GetInterface(static_cast<IPLLiveAudioSource *>(m_pin), out);
    if (IsEqualIID(iid, IID_IAMPushSource))
        return GetInterface(static_cast<IAMPushSource *>(m_pin), out);
    if (IsEqualIID(iid, IID_IAMFilterMiscFlags))
        return GetInterface(static_cast<IAMFilterMiscFlags *>(this), out);
    if (IsEqualIID(iid, IID_IPLASIOSourceFilter))
        return GetInterface(static_cast<IPLASIOSourceFilter *>(this), out);
    if (IsEqualIID(iid, IID_IReferenceClock) && m_clockOffered.load())
        return GetInterface(static_cast<IReferenceClock *>(m_clock), out);
    if (IsEqualIID(iid, IID_IPersistPropertyBag))
        return GetInterface(static_cast<IPersistPropertyBag *>(&m_persistence), out);
    if (IsEqualIID(iid, IID_IPLASIOSourceConfig))
        return GetInterface(static_cast<IPLASIOSourceConfig *>(this), out);
    if (IsEqualIID(iid, IID_IPLASIOSourceConfig2))
        return GetInterface(static_cast<IPLASIOSourceConfig2 *>(this), out);
    if (IsEqualIID(iid, IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages *>(this), out);
    if (IsEqualIID(iid, IID_IASIOSourceLevels))
        return GetInterface(static_cast<IASIOSourceLevels *>(this), out);
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

int CLiveSource::GetPinCount()
{
    CAutoLock lock(&m_lock);
    return 1;
}

CBasePin *CLiveSource::GetPin(int n)
{
    CAutoLock lock(&m_lock);
    return n == 0 ? m_pin : nullptr;
}

STDMETHODIMP_(ULONG) CLiveSource::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

STDMETHODIMP CLiveSource::SetDriver(const char *name)
{
    if (name == nullptr)
        return E_POINTER;
    // Held so that no Pause starts capture with this driver while it is probed; deliveries
    // never wait for this lock.
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (m_driverName == name && !m_creationFailed)
        return S_OK;
    try {
        m_driverName = name;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }

    DriverInfo info;
    std::memset(&info, 0, sizeof info);
    HRESULT creation = S_OK;
    const bool probed = m_sessions.probe(m_driverName.c_str(), &info, &creation);
    adoptProbe(info, probed);
    // The name is kept, as for any driver that fails its probe, but an installed driver whose
    // object cannot be created is not answered with success: the host hears why.
    m_creationFailed = FAILED(creation);
    return m_creationFailed ? creation : S_OK;
}

std::string CLiveSource::selectedDriver()
{
    CAutoLock lock(&m_lock);
    return m_driverName;
}

STDMETHODIMP CLiveSource::Stop()
{
    CAutoLock lock(&m_lock);
    if (m_State == State_Stopped) {
        // A stopped filter's pin is left as it is.
        m_pin->closeDelivery();
        m_sessions.unsubscribe(m_capture);
        m_pin->endDeliveryThread();
        m_stamps.endRun();
        return CBaseFilter::Stop();
    }
    // With the ring, the driver's thread never waits for downstream, so the driver stops
    // first, within a buffer; what it queued still goes downstream for a short while. Without
    // the ring deliveries run on the driver's thread: there they are refused, and one waiting
    // for a sample is woken, before the driver's stop waits for its callback.
    if (m_subscribedRing == nullptr)
        m_pin->stopDelivery();
    m_sessions.unsubscribe(m_capture);
    m_pin->drainRing();
    m_pin->stopDelivery();
    m_pin->endDeliveryThread();
    m_stamps.endRun();
    return CBaseFilter::Stop();
}

STDMETHODIMP CLiveSource::Pause()
{
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) {
        m_stamps.endRun();  // stream times are unknown until the next Run
        return CBaseFilter::Pause();
    }

    // A Pause that failed in the base left its capture running with the gate closed; end that
    // run before the gate opens, so that the driver's stop never waits for a waiting delivery.
    if (m_sessions.subscribed(m_capture))
        m_sessions.unsubscribe(m_capture);
    m_pin->endDeliveryThread();
    m_pin->prepareRing();
    m_pin->beginOpeningDelivery();
    // Other failures to start leave the filter paused without buffers; the graph hears of them
    // through captureFailed. Other filters' subscriptions are left alone.
    m_subscribedRing = m_sessions.deliversIntoRings() ? m_pin->ring() : nullptr;
    m_sessions.placeSessions(m_capture, m_sessionPlace);
    const CaptureError started =
        m_sessions.subscribe(m_capture, m_driverName.c_str(), m_pin->captureRequest(), m_subscribedRing);
    if (started == CaptureError::driverInUse || started == CaptureError::rateInUse) {
        m_pin->closeDelivery();
        return captureErrorResult(started);
    }
    // Waits at the gate until this Pause has decided, while the ring takes the buffers.
    m_pin->startDeliveryThread();

    HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr))
        m_pin->openDelivery();
    else
        m_pin->closeDelivery();
    return hr;
}

STDMETHODIMP CLiveSource::SetSyncSource(IReferenceClock *clock)
{
    CAutoLock lock(&m_lock);
    if (m_pClock == ownClock())
        m_pClock = nullptr;  // held without a reference
    if (clock != ownClock())
        return CBaseFilter::SetSyncSource(clock);
    HRESULT hr = CBaseFilter::SetSyncSource(nullptr);
    m_pClock = ownClock();
    return hr;
}

STDMETHODIMP CLiveSource::Run(REFERENCE_TIME start)
{
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Run(start);
    if (SUCCEEDED(hr) && m_timeStampMode == TimeStampMode::graphClock)
        m_stamps.beginRun(m_pClock, m_pClock != nullptr && m_pClock == ownClock(), m_tStart);
    return hr;
}

void CLiveSource::captureFailed(CaptureError error, const char *text)
{
    const HRESULT result = captureErrorResult(error);
    m_lastError.set(result, text);
    NotifyEvent(EC_ERRORABORT, result, 0);
}

int CLiveSource::runningRate()
{
    CAutoLock lock(&m_lock);
    return static_cast<int>(m_sessions.sessionRate(m_driverName.c_str()));
}

HRESULT CLiveSource::refuseRate(int asked, int running)
{
    char text[320];
    std::snprintf(text, sizeof text,
                  "The ASIO device \"%s\" runs at %d Hz for other sources of this process; %d Hz cannot be had "
                  "beside them",
                  m_driverName.c_str(), running, asked);
    m_lastError.set(ASIOSOURCE_E_RATE_IN_USE, text);
    return ASIOSOURCE_E_RATE_IN_USE;
}

void CLiveSource::captureMoved(const char *text)
{
    // The run goes on where it could; the host reads why.
    m_lastError.set(S_OK, text);
}

void CLiveSource::captureRestarted()
{
    m_pin->markRestart(m_subscribedRing != nullptr);
}
