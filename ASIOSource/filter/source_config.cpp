// CLiveSource's configuration interface: the captured range of inputs, the selected driver's
// facts and its control panel, the delivery ring's duration and the delivery statistics. The
// facts are those its probe read when it was selected.
#include "ASIOSource/filter/live_source.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

// Stores the facts and passes the same ones to the pin, so that filter and pin describe one
// driver. `probed` later decides whether GetDriverFacts answers at all. No lock is taken here,
// while GetDriverFacts reads both fields under m_lock.
void CLiveSource::adoptProbe(const DriverInfo &info, bool probed)
{
    m_facts = info;
    m_probed = probed;
    m_pin->adoptDriver(info);
}

STDMETHODIMP CLiveSource::SetFirstInputChannel(LONG channel)
{
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped)
        return VFW_E_NOT_STOPPED;
    // The channel number is not checked here; the pin judges it, and its result goes back to the
    // host.
    return m_pin->setFirstInput(channel);
}

STDMETHODIMP CLiveSource::GetFirstInputChannel(LONG *channel)
{
    if (channel == nullptr)
        return E_POINTER;
    *channel = m_pin->firstInput();
    return S_OK;
}

STDMETHODIMP CLiveSource::GetDriverFacts(PLASIODriverFacts *facts)
{
    if (facts == nullptr)
        return E_POINTER;
    std::memset(facts, 0, sizeof *facts);
    CAutoLock lock(&m_lock);
    if (!m_probed)
        return E_FAIL;
    const DriverInfo &info = m_facts;
    static_assert(sizeof facts->name == sizeof info.identity.name);
    std::memcpy(facts->name, info.identity.name, sizeof facts->name);
    facts->name[sizeof facts->name - 1] = '\0';
    facts->driverVersion = info.identity.driverVersion;
    facts->inputChannels = info.numInputChannels;
    facts->outputChannels = info.numOutputChannels;
    // A driver's rate that is not a number, or beyond what a LONG holds, reads as 0 (unknown).
    const double rate = info.sampleRate;
    facts->sampleRate = rate > 0.0 && rate < 2147483647.0 ? static_cast<LONG>(rate) : 0;
    for (int i = 0; i < kStandardRateCount; ++i) {
        if (info.acceptedRates & standardRateBit(i))
            facts->acceptedRates[facts->acceptedRateCount++] = kStandardRates[i];
    }
    facts->minBufferFrames = info.minSize;
    facts->maxBufferFrames = info.maxSize;
    facts->preferredBufferFrames = info.preferredSize;
    facts->bufferGranularity = info.granularity;
    facts->inputLatencyFrames = info.inputLatency;
    facts->outputLatencyFrames = info.outputLatency;
    // The public record lists the first 32 inputs' types, however many the probe read.
    facts->inputSampleTypeCount =
        std::clamp<LONG>(info.numInputChannels, 0, std::min<LONG>(kMaxInputBuffers, std::size(facts->inputSampleTypes)));
    for (LONG i = 0; i < facts->inputSampleTypeCount; ++i)
        facts->inputSampleTypes[i] = info.channelInfos[i].type;
    return S_OK;
}

STDMETHODIMP CLiveSource::ShowDriverControlPanel()
{
    std::string name;
    {
        CAutoLock lock(&m_lock);
        name = m_driverName;
    }
    // The panel is modal and may stay open for long: it is shown without the filter lock, so
    // that this filter's own Stop and state queries go on meanwhile. A driver that a session
    // holds is asked as it runs; it is never loaded a second time.
    switch (m_sessions.openControlPanel(name.c_str())) {
    case ControlPanelOutcome::shown:
        return S_OK;
    case ControlPanelOutcome::noPanel:
        return E_NOTIMPL;
    case ControlPanelOutcome::refused:
    case ControlPanelOutcome::unavailable:
        return E_FAIL;
    }
    return E_FAIL;
}

STDMETHODIMP CLiveSource::GetLastRunError(HRESULT *result, char *text, LONG textBytes)
{
    // m_lock is not taken: m_lastError has its own mutex, so a host can ask while another call
    // holds the filter's lock.
    if (result == nullptr)
        return E_POINTER;
    *result = m_lastError.result();
    if (text != nullptr && textBytes > 0) {
        const std::string said = m_lastError.text();
        // Leaves one byte for the terminator: with textBytes 5, "refused" is cut to "refu" and
        // text[4] is the zero. The test above ensures at least 1 byte, so the subtraction cannot
        // wrap.
        const size_t kept = std::min(said.size(), static_cast<size_t>(textBytes) - 1);
        std::memcpy(text, said.data(), kept);
        text[kept] = '\0';
    }
    return S_OK;
}

STDMETHODIMP CLiveSource::SetRingDuration(ULONG milliseconds)
{
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped)
        return VFW_E_NOT_STOPPED;
    // Zero and anything above the pin's limit are refused, and the earlier duration stays in
    // force.
    if (milliseconds == 0 || milliseconds > CAudioOutputPin::kMaxRingMilliseconds)
        return E_INVALIDARG;
    m_pin->setRingMilliseconds(milliseconds);
    return S_OK;
}

STDMETHODIMP CLiveSource::SetSessionHost(LONG mode)
{
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (mode != PLASIO_SESSIONS_USER_DEFAULT && mode != PLASIO_SESSIONS_HOST && mode != PLASIO_SESSIONS_IN_PROCESS)
        return E_INVALIDARG;
    m_sessionPlace = static_cast<SessionPlace>(mode);
    return S_OK;
}

STDMETHODIMP CLiveSource::GetSessionHost(LONG *mode)
{
    if (mode == nullptr)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *mode = static_cast<LONG>(m_sessionPlace);
    return S_OK;
}

STDMETHODIMP CLiveSource::GetRingDuration(ULONG *milliseconds)
{
    if (milliseconds == nullptr)
        return E_POINTER;
    *milliseconds = m_pin->ringMilliseconds();
    return S_OK;
}

STDMETHODIMP CLiveSource::GetDeliveryStatistics(ASIOSourceDeliveryStatistics *statistics)
{
    if (statistics == nullptr)
        return E_POINTER;
    const BufferRing::Statistics s = m_pin->ring()->statistics();
    statistics->buffersCaptured = s.captured;
    statistics->buffersDelivered = s.delivered;
    statistics->buffersDropped = s.dropped;
    statistics->driverLostBuffers = s.driverLost;
    statistics->ringSlots = s.slots;
    statistics->ringHighWater = s.highWater;
    return S_OK;
}

STDMETHODIMP CLiveSource::GetSelectedDriver(char *name, LONG size)
{
    // A size below 1 is answered like a null pointer, since there is no room even for the
    // terminator.
    if (name == nullptr || size < 1)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    // A longer name is cut without an error: size 4 keeps three characters and the zero.
    const size_t n = std::min(m_driverName.size(), static_cast<size_t>(size - 1));
    std::memcpy(name, m_driverName.data(), n);
    name[n] = '\0';
    return S_OK;
}
