// A host written the way command-line recorders, streaming programs and conferencing apps use
// an audio capture device, run against the installed filter in the system's filter graph:
//   - list the audio capture devices, binding each, and bind the one with the driver's name;
//   - find the output pin whose category (IKsPropertySet) is capture;
//   - read the current format (IAMStreamConfig, from the pin or from the capture graph
//     builder's FindInterface), then walk the capabilities for one
//     whose ranges hold the wanted rate and channel count, edit that entry's record in place
//     without recomputing its block alignment or byte rate, and SetFormat it;
//   - suggest buffers of a length in milliseconds, every other field -1 (IAMBufferNegotiation);
//   - connect to a sink of the host's own whose input pin offers no allocator and holds on to
//     the last several samples, through ICaptureGraphBuilder2::RenderStream(PIN_CATEGORY_CAPTURE,
//     MEDIATYPE_Audio) or through IFilterGraph::ConnectDirect;
//   - through ConnectDirect, also set another format while connected, which the graph's
//     reconnection takes, and back;
//   - run, take a second of audio, stop.
// The samples go to <prefix>-1.wav with their times in <prefix>-1-times.txt for the checker.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "baseclasses/baseclasses.h"
#include "tests/e2e/host/check_log.h"
#include "tests/e2e/host/grabbed_samples.h"
#include "tests/e2e/host/single_pin_sink.h"
#include "tests/e2e/host/patience.h"
#include "tests/support/capture_host_steps.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// {C8F28FBA-0420-404B-AE27-CC246D19ECA5}
const CLSID kClsidHoldingSink = {0xC8F28FBA, 0x0420, 0x404B, {0xAE, 0x27, 0xCC, 0x24, 0x6D, 0x19, 0xEC, 0xA5}};

// How many samples the sink keeps before it lets the oldest go, as hosts that queue do.
constexpr size_t kHeldSamples = 10;

class HoldingPin final : public CBaseInputPin {
public:
    HoldingPin(CBaseFilter *filter, CCritSec *lock, HRESULT *result)
        : CBaseInputPin("Holding sink pin", filter, lock, result, L"Capture In")
    {
    }

    HRESULT CheckMediaType(const CMediaType *type) override { return acceptWaveAudio(type); }

    // The host's pin has no allocator of its own: the source's is used.
    STDMETHODIMP GetAllocator(IMemAllocator **allocator) override
    {
        if (!allocator) return E_POINTER;
        *allocator = nullptr;
        return VFW_E_NO_ALLOCATOR;
    }

    STDMETHODIMP Receive(IMediaSample *sample) override
    {
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        GrabbedSample grabbed = grabSample(sample);
        IMediaSample *oldest = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_samples.push_back(std::move(grabbed));
            sample->AddRef();
            m_held.push_back(sample);
            if (m_held.size() > kHeldSamples) {
                oldest = m_held.front();
                m_held.pop_front();
            }
            m_mostHeld = std::max(m_mostHeld, m_held.size());
        }
        m_arrived.notify_all();
        if (oldest) oldest->Release();
        return S_OK;
    }

    HRESULT Inactive() override
    {
        releaseHeld();
        return CBaseInputPin::Inactive();
    }
    HRESULT BreakConnect() override
    {
        releaseHeld();
        return CBaseInputPin::BreakConnect();
    }

    bool waitForBytes(size_t bytes, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, timeout, [&] {
            size_t total = 0;
            for (const GrabbedSample &s : m_samples) total += s.bytes.size();
            return total >= bytes;
        });
    }
    std::vector<GrabbedSample> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<GrabbedSample> samples;
        samples.swap(m_samples);
        return samples;
    }
    size_t mostHeld()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mostHeld;
    }

private:
    void releaseHeld()
    {
        std::deque<IMediaSample *> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            held.swap(m_held);
        }
        for (IMediaSample *sample : held) sample->Release();
    }

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<GrabbedSample> m_samples;
    std::deque<IMediaSample *> m_held;
    size_t m_mostHeld = 0;
};

using HoldingSink = SinglePinSink<HoldingPin>;

template <typename T>
void release(T *&p)
{
    if (p) p->Release();
    p = nullptr;
}

std::wstring friendlyNameOf(IMoniker *moniker)
{
    IPropertyBag *bag = nullptr;
    std::wstring name;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag))))
        return name;
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR) name = value.bstrVal;
    VariantClear(&value);
    bag->Release();
    return name;
}

// Lists the audio capture devices the way some hosts do, binding every entry, and binds the
// one named `driver` again for the recording. Null when there is none.
IBaseFilter *bindCaptureDevice(CheckLog &log, const std::string &driver)
{
    ICreateDevEnum *devices = nullptr;
    if (!log.expectHr(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                       reinterpret_cast<void **>(&devices)),
                      S_OK, "the system device enumerator"))
        return nullptr;
    IEnumMoniker *list = nullptr;
    const HRESULT hr = devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &list, 0);
    devices->Release();
    if (!log.expectHr(hr, S_OK, "the audio capture devices")) return nullptr;
    const std::wstring wanted(driver.begin(), driver.end());
    IMoniker *moniker = nullptr;
    IMoniker *named = nullptr;
    int bound = 0, listed = 0;
    while (list->Next(1, &moniker, nullptr) == S_OK) {
        ++listed;
        IBaseFilter *filter = nullptr;
        if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(&filter)))) {
            ++bound;
            filter->Release();
        }
        if (!named && friendlyNameOf(moniker) == wanted) {
            named = moniker;
        } else {
            moniker->Release();
        }
    }
    list->Release();
    // An entry whose driver was removed since the last registration does not bind, by design;
    // what matters is that listing by binding goes through every entry.
    log.expect(bound > 0, "listing by binding went through " + std::to_string(listed) + " devices, " +
                              std::to_string(bound) + " bound");
    if (!log.expect(named != nullptr, "a device called \"" + driver + "\"")) return nullptr;
    IBaseFilter *source = nullptr;
    log.expectHr(named->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(&source)), S_OK,
                 "BindToObject of \"" + driver + "\"");
    named->Release();
    return source;
}

}  // namespace

int checkCaptureHost(CheckLog &log, const std::string &driver, const std::string &outputPrefix, DWORD rate,
                     WORD channels, LONG firstInput, bool renderStream, WORD bits, bool isFloat)
{
    IGraphBuilder *graph = nullptr;
    ICaptureGraphBuilder2 *builder = nullptr;
    IMediaControl *control = nullptr;
    IBaseFilter *source = nullptr;
    IPin *pin = nullptr;
    IAMStreamConfig *config = nullptr;
    HoldingSink *sink = new HoldingSink("Holding sink", kClsidHoldingSink);
    sink->NonDelegatingAddRef();

    auto done = [&] {
        release(config);
        release(pin);
        release(control);
        release(builder);
        release(source);
        release(graph);
        sink->NonDelegatingRelease();
        return log.failures();
    };

    if (!log.expectHr(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                       reinterpret_cast<void **>(&graph)),
                      S_OK, "the system's filter graph manager"))
        return done();
    if (!log.expectHr(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_ICaptureGraphBuilder2, reinterpret_cast<void **>(&builder)),
                      S_OK, "the system's capture graph builder"))
        return done();
    builder->SetFiltergraph(graph);
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));

    source = bindCaptureDevice(log, driver);
    if (!source) return done();
    IPLASIOSourceConfig *sourceConfig = nullptr;
    if (log.expectHr(source->QueryInterface(IID_IPLASIOSourceConfig, reinterpret_cast<void **>(&sourceConfig)), S_OK,
                     "the filter's configuration interface")) {
        PLASIODriverFacts facts{};
        log.expectHr(sourceConfig->GetDriverFacts(&facts), S_OK, "the driver's facts");
        log.expect(facts.inputChannels > firstInput, "the driver has input " + std::to_string(firstInput));
        log.expectHr(sourceConfig->SetFirstInputChannel(firstInput), S_OK,
                     "capturing from input " + std::to_string(firstInput));
        sourceConfig->Release();
    }
    log.expectHr(graph->AddFilter(source, L"ASIO capture"), S_OK, "AddFilter(source)");
    log.expectHr(graph->AddFilter(sink, L"Holding sink"), S_OK, "AddFilter(sink)");

    pin = findCapturePin(source);
    if (!log.expect(pin != nullptr, "an output pin of category PIN_CATEGORY_CAPTURE")) return done();
    // Hosts that build with the capture graph builder ask it for the interface; others ask the pin.
    const HRESULT found =
        renderStream ? builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, source, IID_IAMStreamConfig,
                                              reinterpret_cast<void **>(&config))
                     : pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void **>(&config));
    if (!log.expectHr(found, S_OK,
                      renderStream ? "FindInterface(PIN_CATEGORY_CAPTURE, MEDIATYPE_Audio, IAMStreamConfig)"
                                   : "IAMStreamConfig on the pin"))
        return done();
    AM_MEDIA_TYPE *current = nullptr;
    if (log.expectHr(config->GetFormat(&current), S_OK, "GetFormat before connection")) {
        log.expect(IsEqualGUID(current->majortype, MEDIATYPE_Audio) && waveFormatOf(*current).wBitsPerSample == 16,
                   "the default format is 16-bit audio");
        DeleteMediaType(current);
    }
    int chosen = -1;
    const HRESULT set = setCapabilityByRanges(config, rate, channels, bits, &chosen, isFloat);
    if (!log.expectHr(set, S_OK, "SetFormat of capability " + std::to_string(chosen) + ", edited in place"))
        return done();
    if (log.expectHr(config->GetFormat(&current), S_OK, "GetFormat after SetFormat")) {
        const WAVEFORMATEX wave = waveFormatOf(*current);
        log.expect(wave.nSamplesPerSec == rate && wave.nChannels == channels &&
                       wave.wBitsPerSample == bits && wave.nBlockAlign == channels * bits / 8 &&
                       wave.nAvgBytesPerSec == rate * channels * bits / 8,
                   "the chosen format with its record recomputed");
        DeleteMediaType(current);
    }
    log.expectHr(suggestBufferLength(pin, 100), S_OK, "100 ms buffers suggested");

    HRESULT hr = renderStream
                     ? builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, source, nullptr, sink)
                     : graph->ConnectDirect(pin, sink->pin(), nullptr);
    if (!log.expect(SUCCEEDED(hr), renderStream ? "RenderStream(PIN_CATEGORY_CAPTURE, MEDIATYPE_Audio)"
                                                : "ConnectDirect(capture pin, sink pin)"))
        return done();
    if (!renderStream) {
        // A format set while connected is taken by the graph's reconnection, and so is the way back.
        const DWORD other = rate == 44100 ? 48000 : 44100;
        log.expectHr(setCapabilityByRanges(config, other, channels, bits, &chosen, isFloat), S_OK,
                     "SetFormat at " + std::to_string(other) + " Hz while connected");
        AM_MEDIA_TYPE reconnected{};
        if (log.expectHr(pin->ConnectionMediaType(&reconnected), S_OK, "the connection after SetFormat")) {
            log.expect(waveFormatOf(reconnected).nSamplesPerSec == other, "the graph reconnected in the new format");
            FreeMediaType(reconnected);
        }
        log.expectHr(setCapabilityByRanges(config, rate, channels, bits, &chosen, isFloat), S_OK,
                     "SetFormat back at " + std::to_string(rate) + " Hz");
    }
    AM_MEDIA_TYPE connected{};
    if (!log.expectHr(pin->ConnectionMediaType(&connected), S_OK, "the connection's type")) return done();
    const WAVEFORMATEX wave = waveFormatOf(connected);
    log.expect(wave.nSamplesPerSec == rate && wave.nChannels == channels, "connected in the chosen format");
    IAMBufferNegotiation *negotiation = nullptr;
    if (SUCCEEDED(pin->QueryInterface(IID_IAMBufferNegotiation, reinterpret_cast<void **>(&negotiation)))) {
        ALLOCATOR_PROPERTIES granted{};
        log.expectHr(negotiation->GetAllocatorProperties(&granted), S_OK, "GetAllocatorProperties");
        log.expect(granted.cbBuffer >= static_cast<long>(wave.nAvgBytesPerSec / 10) &&
                       granted.cBuffers > static_cast<long>(kHeldSamples),
                   "granted " + std::to_string(granted.cBuffers) + " buffers of " + std::to_string(granted.cbBuffer) +
                       " bytes");
        negotiation->Release();
    }
    REFERENCE_TIME latency = 0;
    IAMLatency *latencies = nullptr;
    if (SUCCEEDED(pin->QueryInterface(IID_IAMLatency, reinterpret_cast<void **>(&latencies)))) {
        log.expect(latencies->GetLatency(&latency) == S_OK && latency > 0, "a latency above 0");
        latencies->Release();
    }

    log.expectHr(control->Run(), S_OK, "Run");
    const bool enough = sink->pin()->waitForBytes(size_t{wave.nAvgBytesPerSec}, kAudioPatience);
    log.expect(enough, "a second of audio arrived");
    log.expectHr(control->Stop(), S_OK, "Stop");
    log.expect(sink->pin()->mostHeld() == kHeldSamples, "the sink held " + std::to_string(kHeldSamples) + " samples");
    writeSession(log, sink->pin()->take(), connected, outputPrefix, 1);
    FreeMediaType(connected);
    return done();
}
