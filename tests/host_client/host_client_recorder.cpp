// host_client_recorder.exe: a recording program as users run one, for the tests of sessions in
// the session host. It binds the simulated driver's capture device through the system device
// enumerator, sets its range (SetFirstInputChannel) and format (IAMStreamConfig), connects it
// to a sink of its own in Wine's filter graph manager and runs the graph, as often as it is
// told. The sink checks every frame against the driver's pattern signal, from the frame where
// the stream begins (or a sample marked a discontinuity begins) on, and the continuity of the
// sample times; the program reports what it received, the abort event if one came, how long
// Stop took and the run error text:
//   run <n> samples=<s> wrong=<w> breaks=<b> marked=<m> stamped=<g> driver-here=<0|1>
//       abort=<0|1> abort-hr=0x<hr> stop-ms=<t> error-hr=0x<hr> lost=<l> dropped=<d>
//       timed=<0|1> ppm=<p> abort-tick=<t> own-clock=<0|1> clock-ppm=<c> error=<text>
// stamped counts the samples with media times, which only samples stamped on the graph's clock
// carry; driver-here is 1 when the driver's module was loaded in this process while it ran;
// lost and dropped are the filter's counts of buffers the driver lost and the ring dropped;
// timed and ppm are the filter's clock statistics; abort-tick is GetTickCount64 when the abort
// event was read (0 without one); own-clock is 1 when the graph's clock is the source's, and
// clock-ppm the graph clock's rate against the performance counter over the run, in ppm.
//
//   host_client_recorder --first F --channels C --bits 16|32 --samples N [--first-samples N1]
//                        [--runs R] [--place default|host|in-process] [--graph-clock]
//                        [--clear-fault] [--mta] [--hold] [--restart-in-receive]
//                        [--wait-before-run] [--suggest-bytes B] [--gaps G1,G2,...]
//                        [--beside F,C,B] [--driver NAME] [--pin-format]
// --driver binds the capture device of another driver than the simulated one; --pin-format
// connects with the pin's own format (that of a driver that the filter could not probe).
// --first-samples is the first run's count; --graph-clock stamps the samples on the graph's
// clock; --clear-fault clears SIMASIO_FAULT_AFTER and SIMASIO_HANG_STOP after the first run,
// so that the host that the next run starts drives a sound driver. --hold says "streaming" once the first run's
// samples came and then runs it on until the graph aborts (or a ceiling passes).
// --restart-in-receive stops and runs the graph from inside the sink's Receive, on the
// source's delivery thread, once a third of N came; the stream checked afterwards begins anew
// at the restart. --wait-before-run says "connected" once the graph is built and waits for a
// line on its standard input before it runs it. --suggest-bytes asks the source's pin for
// samples of B bytes (IAMBufferNegotiation) before it connects. --gaps waits G1 ms before the
// second run, G2 before the third, and so on. --beside puts a second capture device of the
// driver, from input F, C channels of B bits, with a sink of its own into the same graph, and
// reports it on a line of its own after each run:
//   beside <n> samples=<s> wrong=<w> breaks=<b> marked=<m> stamped=<g> error-hr=0x<hr> error=<text>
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
#include <vector>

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
    bool hold = false;
    bool restartInReceive = false;
    bool waitBeforeRun = false;
    bool pinFormat = false;
    std::string driver = kSimulatedAsioDriverName;
    long suggestBytes = 0;
    std::vector<DWORD> gaps;
    int besideFirst = 0, besideChannels = 0, besideBits = 16;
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
    // Stop and Run on `control` from inside Receive once `at` samples came; `partner`, when
    // given, is another sink's pin of the graph, whose stream begins anew there too.
    void restartAt(IMediaControl *control, long at, CheckPin *partner)
    {
        m_control = control;
        m_restartAt = at;
        m_partner = partner;
    }
    // The stream checked from here on is a new one: its frames and times begin anew.
    void beginAnew()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frame = -1;
        m_afterRestart = true;
    }

    STDMETHODIMP Receive(IMediaSample *sample) override
    {
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        std::unique_lock<std::mutex> lock(m_mutex);
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        const int sampleBytes = m_bits / 8;
        const long frames = sample->GetActualDataLength() / (sampleBytes * m_channels);
        const bool follows = m_samples > 0 && !m_afterRestart;
        m_afterRestart = false;
        // A sample marked a discontinuity may begin anywhere on the driver's count.
        if (follows && sample->IsDiscontinuity() == S_OK) {
            ++m_marked;
            m_frame = -1;
        }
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
        if (!timed || (follows && start != m_lastStop))
            ++m_breaks;
        m_lastStop = stop;
        m_stamped += sample->GetMediaTime(&start, &stop) == S_OK;
        ++m_samples;
        if (m_control == nullptr || m_samples != m_restartAt)
            return S_OK;
        IMediaControl *control = m_control;
        m_control = nullptr;
        lock.unlock();
        control->Stop();
        // Stopped, no sink receives: the run after the restart is a stream of its own.
        beginAnew();
        if (m_partner != nullptr)
            m_partner->beginAnew();
        control->Run();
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
    IMediaControl *m_control = nullptr;
    CheckPin *m_partner = nullptr;
    long m_restartAt = 0;
    bool m_afterRestart = false;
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

bool suggestSampleBytes(IPin *out, long bytes)
{
    IAMBufferNegotiation *negotiation = nullptr;
    if (FAILED(out->QueryInterface(IID_IAMBufferNegotiation, reinterpret_cast<void **>(&negotiation))))
        return false;
    ALLOCATOR_PROPERTIES wanted{-1, bytes, -1, -1};
    const HRESULT hr = negotiation->SuggestAllocatorProperties(&wanted);
    negotiation->Release();
    return hr == S_OK;
}

// The graph's clock and the performance counter read together.
struct ClockReading {
    REFERENCE_TIME clock = 0;
    double counter = 0.0;  // seconds
};

// The reading of a few whose counter readings around the clock's lie closest together, so that
// a thread switch between the two does not skew it.
bool readClock(IReferenceClock *clock, ClockReading *reading)
{
    if (clock == nullptr)
        return false;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    double closest = 1e9;
    for (int attempt = 0; attempt < 8; ++attempt) {
        LARGE_INTEGER before, after;
        REFERENCE_TIME value = 0;
        QueryPerformanceCounter(&before);
        const HRESULT hr = clock->GetTime(&value);
        QueryPerformanceCounter(&after);
        if (hr != S_OK)
            return false;
        const double spread = static_cast<double>(after.QuadPart - before.QuadPart);
        if (spread < closest) {
            closest = spread;
            reading->clock = value;
            reading->counter = (static_cast<double>(before.QuadPart) + spread / 2) / frequency.QuadPart;
        }
    }
    return true;
}

// How much faster than the performance counter the clock ran between two readings, in ppm.
double clockRatePpm(const ClockReading &from, const ClockReading &to)
{
    const double counted = to.counter - from.counter;
    const double clocked = static_cast<double>(to.clock - from.clock) / 1e7;
    return counted > 0.0 ? (clocked / counted - 1.0) * 1e6 : 0.0;
}

// One capture device and its check sink in a graph.
struct Leg {
    int first = 0, channels = 2, bits = 16;
    IBaseFilter *source = nullptr;
    IPLASIOSourceConfig2 *config = nullptr;
    IAMStreamConfig *stream = nullptr;
    IPin *out = nullptr;
    CheckSink *sink = nullptr;

    // Binds the device, sets its range and format and connects it to its sink in `graph`;
    // null, or what failed.
    const char *build(IGraphBuilder *graph, const Options &options, const wchar_t *name)
    {
        sink = new CheckSink("Check sink", kClsidCheckSink);
        sink->NonDelegatingAddRef();
        sink->pin()->expect(first, channels, bits);
        source = bindDevice(options.driver.c_str());
        int chosen = -1;
        if (source == nullptr)
            return "the device does not bind";
        if (FAILED(source->QueryInterface(IID_IPLASIOSourceConfig2, reinterpret_cast<void **>(&config))))
            return "no IPLASIOSourceConfig2";
        if (options.setPlace && config->SetSessionHost(options.place) != S_OK)
            return "SetSessionHost refused";
        if (options.graphClock && config->SetTimeStampMode(PLASIO_TIMESTAMPS_GRAPH_CLOCK) != S_OK)
            return "SetTimeStampMode refused";
        if (config->SetFirstInputChannel(first) != S_OK)
            return "SetFirstInputChannel refused";
        graph->AddFilter(source, name);
        graph->AddFilter(sink, L"Check sink");
        out = findCapturePin(source);
        if (out == nullptr || FAILED(out->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void **>(&stream))) ||
            (!options.pinFormat &&
             setCapabilityByRanges(stream, kRate, static_cast<WORD>(channels), static_cast<WORD>(bits), &chosen) != S_OK))
            return "the format cannot be set";
        if (options.suggestBytes > 0 && !suggestSampleBytes(out, options.suggestBytes))
            return "SuggestAllocatorProperties refused";
        if (graph->ConnectDirect(out, sink->pin(), nullptr) != S_OK)
            return "ConnectDirect failed";
        return nullptr;
    }

    void release()
    {
        ::release(stream);
        ::release(out);
        ::release(config);
        ::release(source);
        if (sink != nullptr)
            sink->NonDelegatingRelease();
        sink = nullptr;
    }
};

// One run of a graph of its own; false when the graph could not be built.
bool recordOnce(const Options &options, int run)
{
    const long wanted = run == 1 && options.firstSamples > 0 ? options.firstSamples : options.samples;
    IGraphBuilder *graph = nullptr;
    IMediaControl *control = nullptr;
    IMediaEvent *events = nullptr;
    Leg leg, beside;
    leg.first = options.first;
    leg.channels = options.channels;
    leg.bits = options.bits;
    const char *failed = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void **>(&graph))))
        failed = "no filter graph manager";
    if (failed == nullptr) {
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&events));
        failed = leg.build(graph, options, L"ASIO source");
    }
    if (failed == nullptr && options.besideChannels > 0) {
        beside.first = options.besideFirst;
        beside.channels = options.besideChannels;
        beside.bits = options.besideBits;
        failed = beside.build(graph, options, L"ASIO source beside");
    }
    IBaseFilter *const source = leg.source;
    IPLASIOSourceConfig2 *const config = leg.config;
    CheckSink *const sink = leg.sink;
    if (failed == nullptr && options.waitBeforeRun) {
        std::printf("connected\n");
        std::fflush(stdout);
        char line[16];
        if (std::fgets(line, sizeof line, stdin) == nullptr)
            failed = "no word to run";
    }
    bool aborted = false;
    LONG_PTR abortHr = 0;
    ULONGLONG abortTick = 0;
    DWORD stopMs = 0;
    bool driverHere = false;
    bool ownClock = false;
    double clockPpm = 0.0;
    if (failed == nullptr) {
        if (options.restartInReceive)
            sink->pin()->restartAt(control, options.samples / 3, beside.sink != nullptr ? beside.sink->pin() : nullptr);
        const HRESULT ran = control->Run();
        const ULONGLONG deadline = GetTickCount64() + kRunCeilingMs;
        bool streaming = false;
        IReferenceClock *graphClock = nullptr;
        IMediaFilter *timing = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void **>(&timing)))) {
            timing->GetSyncSource(&graphClock);
            timing->Release();
        }
        IReferenceClock *sourceClock = nullptr;
        if (SUCCEEDED(source->QueryInterface(IID_IReferenceClock, reinterpret_cast<void **>(&sourceClock)))) {
            ownClock = sourceClock == graphClock;
            sourceClock->Release();
        }
        ClockReading first, last;
        bool firstRead = false;
        const bool hold = options.hold && run == 1;
        while (SUCCEEDED(ran) && !aborted && (hold || sink->pin()->samples() < wanted) &&
               GetTickCount64() < deadline) {
            if (hold && !streaming && sink->pin()->samples() >= wanted) {
                streaming = true;
                std::printf("streaming\n");
                std::fflush(stdout);
            }
            if (!firstRead && sink->pin()->samples() > 0)
                firstRead = readClock(graphClock, &first);
            long code = 0;
            LONG_PTR param1 = 0, param2 = 0;
            if (events->GetEvent(&code, &param1, &param2, 20) == S_OK) {
                if (code == EC_ERRORABORT) {
                    aborted = true;
                    abortHr = param1;
                    abortTick = GetTickCount64();
                }
                events->FreeEventParams(code, param1, param2);
            }
        }
        if (firstRead && readClock(graphClock, &last))
            clockPpm = clockRatePpm(first, last);
        release(graphClock);
        driverHere = GetModuleHandleA("SimulatedAsioDriver.dll") != nullptr;
        const ULONGLONG stopping = GetTickCount64();
        control->Stop();
        stopMs = static_cast<DWORD>(GetTickCount64() - stopping);
    }
    HRESULT errorHr = S_OK;
    char errorText[512] = "";
    ASIOSourceDeliveryStatistics delivery{};
    PLASIOClockStatistics clock{};
    if (config != nullptr) {
        config->GetLastRunError(&errorHr, errorText, sizeof errorText);
        config->GetDeliveryStatistics(&delivery);
        config->GetClockStatistics(&clock);
    }
    if (failed != nullptr)
        std::printf("run %d failed: %s\n", run, failed);
    else
        std::printf("run %d %s driver-here=%d abort=%d abort-hr=0x%08lx stop-ms=%lu error-hr=0x%08lx lost=%lld "
                    "dropped=%lld timed=%ld ppm=%.1f abort-tick=%llu own-clock=%d clock-ppm=%.0f error=%s\n",
                    run, sink->pin()->report().c_str(), driverHere ? 1 : 0, aborted ? 1 : 0,
                    static_cast<unsigned long>(abortHr), static_cast<unsigned long>(stopMs),
                    static_cast<unsigned long>(errorHr), static_cast<long long>(delivery.driverLostBuffers),
                    static_cast<long long>(delivery.buffersDropped), static_cast<long>(clock.timingKnown),
                    clock.driverRatePpm, static_cast<unsigned long long>(abortTick), ownClock ? 1 : 0, clockPpm,
                    errorText);
    if (failed == nullptr && beside.sink != nullptr) {
        HRESULT besideHr = S_OK;
        char besideText[512] = "";
        beside.config->GetLastRunError(&besideHr, besideText, sizeof besideText);
        std::printf("beside %d %s error-hr=0x%08lx error=%s\n", run, beside.sink->pin()->report().c_str(),
                    static_cast<unsigned long>(besideHr), besideText);
    }
    std::fflush(stdout);
    release(events);
    release(control);
    leg.release();
    beside.release();
    release(graph);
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
        } else if (arg == "--mta") {
            options->mta = true;
        } else if (arg == "--hold") {
            options->hold = true;
        } else if (arg == "--restart-in-receive") {
            options->restartInReceive = true;
        } else if (arg == "--wait-before-run") {
            options->waitBeforeRun = true;
        } else if (arg == "--pin-format") {
            options->pinFormat = true;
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
            else if (arg == "--beside") {
                if (std::sscanf(value, "%d,%d,%d", &options->besideFirst, &options->besideChannels,
                                &options->besideBits) != 3)
                    return false;
            } else if (arg == "--suggest-bytes")
                options->suggestBytes = std::atol(value);
            else if (arg == "--gaps") {
                for (const char *gap = value; *gap != '\0';) {
                    char *end = nullptr;
                    options->gaps.push_back(static_cast<DWORD>(std::strtoul(gap, &end, 10)));
                    gap = *end == ',' ? end + 1 : end;
                    if (end == gap && *gap != '\0')
                        return false;
                }
                options->runs = static_cast<int>(options->gaps.size()) + 1;
            }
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
                    "[--place default|host|in-process] [--graph-clock] [--clear-fault] [--mta] [--hold] "
                    "[--restart-in-receive] [--wait-before-run] [--suggest-bytes B] [--gaps G1,G2,...] [--beside F,C,B]\n"
                    "       [--driver NAME] [--pin-format]\n");
        return 2;
    }
    CoInitializeEx(nullptr, options.mta ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
    bool built = true;
    for (int run = 1; run <= options.runs && built; ++run) {
        if (run > 1 && options.clearFault) {
            SetEnvironmentVariableA("SIMASIO_FAULT_AFTER", nullptr);
            SetEnvironmentVariableA("SIMASIO_HANG_STOP", nullptr);
        }
        if (run > 1 && static_cast<size_t>(run - 2) < options.gaps.size())
            Sleep(options.gaps[run - 2]);
        built = recordOnce(options, run);
    }
    CoUninitialize();
    std::printf("done\n");
    std::fflush(stdout);
    return built ? 0 : 1;
}
