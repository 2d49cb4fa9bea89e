// host_client_recorder.exe: a recording program as users run one, for the tests of sessions in
// the session host. It binds the simulated driver's capture device (or another driver's) through the system device
// enumerator, sets its range (SetFirstInputChannel) and format (IAMStreamConfig), connects it
// to a sink of its own in Wine's filter graph manager and runs the graph, as often as it is
// told. The sink checks every frame against the driver's pattern signal, from the frame where
// the stream begins on, and the continuity of the sample times; the program reports what it
// received, the abort event if one came, how long Stop took and the run error text:
//   run <n> samples=<s> wrong=<w> breaks=<b> marked=<m> stamped=<g> driver-here=<0|1>
//       abort=<0|1> abort-hr=0x<hr> abort-tick=<GetTickCount64 at the abort> stop-ms=<t>
//       error-hr=0x<hr> error=<text>
// stamped counts the samples with media times, which only samples stamped on the graph's clock
// carry; driver-here is 1 when the driver's module was loaded in this process while it ran.
//
//   host_client_recorder --first F --channels C --bits 16|32 --samples N [--first-samples N1] [--runs R]
//                        [--place default|host|in-process] [--graph-clock] [--clear-fault] [--mta]
//                        [--driver NAME] [--pin-format]
// --pin-format connects with the pin's own format (a driver that the filter could not probe).
// --first-samples is the first run's count, --graph-clock stamps the samples on the graph's clock; --clear-fault clears
// SIMASIO_FAULT_AFTER after the first run, so that the host that the next run starts drives a
// sound driver.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "baseclasses/baseclasses.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "drivers/simulated_asio/test_signal.h"
#include "tests/e2e/host/single_pin_sink.h"
#include "tests/support/capture_host_steps.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// {8E1B5C3A-27D4-4F6E-A9B0-3C5D7E9F1A2B}
const CLSID kClsidCheckSink = {0x8E1B5C3A, 0x27D4, 0x4F6E, {0xA9, 0xB0, 0x3C, 0x5D, 0x7E, 0x9F, 0x1A, 0x2B}};
constexpr DWORD kRate = 48000;
constexpr DWORD kRunCeilingMs = 20000;
// Where a stream may begin on the driver's count: a session that another program started
// runs for a few seconds before this one joins.
constexpr uint64_t kLatestFirstFrame = uint64_t{1} << 23;

struct Options {
    int first = 0;
    int channels = 2;
    int bits = 16;
    long samples = 100;
    long firstSamples = 0;  // 0: as the others
    int runs = 1;
    LONG place = PLASIO_SESSIONS_USER_DEFAULT;
    bool setPlace = false;
    bool clearFault = false;
    bool graphClock = false;
    bool mta = false;
    bool pinFormat = false;
    std::string driver = kSimulatedAsioDriverName;
};

int32_t expectedSample(int bits, int32_t word)
{
    // The engine's conversion to 16 bits: float, scaled by 32767 / 2^31, truncated.
    return bits == 16 ? static_cast<int16_t>(static_cast<double>(static_cast<float>(word)) * (32767.0 / 2147483648.0))
                      : word;
}

class CheckPin final : public CBaseInputPin {
public:
    CheckPin(CBaseFilter *filter, CCritSec *lock, HRESULT *result)
        : CBaseInputPin("Check pin", filter, lock, result, L"In")
    {
    }

    HRESULT CheckMediaType(const CMediaType *type) override { return acceptWaveAudio(type); }

    void expect(int first, int channels, int bits)
    {
        m_first = first;
        m_channels = channels;
        m_bits = bits;
    }

    STDMETHODIMP Receive(IMediaSample *sample) override
    {
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        std::lock_guard<std::mutex> lock(m_mutex);
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        const int sampleBytes = m_bits / 8;
        const long frames = sample->GetActualDataLength() / (sampleBytes * m_channels);
        if (m_frame < 0)
            m_frame = findStart(data, frames);
        for (long i = 0; i < frames; ++i) {
            for (int c = 0; c < m_channels; ++c)
                m_wrong += m_frame < 0 || sampleAt(data, i, c) != expectedSample(m_bits, patternSample(m_first + c, m_frame + i));
        }
        if (m_frame >= 0)
            m_frame += frames;
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = sample->GetTime(&start, &stop) == S_OK;
        if (!timed || (m_samples > 0 && start != m_lastStop))
            ++m_breaks;
        m_lastStop = stop;
        if (m_samples > 0 && sample->IsDiscontinuity() == S_OK)
            ++m_marked;
        m_stamped += sample->GetMediaTime(&start, &stop) == S_OK;
        ++m_samples;
        return S_OK;
    }

    long samples()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }
    std::string report()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        char text[160];
        std::snprintf(text, sizeof text, "samples=%ld wrong=%lld breaks=%ld marked=%ld stamped=%ld", m_samples, m_wrong,
                      m_breaks, m_marked, m_stamped);
        return text;
    }

private:
    int32_t sampleAt(const BYTE *data, long frame, int channel) const
    {
        const size_t at = (static_cast<size_t>(frame) * m_channels + channel) * (m_bits / 8);
        if (m_bits == 16) {
            int16_t value;
            std::memcpy(&value, data + at, 2);
            return value;
        }
        int32_t value;
        std::memcpy(&value, data + at, 4);
        return value;
    }

    // The driver's frame at which the stream begins: the one whose first frames all match.
    int64_t findStart(const BYTE *data, long frames) const
    {
        const long checked = frames < 4 ? frames : 4;
        for (uint64_t n = 0; n < kLatestFirstFrame; ++n) {
            bool match = checked > 0;
            for (long i = 0; match && i < checked; ++i)
                for (int c = 0; match && c < m_channels; ++c)
                    match = sampleAt(data, i, c) == expectedSample(m_bits, patternSample(m_first + c, n + i));
            if (match)
                return static_cast<int64_t>(n);
        }
        return -1;
    }

    std::mutex m_mutex;
    int m_first = 0, m_channels = 2, m_bits = 16;
    int64_t m_frame = -1;
    long m_samples = 0, m_breaks = 0, m_marked = 0, m_stamped = 0;
    long long m_wrong = 0;
    REFERENCE_TIME m_lastStop = 0;
};

using CheckSink = SinglePinSink<CheckPin>;

IBaseFilter *bindDevice(const char *driver)
{
    ICreateDevEnum *devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void **>(&devices))))
        return nullptr;
    IEnumMoniker *list = nullptr;
    devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &list, 0);
    devices->Release();
    IBaseFilter *source = nullptr;
    IMoniker *moniker = nullptr;
    const std::string name(driver);
    const std::wstring wanted(name.begin(), name.end());
    while (source == nullptr && list != nullptr && list->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag *bag = nullptr;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag)))) {
            VARIANT friendly;
            VariantInit(&friendly);
            if (SUCCEEDED(bag->Read(L"FriendlyName", &friendly, nullptr)) && friendly.vt == VT_BSTR &&
                wanted == friendly.bstrVal)
                moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(&source));
            VariantClear(&friendly);
            bag->Release();
        }
        moniker->Release();
    }
    if (list != nullptr)
        list->Release();
    return source;
}

template <class T>
void release(T *&object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

// One run of a graph of its own; false when the graph could not be built.
bool recordOnce(const Options &options, int run)
{
    const long wanted = run == 1 && options.firstSamples > 0 ? options.firstSamples : options.samples;
    IGraphBuilder *graph = nullptr;
    IMediaControl *control = nullptr;
    IMediaEvent *events = nullptr;
    IPLASIOSourceConfig2 *config = nullptr;
    IAMStreamConfig *stream = nullptr;
    IPin *out = nullptr;
    CheckSink *sink = new CheckSink("Check sink", kClsidCheckSink);
    sink->NonDelegatingAddRef();
    sink->pin()->expect(options.first, options.channels, options.bits);
    IBaseFilter *source = bindDevice(options.driver.c_str());
    int chosen = -1;
    const char *failed = source == nullptr ? "the device does not bind" : nullptr;
    if (failed == nullptr &&
        FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void **>(&graph))))
        failed = "no filter graph manager";
    if (failed == nullptr) {
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&events));
        if (FAILED(source->QueryInterface(IID_IPLASIOSourceConfig2, reinterpret_cast<void **>(&config))))
            failed = "no IPLASIOSourceConfig2";
    }
    if (failed == nullptr && options.setPlace && config->SetSessionHost(options.place) != S_OK)
        failed = "SetSessionHost refused";
    if (failed == nullptr && options.graphClock && config->SetTimeStampMode(PLASIO_TIMESTAMPS_GRAPH_CLOCK) != S_OK)
        failed = "SetTimeStampMode refused";
    if (failed == nullptr && config->SetFirstInputChannel(options.first) != S_OK)
        failed = "SetFirstInputChannel refused";
    if (failed == nullptr) {
        graph->AddFilter(source, L"ASIO source");
        graph->AddFilter(sink, L"Check sink");
        out = findCapturePin(source);
        if (out == nullptr || FAILED(out->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void **>(&stream))) ||
            (!options.pinFormat && setCapabilityByRanges(stream, kRate, static_cast<WORD>(options.channels), static_cast<WORD>(options.bits),
                                  &chosen) != S_OK))
            failed = "the format cannot be set";
        else if (graph->ConnectDirect(out, sink->pin(), nullptr) != S_OK)
            failed = "ConnectDirect failed";
    }
    bool aborted = false;
    LONG_PTR abortHr = 0;
    DWORD stopMs = 0;
    ULONGLONG abortTick = 0;
    bool driverHere = false;
    if (failed == nullptr) {
        const HRESULT ran = control->Run();
        const ULONGLONG deadline = GetTickCount64() + kRunCeilingMs;
        while (SUCCEEDED(ran) && !aborted && sink->pin()->samples() < wanted && GetTickCount64() < deadline) {
            long code = 0;
            LONG_PTR first = 0, second = 0;
            if (events->GetEvent(&code, &first, &second, 20) == S_OK) {
                if (code == EC_ERRORABORT) {
                    aborted = true;
                    abortHr = first;
                    abortTick = GetTickCount64();
                }
                events->FreeEventParams(code, first, second);
            }
        }
        driverHere = GetModuleHandleA("SimulatedAsioDriver.dll") != nullptr;
        const ULONGLONG stopping = GetTickCount64();
        control->Stop();
        stopMs = static_cast<DWORD>(GetTickCount64() - stopping);
    }
    HRESULT errorHr = S_OK;
    char errorText[512] = "";
    if (config != nullptr)
        config->GetLastRunError(&errorHr, errorText, sizeof errorText);
    if (failed != nullptr)
        std::printf("run %d failed: %s\n", run, failed);
    else
        std::printf("run %d %s driver-here=%d abort=%d abort-hr=0x%08lx abort-tick=%llu stop-ms=%lu error-hr=0x%08lx "
                    "error=%s\n",
                    run, sink->pin()->report().c_str(), driverHere ? 1 : 0, aborted ? 1 : 0, static_cast<unsigned long>(abortHr),
                    static_cast<unsigned long long>(abortTick), static_cast<unsigned long>(stopMs),
                    static_cast<unsigned long>(errorHr), errorText);
    std::fflush(stdout);
    release(stream);
    release(out);
    release(config);
    release(events);
    release(control);
    release(source);
    release(graph);
    sink->NonDelegatingRelease();
    return failed == nullptr;
}

bool parse(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--clear-fault") {
            options->clearFault = true;
        } else if (arg == "--graph-clock") {
            options->graphClock = true;
        } else if (arg == "--pin-format") {
            options->pinFormat = true;
        } else if (arg == "--mta") {
            options->mta = true;
        } else if (value == nullptr) {
            return false;
        } else {
            ++i;
            if (arg == "--first")
                options->first = std::atoi(value);
            else if (arg == "--channels")
                options->channels = std::atoi(value);
            else if (arg == "--bits")
                options->bits = std::atoi(value);
            else if (arg == "--samples")
                options->samples = std::atol(value);
            else if (arg == "--first-samples")
                options->firstSamples = std::atol(value);
            else if (arg == "--driver")
                options->driver = value;
            else if (arg == "--runs")
                options->runs = std::atoi(value);
            else if (arg == "--place") {
                options->setPlace = true;
                const std::string place = value;
                options->place = place == "host"         ? PLASIO_SESSIONS_HOST
                                 : place == "in-process" ? PLASIO_SESSIONS_IN_PROCESS
                                                         : PLASIO_SESSIONS_USER_DEFAULT;
            } else
                return false;
        }
    }
    return options->bits == 16 || options->bits == 32;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, &options)) {
        std::printf("usage: host_client_recorder --first F --channels C --bits 16|32 --samples N [--first-samples N1] [--runs R] "
                    "[--place default|host|in-process] [--graph-clock] [--clear-fault] [--mta] [--driver NAME] [--pin-format]\n");
        return 2;
    }
    CoInitializeEx(nullptr, options.mta ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
    bool built = true;
    for (int run = 1; run <= options.runs && built; ++run) {
        if (run > 1 && options.clearFault)
            SetEnvironmentVariableA("SIMASIO_FAULT_AFTER", nullptr);
        built = recordOnce(options, run);
    }
    CoUninitialize();
    std::printf("done\n");
    std::fflush(stdout);
    return built ? 0 : 1;
}
