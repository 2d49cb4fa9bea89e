// The pin's stream configuration: the formats a host may choose from and the choice.
//
// The list comes from the facts a probe read when the driver was selected (accepted rates,
// inputs), so it never loads a driver. A chosen format replaces the pin's wave format record,
// which is then the one type the pin offers and the one its connection checks enforce; the
// capture started at Pause asks the driver for its rate and captures its channel count from
// the first input on. Everything here runs on host threads under the filter's lock, except
// the graph's Reconnect, which is called after the lock is left: the graph holds its own lock
// while it calls into the filter, and a graph thread may hold that lock and wait for ours.
#include "ASIOSource/filter/audio_output_pin.h"

#include "ASIOSource/filter/wave_format.h"

#include <algorithm>
#include <cstring>

namespace {

// A copy of `format`'s media type in COM task memory, or null.
AM_MEDIA_TYPE *newMediaTypeOf(const CaptureFormat &format)
{
    CMediaType type;
    if (FAILED(describeWaveFormat(makeWaveFormat(format.channels, format.bits, format.rate, format.isFloat), &type)))
        return nullptr;
    return CreateMediaType(&type);
}

}  // namespace

CaptureFormat CAudioOutputPin::currentFormat() const
{
    return CaptureFormat{m_format.Format.nChannels, m_format.Format.wBitsPerSample,
                         static_cast<int>(m_format.Format.nSamplesPerSec),
                         IsEqualGUID(m_format.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) != 0};
}

int CAudioOutputPin::capturableInputs() const
{
    return std::clamp(m_driverInputs - m_firstInput, 0, kMostCapturedChannels);
}

CaptureFormatList CAudioOutputPin::formatList() const
{
    return CaptureFormatList(sessionRateBits(m_acceptedRates, sessionRate()), capturableInputs(), currentFormat());
}

void CAudioOutputPin::useFormat(const CaptureFormat &format)
{
    m_format = makeWaveFormat(format.channels, format.bits, format.rate, format.isFloat);
    IncrementTypeVersion();
}

void CAudioOutputPin::adoptDriver(const DriverInfo &info)
{
    CAutoLock lock(m_pLock);
    m_firstInput = 0;
    m_formatChosen = false;
    // A rate beyond what a 32-bit integer holds (a probe that failed after reading it) has no
    // integer value to truncate to; like a rate of 0 it leaves the format alone.
    const bool usable = info.numInputChannels > 0 && info.sampleRate > 0.0 && info.sampleRate < 2147483648.0;
    m_acceptedRates = usable ? info.acceptedRates : 0;
    m_driverInputs = usable ? info.numInputChannels : 0;
    m_bufferFrames = usable ? std::max(info.preferredSize, 0) : 0;
    m_inputLatencyFrames = usable ? std::max(info.inputLatency, 0) : 0;
    if (!usable)
        return;
    // The default format takes all inputs up to 32; wider ranges, up to 64, only when chosen.
    m_defaultFormat = CaptureFormat{std::min(capturableInputs(), kMostDefaultChannels), 16,
                                    static_cast<int>(info.sampleRate), false};
    useFormat(m_defaultFormat);
}

HRESULT CAudioOutputPin::setFirstInput(int first)
{
    CAutoLock lock(m_pLock);
    if (first < 0 || (first > 0 && first >= m_driverInputs))
        return E_INVALIDARG;
    if (m_formatChosen) {
        if (m_format.Format.nChannels > std::min(m_driverInputs - first, kMostCapturedChannels))
            return E_INVALIDARG;
        m_firstInput = first;
        return S_OK;
    }
    const int remaining = std::min(m_driverInputs - first, kMostDefaultChannels);
    // The default format follows: all inputs from the first one on.
    if (m_driverInputs > 0 && remaining != m_defaultFormat.channels) {
        if (IsConnected())
            return VFW_E_ALREADY_CONNECTED;
        m_defaultFormat.channels = remaining;
        useFormat(m_defaultFormat);
    }
    m_firstInput = first;
    return S_OK;
}

int CAudioOutputPin::firstInput() const
{
    CAutoLock lock(m_pLock);
    return m_firstInput;
}

CaptureRequest CAudioOutputPin::captureRequest() const
{
    CAutoLock lock(m_pLock);
    CaptureRequest request{};
    request.firstInput = m_firstInput;
    request.outputFormat = captureSampleFormat();
    // The driver is asked for exactly what the connection says, chosen or default: a driver
    // that changed since its probe then fails the start instead of filling another format.
    request.formatRate = m_format.Format.nSamplesPerSec;
    request.sampleRate = m_format.Format.nSamplesPerSec;
    request.inputCount = m_format.Format.nChannels;
    return request;
}

STDMETHODIMP CAudioOutputPin::SetFormat(AM_MEDIA_TYPE *type)
{
    IFilterGraph *graph = nullptr;
    CaptureFormat previous{};
    bool previouslyChosen = false;
    {
        CAutoLock lock(m_pLock);
        if (!IsStopped())
            return VFW_E_NOT_STOPPED;
        CaptureFormat wanted{};
        if (type == nullptr)
            wanted = m_defaultFormat;
        else if (!formatOfMediaType(*type, &wanted))
            return VFW_E_INVALIDMEDIATYPE;
        if (const int running = sessionRate(); running > 0 && wanted.rate != running)
            return refuseRate(wanted.rate, running);
        if (!formatList().contains(wanted))
            return VFW_E_INVALIDMEDIATYPE;

        if (IsConnected() && !(wanted == currentFormat())) {
            // A connection in another format is remade by the graph, when downstream takes it.
            AM_MEDIA_TYPE *proposal = newMediaTypeOf(wanted);
            if (proposal == nullptr)
                return E_OUTOFMEMORY;
            const HRESULT accepted = GetConnected()->QueryAccept(proposal);
            DeleteMediaType(proposal);
            if (accepted != S_OK)
                return VFW_E_INVALIDMEDIATYPE;
            graph = m_pFilter->GetFilterGraph();
            if (graph == nullptr)
                return VFW_E_NOT_IN_GRAPH;
            previous = currentFormat();
            previouslyChosen = m_formatChosen;
        }
        useFormat(wanted);
        m_formatChosen = type != nullptr;
        if (graph == nullptr)
            return S_OK;
    }
    const HRESULT hr = graph->Reconnect(static_cast<IPin *>(this));
    if (FAILED(hr)) {
        CAutoLock lock(m_pLock);
        useFormat(previous);
        m_formatChosen = previouslyChosen;
    }
    return hr;
}

STDMETHODIMP CAudioOutputPin::GetFormat(AM_MEDIA_TYPE **type)
{
    if (type == nullptr)
        return E_POINTER;
    *type = nullptr;
    CAutoLock lock(m_pLock);
    if (IsConnected()) {
        *type = CreateMediaType(&m_mt);
    } else {
        CMediaType current;
        if (SUCCEEDED(describeWaveFormat(m_format, &current)))
            *type = CreateMediaType(&current);
    }
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CAudioOutputPin::GetNumberOfCapabilities(int *count, int *size)
{
    if (count == nullptr || size == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *count = formatList().count();
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CAudioOutputPin::GetStreamCaps(int index, AM_MEDIA_TYPE **type, BYTE *caps)
{
    if (type == nullptr || caps == nullptr)
        return E_POINTER;
    *type = nullptr;
    CAutoLock lock(m_pLock);
    const CaptureFormatList list = formatList();
    if (index < 0)
        return E_INVALIDARG;
    if (index >= list.count())
        return S_FALSE;
    const CaptureFormat format = list.at(index);
    *type = newMediaTypeOf(format);
    if (*type == nullptr)
        return E_OUTOFMEMORY;
    const AUDIO_STREAM_CONFIG_CAPS record = capabilitiesOf(format);
    std::memcpy(caps, &record, sizeof record);
    return S_OK;
}
