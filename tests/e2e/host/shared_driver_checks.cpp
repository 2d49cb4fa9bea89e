// One sound card in several graphs, as a streaming program with a source per microphone meets
// it, and two cards at once, all through Wine's filter graph manager:
//   - three graphs on the 8-input simulated driver, each source bound through the device
//     enumerator with its own range and format (inputs 1-2 at 16 bits, 3-6 as float, all 8 at
//     24 bits, chosen with SetFirstInputChannel and IAMStreamConfig::SetFormat), run one after
//     the other; the first stops while the others run on. The driver is created once and
//     started once for them, and the stop of the last one stops and releases it;
//   - two graphs on that driver, one of whose sinks blocks in Receive for 500 ms while the
//     other graph's stream goes on;
//   - a graph on each of the two simulated driver entries, run at once.
// Each stream goes to <prefix>-<name>-1.wav with its times, for the checker to hold exact
// (range, format, continuous times); here the driver's counts and the streams' flags are checked.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "baseclasses/baseclasses.h"
#include "drivers/simulated_asio/simulated_asio_counts.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "tests/e2e/host/check_log.h"
#include "tests/e2e/host/grabbed_samples.h"
#include "tests/e2e/host/patience.h"
#include "tests/e2e/host/single_pin_sink.h"
#include "tests/support/capture_host_steps.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// {5D0C2F11-8A47-4B53-9C1E-7F3A60B2D9E4}
const CLSID kClsidStreamSink = {0x5D0C2F11, 0x8A47, 0x4B53, {0x9C, 0x1E, 0x7F, 0x3A, 0x60, 0xB2, 0xD9, 0xE4}};

constexpr DWORD kRate = 48000;
// Samples each stream receives in each phase, at 512 frames about 10 ms each.
constexpr size_t kSamplesPerPhase = 20;
constexpr DWORD kSecondDriverChannelOffset = 100;

// Keeps every sample it receives; one Receive, from the sample blockOnce names (counting from
// 1) on, once the watched sink receives too, sleeps for the time it gives before it returns,
// and counts what the watched sink received meanwhile.
class StreamPin final : public CBaseInputPin {
public:
    StreamPin(CBaseFilter *filter, CCritSec *lock, HRESULT *result)
        : CBaseInputPin("Stream sink pin", filter, lock, result, L"In")
    {
    }

    HRESULT CheckMediaType(const CMediaType *type) override { return acceptWaveAudio(type); }

    STDMETHODIMP Receive(IMediaSample *sample) override
    {
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        const bool discontinuity = sample->IsDiscontinuity() == S_OK;
        GrabbedSample grabbed = grabSample(sample);
        size_t count;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_samples.push_back(std::move(grabbed));
            count = m_samples.size();
            if (discontinuity && count > 1) ++m_discontinuities;
        }
        m_arrived.notify_all();
        // Once, at the first Receive from the blockAt-th on that finds the watched stream
        // flowing: the other graph may start later than this one on a slow machine.
        if (count >= m_blockAt && m_blockAt != 0 && m_watched->count() > 0) {
            m_blockAt = 0;
            const size_t before = m_watched->count();
            Sleep(m_blockMilliseconds);
            m_watchedDuringBlock = m_watched->count() - before;
            m_blockEnded = true;
        }
        return S_OK;
    }

    void blockOnce(size_t at, DWORD milliseconds, StreamPin *watched)
    {
        m_watched = watched;
        m_blockMilliseconds = milliseconds;
        m_blockAt = at;
    }
    // What the watched sink received while this one slept; read once blockEnded.
    size_t watchedDuringBlock() const { return m_watchedDuringBlock; }
    bool blockEnded() const { return m_blockEnded; }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples.size();
    }
    // Waits until `n` samples arrived in all.
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, 10s, [&] { return m_samples.size() >= n; });
    }
    std::vector<GrabbedSample> take(size_t *discontinuities)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *discontinuities = m_discontinuities;
        std::vector<GrabbedSample> samples;
        samples.swap(m_samples);
        return samples;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<GrabbedSample> m_samples;
    size_t m_discontinuities = 0;
    std::atomic<size_t> m_blockAt{0};
    DWORD m_blockMilliseconds = 0;
    StreamPin *m_watched = nullptr;
    std::atomic<size_t> m_watchedDuringBlock{0};
    std::atomic<bool> m_blockEnded{false};
};

using StreamSink = SinglePinSink<StreamPin>;

// What one stream takes from its driver.
struct StreamChoice {
    const char *name;  // of its files
    const char *driver;
    bool throughDevice;  // bound through the device enumerator, else CoCreateInstance and SetDriver
    LONG firstInput;
    WORD channels;
    WORD bits;
    bool isFloat;
};

IBaseFilter *bindDevice(CheckLog &log, const std::string &driver)
{
    ICreateDevEnum *devices = nullptr;
    if (!log.expectHr(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                       reinterpret_cast<void **>(&devices)),
                      S_OK, "the system device enumerator"))
        return nullptr;
    IEnumMoniker *list = nullptr;
    devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &list, 0);
    devices->Release();
    IBaseFilter *source = nullptr;
    IMoniker *moniker = nullptr;
    const std::wstring wanted(driver.begin(), driver.end());
    while (!source && list && list->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag *bag = nullptr;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag)))) {
            VARIANT name;
            VariantInit(&name);
            if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR && wanted == name.bstrVal)
                moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(&source));
            VariantClear(&name);
            bag->Release();
        }
        moniker->Release();
    }
    if (list) list->Release();
    log.expect(source != nullptr, "the device \"" + driver + "\" binds");
    return source;
}

IBaseFilter *createWithDriver(CheckLog &log, const std::string &driver)
{
    IBaseFilter *source = nullptr;
    if (!log.expectHr(CoCreateInstance(CLSID_ASIOSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void **>(&source)),
                      S_OK, "CoCreateInstance(CLSID_ASIOSource)"))
        return nullptr;
    IPLASIOSourceFilter *asio = nullptr;
    if (SUCCEEDED(source->QueryInterface(IID_IPLASIOSourceFilter, reinterpret_cast<void **>(&asio)))) {
        log.expectHr(asio->SetDriver(driver.c_str()), S_OK, "SetDriver(\"" + driver + "\")");
        asio->Release();
    }
    return source;
}

// A graph of its own: the source with its range and format, connected to a sink.
class StreamGraph {
public:
    StreamGraph(CheckLog &log, const StreamChoice &choice) : m_log(log), m_choice(choice)
    {
        m_sink = new StreamSink("Stream sink", kClsidStreamSink);
        m_sink->NonDelegatingAddRef();
        const std::string what = std::string(" (") + choice.name + ")";
        if (!log.expectHr(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                           reinterpret_cast<void **>(&m_graph)),
                          S_OK, "the system's filter graph manager" + what))
            return;
        m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&m_control));
        m_source = choice.throughDevice ? bindDevice(log, choice.driver) : createWithDriver(log, choice.driver);
        if (!m_source) return;
        IPLASIOSourceConfig *config = nullptr;
        if (log.expectHr(m_source->QueryInterface(IID_IPLASIOSourceConfig, reinterpret_cast<void **>(&config)), S_OK,
                         "the configuration interface" + what)) {
            log.expectHr(config->SetFirstInputChannel(choice.firstInput), S_OK,
                         "the range starts at input " + std::to_string(choice.firstInput) + what);
            config->Release();
        }
        m_graph->AddFilter(m_source, L"ASIO source");
        m_graph->AddFilter(m_sink, L"Stream sink");
        m_pin = findCapturePin(m_source);
        if (!log.expect(m_pin != nullptr, "the capture pin" + what)) return;
        IAMStreamConfig *stream = nullptr;
        if (SUCCEEDED(m_pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void **>(&stream)))) {
            int chosen = -1;
            log.expectHr(setCapabilityByRanges(stream, kRate, choice.channels, choice.bits, &chosen, choice.isFloat),
                         S_OK, "SetFormat of " + std::to_string(choice.channels) + " channels of " +
                                   (choice.isFloat ? std::string("float") : std::to_string(choice.bits) + " bits") + what);
            stream->Release();
        }
        m_connected = log.expectHr(m_graph->ConnectDirect(m_pin, m_sink->pin(), nullptr), S_OK, "ConnectDirect" + what);
    }

    ~StreamGraph()
    {
        if (m_control) m_control->Stop();
        if (m_pin) m_pin->Release();
        if (m_control) m_control->Release();
        if (m_source) m_source->Release();
        if (m_graph) m_graph->Release();
        m_sink->NonDelegatingRelease();
    }

    bool ready() const { return m_connected && m_control; }
    StreamPin *sink() { return m_sink->pin(); }
    bool run() { return m_log.expectHr(m_control->Run(), S_OK, std::string("Run (") + m_choice.name + ")"); }
    void stop() { m_log.expectHr(m_control->Stop(), S_OK, std::string("Stop (") + m_choice.name + ")"); }
    // Waits until `more` further samples arrived.
    bool receive(size_t more)
    {
        const size_t wanted = sink()->count() + more;
        return m_log.expect(sink()->waitFor(wanted), std::string(m_choice.name) + " received " + std::to_string(wanted));
    }

    // Writes the stream's files; its samples must carry no discontinuity after the first.
    void write(const std::string &prefix)
    {
        AM_MEDIA_TYPE type{};
        if (!m_log.expectHr(m_pin->ConnectionMediaType(&type), S_OK, std::string("the connection (") + m_choice.name + ")"))
            return;
        size_t discontinuities = 0;
        const std::vector<GrabbedSample> samples = sink()->take(&discontinuities);
        m_log.expect(discontinuities == 0, std::string(m_choice.name) + ": no sample after the first is a discontinuity (" +
                                               std::to_string(discontinuities) + ")");
        writeSession(m_log, samples, type, prefix + "-" + m_choice.name, 1);
        FreeMediaType(type);
    }

private:
    CheckLog &m_log;
    StreamChoice m_choice;
    IGraphBuilder *m_graph = nullptr;
    IMediaControl *m_control = nullptr;
    IBaseFilter *m_source = nullptr;
    IPin *m_pin = nullptr;
    StreamSink *m_sink = nullptr;
    bool m_connected = false;
};

SimulatedAsioCountsFunction countsExport(CheckLog &log)
{
    // The module COM loaded for the driver: the one its class names.
    const std::string path =
        registryText(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kSimulatedAsioClsidText + "\\InprocServer32", nullptr);
    const HMODULE module = LoadLibraryA(path.c_str());  // kept loaded, so the counts stay
    const auto counts = module ? reinterpret_cast<SimulatedAsioCountsFunction>(
                                     reinterpret_cast<void *>(GetProcAddress(module, kSimulatedAsioCountsExport)))
                               : nullptr;
    log.expect(counts != nullptr, "the simulated driver's counts at " + path);
    return counts;
}

SimulatedAsioCounts countsSince(SimulatedAsioCountsFunction counts, const CLSID &entry, const SimulatedAsioCounts &base)
{
    SimulatedAsioCounts now{};
    if (counts) counts(&entry, &now);
    return {now.created - base.created, now.released - base.released, now.started - base.started,
            now.stopped - base.stopped};
}

std::string describe(const SimulatedAsioCounts &c)
{
    return "created " + std::to_string(c.created) + ", released " + std::to_string(c.released) + ", started " +
           std::to_string(c.started) + ", stopped " + std::to_string(c.stopped);
}

void expectCounts(CheckLog &log, SimulatedAsioCountsFunction counts, const CLSID &entry,
                  const SimulatedAsioCounts &base, const SimulatedAsioCounts &wanted, const std::string &when)
{
    const SimulatedAsioCounts c = countsSince(counts, entry, base);
    log.expect(c == wanted, when + ": the driver was " + describe(wanted) + " (" + describe(c) + ")");
}

SimulatedAsioCounts countsNow(SimulatedAsioCountsFunction counts, const CLSID &entry)
{
    return countsSince(counts, entry, SimulatedAsioCounts{});
}

void checkThreeGraphsOnOneDriver(CheckLog &log, SimulatedAsioCountsFunction counts, const std::string &prefix)
{
    const StreamChoice choices[] = {
        {"inputs-1-2-16", kSimulatedAsioDriverName, true, 0, 2, 16, false},
        {"inputs-3-6-float", kSimulatedAsioDriverName, true, 2, 4, 32, true},
        {"inputs-1-8-24", kSimulatedAsioDriverName, true, 0, 8, 24, false},
    };
    std::vector<std::unique_ptr<StreamGraph>> graphs;
    for (const StreamChoice &choice : choices) graphs.push_back(std::make_unique<StreamGraph>(log, choice));
    for (const auto &graph : graphs)
        if (!graph->ready()) return;
    // Selecting and binding probe the driver; from here on only the streams create it.
    const SimulatedAsioCounts base = countsNow(counts, CLSID_SimulatedAsioDriver);
    for (const auto &graph : graphs) {
        if (!graph->run() || !graph->receive(kSamplesPerPhase)) return;
    }
    graphs[0]->stop();
    if (!graphs[1]->receive(kSamplesPerPhase) || !graphs[2]->receive(kSamplesPerPhase)) return;
    expectCounts(log, counts, CLSID_SimulatedAsioDriver, base, {1, 0, 1, 0}, "three graphs started, the first stopped");
    graphs[1]->stop();
    expectCounts(log, counts, CLSID_SimulatedAsioDriver, base, {1, 0, 1, 0}, "one graph left running");
    graphs[2]->stop();
    expectCounts(log, counts, CLSID_SimulatedAsioDriver, base, {1, 1, 1, 1}, "the last graph stopped");
    for (const auto &graph : graphs) graph->write(prefix);
}

void checkABlockedGraphLeavesTheOtherAlone(CheckLog &log, const std::string &prefix)
{
    StreamGraph blocked(log, {"blocked", kSimulatedAsioDriverName, true, 0, 2, 16, false});
    StreamGraph other(log, {"beside-blocked", kSimulatedAsioDriverName, true, 0, 8, 16, false});
    if (!blocked.ready() || !other.ready()) return;
    // A Receive of the blocked graph from its fifth on sleeps; the other stream keeps arriving
    // meanwhile.
    blocked.sink()->blockOnce(5, 500, other.sink());
    if (!blocked.run() || !other.run() || !blocked.receive(5 + kSamplesPerPhase) || !other.receive(kSamplesPerPhase))
        return;
    if (!log.expect(waitUntil([&] { return blocked.sink()->blockEnded(); }), "the blocked sink slept once"))
        return;
    const size_t during = blocked.sink()->watchedDuringBlock();
    log.expect(during > 0, "while one graph's sink blocked in Receive, the other received " + std::to_string(during) +
                               " samples");
    blocked.stop();
    other.stop();
    blocked.write(prefix);
    other.write(prefix);
}

void checkTwoDriversAtOnce(CheckLog &log, SimulatedAsioCountsFunction counts, const std::string &prefix)
{
    StreamGraph first(log, {"first-driver", kSimulatedAsioDriverName, false, 0, 2, 16, false});
    StreamGraph second(log, {"second-driver", kSimulatedAsioDriverName2, false, 2, 4, 24, false});
    if (!first.ready() || !second.ready()) return;
    const SimulatedAsioCounts firstBase = countsNow(counts, CLSID_SimulatedAsioDriver);
    const SimulatedAsioCounts secondBase = countsNow(counts, CLSID_SimulatedAsioDriver2);
    if (!first.run() || !second.run() || !first.receive(kSamplesPerPhase) || !second.receive(kSamplesPerPhase))
        return;
    expectCounts(log, counts, CLSID_SimulatedAsioDriver, firstBase, {1, 0, 1, 0}, "both running, the first driver");
    expectCounts(log, counts, CLSID_SimulatedAsioDriver2, secondBase, {1, 0, 1, 0}, "both running, the second driver");
    first.stop();
    second.receive(kSamplesPerPhase);
    second.stop();
    expectCounts(log, counts, CLSID_SimulatedAsioDriver, firstBase, {1, 1, 1, 1}, "both stopped, the first driver");
    expectCounts(log, counts, CLSID_SimulatedAsioDriver2, secondBase, {1, 1, 1, 1}, "both stopped, the second driver");
    first.write(prefix);
    second.write(prefix);
}

// The second driver's signal is apart from the first's, so that a stream of the wrong driver
// cannot pass for the right one.
bool setSecondDriverChannelOffset(CheckLog &log, bool set)
{
    const std::string path = std::string("software\\asio\\") + kSimulatedAsioDriverName2;
    HKEY key = nullptr;
    bool ok = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS;
    if (ok) {
        ok = set ? RegSetValueExA(key, "SignalChannelOffset", 0, REG_DWORD,
                                  reinterpret_cast<const BYTE *>(&kSecondDriverChannelOffset),
                                  sizeof kSecondDriverChannelOffset) == ERROR_SUCCESS
                 : RegDeleteValueA(key, "SignalChannelOffset") == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    return log.expect(ok, std::string(set ? "set" : "removed") + " SignalChannelOffset of HKLM\\" + path);
}

}  // namespace

int checkSharedDriver(CheckLog &log, const std::string &outputPrefix)
{
    const SimulatedAsioCountsFunction counts = countsExport(log);
    checkThreeGraphsOnOneDriver(log, counts, outputPrefix);
    checkABlockedGraphLeavesTheOtherAlone(log, outputPrefix);
    if (setSecondDriverChannelOffset(log, true)) {
        checkTwoDriversAtOnce(log, counts, outputPrefix);
        setSecondDriverChannelOffset(log, false);
    }
    return log.failures();
}
