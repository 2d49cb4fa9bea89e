// Driver events as a host of Wine's filter graph manager meets them, each in a graph of its own:
//   1. a filter started without a driver sends EC_ERRORABORT with ASIOSOURCE_E_NO_DRIVER_SELECTED;
//   2. a filter whose driver refuses to start (SIMASIO_FAIL_START) sends ASIOSOURCE_E_START_REFUSED,
//      which the configuration interface keeps with its text;
//   3. the simulated driver asks for a reset after 20 buffers and prefers 256 frames from then
//      on: the recording goes on with times that join without a gap, 512-frame samples first and
//      256-frame ones after, and the graph hears of no error.
// The third session's samples go to <prefix>-reset.wav and <prefix>-reset-times.txt.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "tests/e2e/host/check_log.h"
#include "tests/e2e/host/patience.h"
#include "tools/asio_record/recording_graph.h"
#include "tools/asio_record/wav_sink_filter.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Takes the pointer by reference so that it can be nulled, which makes a second call, or one on a
// pointer that was never filled, do nothing.
template <typename T>
void release(T *&p) {
    if (p) p->Release();
    p = nullptr;
}

std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The system's filter graph manager with the ASIO source in it.
struct SourceGraph {
    // All four start as null because make() can stop at any step, and the destructor then has to
    // tell what was obtained from what wasn't.
    IGraphBuilder *graph = nullptr;
    IMediaControl *control = nullptr;
    IMediaEvent *events = nullptr;
    IBaseFilter *source = nullptr;

    // The steps are chained with &&, so the first failure skips the rest and each failure is
    // logged once. An empty driver name leaves the filter with no driver selected, which is the
    // state the first session tests. After a false result the object may be half filled and is fit
    // just for destruction.
    bool make(CheckLog &log, const std::string &driver) {
        bool ready =
            log.expectHr(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                          reinterpret_cast<void **>(&graph)),
                         S_OK, "the system's filter graph manager") &&
            log.expectHr(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control)), S_OK,
                         "IMediaControl") &&
            log.expectHr(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&events)), S_OK,
                         "IMediaEvent") &&
            log.expectHr(CoCreateInstance(CLSID_ASIOSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                          reinterpret_cast<void **>(&source)),
                         S_OK, "the ASIO source filter") &&
            log.expectHr(graph->AddFilter(source, L"ASIO source"), S_OK, "adding the source");
        if (ready && !driver.empty()) {
            IPLASIOSourceFilter *select = nullptr;
            ready = SUCCEEDED(source->QueryInterface(IID_IPLASIOSourceFilter, reinterpret_cast<void **>(&select))) &&
                    log.expectHr(select->SetDriver(driver.c_str()), S_OK, "SetDriver(\"" + driver + "\")");
            release(select);
        }
        return ready;
    }

    // The first event of `code` within `limit`, its first parameter in `param`; other events
    // are passed over.
    bool waitForEvent(long code, LONG_PTR *param, std::chrono::milliseconds limit) {
        // The deadline is fixed once, so events passed over use up the wait instead of restarting
        // it: with a limit of 1000 ms, an unrelated event after 300 ms leaves about 700 ms for the
        // next call.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            long got = 0;
            LONG_PTR first = 0, second = 0;
            // Clamped at 0 because a timeout of -1 means an endless wait. With 0 the call just
            // polls, so a limit of 0 ms still walks through the events already queued and ends
            // when the queue is empty.
            if (events->GetEvent(&got, &first, &second, left.count() > 0 ? static_cast<long>(left.count()) : 0) != S_OK)
                return false;
            // Freed for passed-over events too, as some carry strings or objects. The copy in
            // `first` stays usable afterwards for codes whose parameter is a plain number, such as
            // the HRESULT of EC_ERRORABORT; for a code with a string it would dangle.
            events->FreeEventParams(got, first, second);
            if (got == code) {
                *param = first;
                return true;
            }
        }
    }

    // The graph is stopped first, so that nothing is still streaming when the references go.
    ~SourceGraph() {
        if (control) control->Stop();
        release(source);
        release(events);
        release(control);
        release(graph);
    }
};

// Pausing is what makes the filter start its driver, yet the failure isn't expected in Pause's
// result: it has to arrive as an event, and then be readable from the configuration interface with
// the same code. The graph is local, so it's gone before the caller changes the environment again.
void expectAbortOnPause(CheckLog &log, const std::string &what, const std::string &driver, HRESULT cause) {
    SourceGraph g;
    if (!g.make(log, driver)) return;
    log.expect(SUCCEEDED(g.control->Pause()), what + ": Pause answers as it always did");
    LONG_PTR param = 0;
    if (log.expect(g.waitForEvent(EC_ERRORABORT, &param, kAudioPatience), what + ": EC_ERRORABORT reaches IMediaEvent::GetEvent"))
        log.expectHr(static_cast<HRESULT>(param), cause, what + ": the event names the cause");

    IPLASIOSourceConfig *config = nullptr;
    if (SUCCEEDED(g.source->QueryInterface(IID_IPLASIOSourceConfig, reinterpret_cast<void **>(&config)))) {
        // Both start with values that fail the checks below, so a call that fills in nothing can't
        // pass.
        HRESULT kept = S_OK;
        char text[256] = "";
        config->GetLastRunError(&kept, text, sizeof text);
        log.expectHr(kept, cause, what + ": the configuration interface keeps it as \"" + std::string(text) + "\"");
        log.expect(text[0] != '\0', what + ": with its text");
        release(config);
    }
    log.expect(SUCCEEDED(g.control->Stop()), what + ": Stop");
}

// One line of the times file: start and stop in units of 100 ns, then the sample's size in bytes.
struct LoggedTimes {
    long long start, stop, bytes;
};

// Reading ends at the first line that isn't three numbers. A file that can't be opened gives an
// empty list, which the caller's checks on count and joins then report.
std::vector<LoggedTimes> readTimes(const std::string &path) {
    std::vector<LoggedTimes> times;
    if (std::FILE *file = std::fopen(path.c_str(), "r")) {
        LoggedTimes t;
        while (std::fscanf(file, "%lld %lld %lld", &t.start, &t.stop, &t.bytes) == 3) times.push_back(t);
        std::fclose(file);
    }
    return times;
}

void checkResetRecording(CheckLog &log, const std::string &driver, const std::string &prefix) {
    // Set before the filter and its driver exist, so that the driver finds them however early it
    // looks, and removed at the end so later checks in this process don't inherit them.
    SetEnvironmentVariableA("SIMASIO_RESET_AFTER", "20");
    SetEnvironmentVariableA("SIMASIO_RESET_BUFFER_SIZE", "256");
    SourceGraph g;
    CWavSinkFilter *sink = nullptr;
    IPin *sourceOut = nullptr;
    const std::string wavPath = prefix + "-reset.wav", timesPath = prefix + "-reset-times.txt";
    std::string error;
    // Each step needs the one before it, and && stops at the first failure. The cleanup at the end
    // therefore tests what exists rather than relying on `ready`.
    bool ready = g.make(log, driver) && (sink = CWavSinkFilter::create()) != nullptr &&
                 log.expectHr(g.graph->AddFilter(sink, L"WAV writer"), S_OK, "adding the WAV writer") &&
                 (sourceOut = findPin(g.source, PINDIR_OUTPUT)) != nullptr &&
                 log.expectHr(g.graph->ConnectDirect(sourceOut, sink->inputPin(), nullptr), S_OK,
                              "the filter connects to the WAV writer") &&
                 log.expect(sink->openOutput(wavPath, timesPath, &error), "writing " + wavPath + " " + error);
    if (ready) {
        log.expect(SUCCEEDED(g.control->Run()), "reset: Run");
        // 20 buffers of 512 frames at 44100 Hz, the restart, then well over 50 of 256 frames.
        waitUntil([&] { return sink->stats().samples() >= 100; });
        const auto stopping = std::chrono::steady_clock::now();
        log.expect(SUCCEEDED(g.control->Stop()), "reset: Stop");
        log.expect(std::chrono::steady_clock::now() - stopping < 5s, "reset: Stop returns promptly");
        LONG_PTR param = 0;
        // Polled after Stop, so that an error raised at any time during the run would already be
        // in the queue.
        log.expect(!g.waitForEvent(EC_ERRORABORT, &param, 0ms), "reset: the graph hears of no error " + hex(param));
        // Finishing the output has to come before readTimes opens the times file below.
        log.expect(sink->finish(&error), "closing " + wavPath + " " + error);

        const std::vector<LoggedTimes> times = readTimes(timesPath);
        bool joined = !times.empty() && times[0].start == 0;
        // The index of the first 256-frame sample; the list's size stands for none found yet.
        size_t firstSmall = times.size();
        bool sizesInOrder = true;
        for (size_t n = 0; n < times.size(); ++n) {
            if (n > 0 && times[n].start != times[n - 1].stop) joined = false;
            // A frame is 4 bytes in this recording, so 2048 bytes are 512 frames and 1024 bytes
            // are 256.
            const long long frames = times[n].bytes / 4;
            if (frames == 256 && firstSmall == times.size()) firstSmall = n;
            // firstSmall is updated before this line, so the first small sample is itself expected
            // to have 256 frames. For sizes 512, 512, 256, 256 it becomes 2 at n = 2, and 512 is
            // expected for n = 0 and 1. A return to 512 later, or any third size, clears
            // sizesInOrder.
            const long long expected = firstSmall <= n ? 256 : 512;
            if (frames != expected) sizesInOrder = false;
        }
        log.expect(times.size() >= 100, "reset: " + std::to_string(times.size()) + " samples");
        log.expect(joined, "reset: every sample starts where the one before it stopped");
        // Above 0 means at least one 512-frame sample came before the change, and below the size
        // means the change did happen; without both, a recording of a single size would pass.
        log.expect(firstSmall > 0 && firstSmall < times.size() && sizesInOrder,
                   "reset: " + std::to_string(firstSmall) + " samples of 512 frames, then only samples of 256 frames");
        // 256 frames × 10,000,000 / 44100 is 58049.88, with the fraction dropped. The match is
        // exact, so it depends on how times are rounded: stops computed from the running total of
        // frames could differ by 58050 here, as they would after 20 samples of 512.
        if (firstSmall < times.size())
            log.expect(times[firstSmall].stop - times[firstSmall].start == 58049,
                       "reset: the duration follows the new buffer size (256 frames at 44100 Hz)");
    }
    // Reached on failure as well. The sink leaves the graph before its last reference here is
    // given up, while `g` still holds the graph; `g` itself is torn down when the function
    // returns.
    release(sourceOut);
    if (sink) {
        if (g.graph) g.graph->RemoveFilter(sink);
        sink->Release();
    }
    SetEnvironmentVariableA("SIMASIO_RESET_AFTER", nullptr);
    SetEnvironmentVariableA("SIMASIO_RESET_BUFFER_SIZE", nullptr);
}

}  // namespace

int checkDriverEvents(CheckLog &log, const std::string &driver, const std::string &outputPrefix) {
    expectAbortOnPause(log, "no driver selected", "", ASIOSOURCE_E_NO_DRIVER_SELECTED);
    // Set around the second session alone: the one before must fail for want of a driver, and the
    // one after needs a driver that starts. Passing null removes the variable.
    SetEnvironmentVariableA("SIMASIO_FAIL_START", "on");
    expectAbortOnPause(log, "a driver whose start fails", driver, ASIOSOURCE_E_START_REFUSED);
    SetEnvironmentVariableA("SIMASIO_FAIL_START", nullptr);
    checkResetRecording(log, driver, outputPrefix);
    return log.failures();
}
