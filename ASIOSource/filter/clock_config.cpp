// CLiveSource's configuration of its clock and time stamps, and the clock's statistics.
#include "ASIOSource/filter/live_source.h"

STDMETHODIMP CLiveSource::SetClockOffered(BOOL offered)
{
    // Any non-zero BOOL counts as true, so 2 is stored as true and reads back as TRUE. There is no
    // filter lock or state check here, so the call is accepted while the filter runs.
    m_clockOffered.store(offered != FALSE);
    return S_OK;
}

STDMETHODIMP CLiveSource::GetClockOffered(BOOL *offered)
{
    if (offered == nullptr)
        return E_POINTER;
    *offered = m_clockOffered.load() ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP CLiveSource::SetTimeStampMode(LONG mode)
{
    if (mode != PLASIO_TIMESTAMPS_SAMPLE_COUNT && mode != PLASIO_TIMESTAMPS_GRAPH_CLOCK)
        return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    // The state check and the write share one hold of the filter lock, so Pause cannot start a run
    // between them.
    if (m_State != State_Stopped)
        return VFW_E_NOT_STOPPED;
    m_timeStampMode = mode == PLASIO_TIMESTAMPS_GRAPH_CLOCK ? TimeStampMode::graphClock : TimeStampMode::sampleCount;
    return S_OK;
}

STDMETHODIMP CLiveSource::GetTimeStampMode(LONG *mode)
{
    if (mode == nullptr)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *mode = m_timeStampMode == TimeStampMode::graphClock ? PLASIO_TIMESTAMPS_GRAPH_CLOCK : PLASIO_TIMESTAMPS_SAMPLE_COUNT;
    return S_OK;
}

STDMETHODIMP CLiveSource::GetClockStatistics(PLASIOClockStatistics *statistics)
{
    if (statistics == nullptr)
        return E_POINTER;
    const TimingEstimate timing = m_sessions.timingEstimate(m_capture);
    *statistics = PLASIOClockStatistics{};
    // One update is not enough: with updates at 1, timingKnown, rate and jitter are all 0 while
    // timingUpdates still reports 1.
    statistics->timingKnown = timing.valid && timing.updates > 1 ? 1 : 0;
    statistics->fromTimeRecords = m_sessions.timedByRecords(m_capture) ? 1 : 0;
    statistics->driverRatePpm = statistics->timingKnown ? timing.ratePpm : 0.0;
    // Ten units of jitter() make a microsecond: 25 becomes 2.5.
    statistics->jitterMicroseconds = statistics->timingKnown ? timing.jitter() / 10.0 : 0.0;
    statistics->timingUpdates = static_cast<LONGLONG>(timing.updates);
    return S_OK;
}
