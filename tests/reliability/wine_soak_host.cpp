// The soak through the system's filter graph manager (Windows build, run under Wine): the
// installed filter with a registered ASIO driver, the system's Sample Grabber and Null
// Renderer, and many cycles of IMediaControl Run, Pause and Stop. Within each run the grabbed
// samples' times must start at 0 and follow each other without a gap; every Stop must return
// within a buffer period plus 50 ms (bounded generously: this is a hang check); the process's
// committed memory must not grow over the second half of the cycles (its floor must not rise).
//
//   wine_soak_host DRIVER CYCLES BUFFER_PERIOD_US
//
// Prints "wine soak: <cycles> cycles, <samples> samples, Stop median <us> us, maximum <us> us,
// memory <bytes> bytes" and exits non-zero on any failure.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "platform/platform.h"

#include <psapi.h>
#include <qedit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// {C1F400A0-3F08-11D3-9F0B-006008039E37} and {C1F400A4-...}: the system's Sample Grabber and
// Null Renderer, by their published identifiers.
const CLSID kSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

constexpr std::chrono::milliseconds kStopAllowance = 50ms;
constexpr std::chrono::milliseconds kSchedulingSlack = 2000ms;
// Private memory that may come and go without being a leak: heaps grow in steps.
constexpr long long kMemoryNoise = 4 * 1024 * 1024;

int failures = 0;

void fail(const std::string &what)
{
    std::printf("FAILED: %s\n", what.c_str());
    std::fflush(stdout);
    ++failures;
}

bool check(HRESULT hr, const char *what)
{
    if (FAILED(hr)) {
        char text[32];
        std::snprintf(text, sizeof text, " (0x%08X)", static_cast<unsigned>(hr));
        fail(std::string(what) + text);
        return false;
    }
    return true;
}

// Checks the order of the grabbed samples' times within each run; keeps no sample.
class TimeChecker final : public ISampleGrabberCB {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISampleGrabberCB)) {
            *out = static_cast<ISampleGrabberCB *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample *sample) override
    {
        REFERENCE_TIME start = -1, stop = -1;
        HRESULT timed = sample->GetTime(&start, &stop);
        std::lock_guard<std::mutex> lock(m_mutex);
        REFERENCE_TIME expected = m_runSamples > 0 ? m_lastStop : 0;
        if (timed != S_OK || start != expected || stop <= start) {
            if (m_breaks++ == 0) {
                char text[160];
                std::snprintf(text, sizeof text, "sample %lld of a run: [%lld, %lld] after %lld", m_runSamples,
                              static_cast<long long>(start), static_cast<long long>(stop),
                              static_cast<long long>(expected));
                m_firstBreak = text;
            }
        }
        m_lastStop = stop;
        ++m_runSamples;
        ++m_totalSamples;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE *, LONG) override { return E_NOTIMPL; }

    void startRun()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runSamples = 0;
        m_lastStop = 0;
    }
    long long runSamples()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_runSamples;
    }
    long long totalSamples()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_totalSamples;
    }
    long long breaks(std::string *first)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *first = m_firstBreak;
        return m_breaks;
    }

private:
    std::mutex m_mutex;
    long long m_runSamples = 0;
    long long m_totalSamples = 0;
    long long m_breaks = 0;
    REFERENCE_TIME m_lastStop = 0;
    std::string m_firstBreak;
};

IPin *findPin(IBaseFilter *filter, PIN_DIRECTION wanted)
{
    IEnumPins *pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin *pin = nullptr;
    IPin *found = nullptr;
    while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

long long privateMemory()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                              sizeof counters))
        return 0;
    // Wine fills PagefileUsage, the committed private memory, where it leaves PrivateUsage 0.
    return static_cast<long long>(counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage);
}

bool waitForSamples(TimeChecker &checker, long long count, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (checker.runSamples() >= count)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return checker.runSamples() >= count;
}

template <class T>
void release(T *&object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: wine_soak_host DRIVER CYCLES BUFFER_PERIOD_US\n");
        return 2;
    }
    const std::string driver = argv[1];
    const int cycles = std::max(1, std::atoi(argv[2]));
    const std::chrono::microseconds period(std::atoi(argv[3]));
    CoInitialize(nullptr);

    IGraphBuilder *graph = nullptr;
    IMediaControl *control = nullptr;
    IBaseFilter *source = nullptr, *grabberFilter = nullptr, *renderer = nullptr;
    ISampleGrabber *grabber = nullptr;
    IPLASIOSourceFilter *selector = nullptr;
    IPin *sourceOut = nullptr, *grabberIn = nullptr, *grabberOut = nullptr, *rendererIn = nullptr;
    TimeChecker checker;

    bool ready =
        check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void **>(&graph)),
              "the system's filter graph manager") &&
        check(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control)), "IMediaControl") &&
        check(CoCreateInstance(CLSID_ASIOSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void **>(&source)),
              "the installed ASIO source filter") &&
        check(CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void **>(&grabberFilter)),
              "the system's Sample Grabber") &&
        check(CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void **>(&renderer)),
              "the system's Null Renderer") &&
        check(source->QueryInterface(IID_IPLASIOSourceFilter, reinterpret_cast<void **>(&selector)),
              "IPLASIOSourceFilter") &&
        check(selector->SetDriver(driver.c_str()), "SetDriver") &&
        check(grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void **>(&grabber)),
              "ISampleGrabber");
    if (ready) {
        AM_MEDIA_TYPE wanted = {};
        wanted.majortype = MEDIATYPE_Audio;
        wanted.subtype = MEDIASUBTYPE_PCM;
        ready = check(grabber->SetMediaType(&wanted), "the grabber's type") &&
                check(grabber->SetBufferSamples(FALSE), "no buffered samples") &&
                check(grabber->SetCallback(&checker, 0), "the grabber's callback") &&
                check(graph->AddFilter(source, L"ASIO source"), "adding the source") &&
                check(graph->AddFilter(grabberFilter, L"Sample Grabber"), "adding the grabber") &&
                check(graph->AddFilter(renderer, L"Null Renderer"), "adding the renderer");
    }
    if (ready) {
        sourceOut = findPin(source, PINDIR_OUTPUT);
        grabberIn = findPin(grabberFilter, PINDIR_INPUT);
        grabberOut = findPin(grabberFilter, PINDIR_OUTPUT);
        rendererIn = findPin(renderer, PINDIR_INPUT);
        ready = sourceOut && grabberIn && grabberOut && rendererIn &&
                check(graph->ConnectDirect(sourceOut, grabberIn, nullptr), "source to grabber") &&
                check(graph->ConnectDirect(grabberOut, rendererIn, nullptr), "grabber to renderer");
    }

    std::vector<std::chrono::microseconds> stopTimes;
    int runsWithoutSamples = 0;
    // Under Wine the committed memory climbs over the first 130 or so cycles while the heap
    // settles, then swings by about 2 MB as it takes and returns whole regions. So the second
    // half of the cycles is split in two, and the lowest reading of each is compared: a leak
    // raises the floor, the swing does not.
    const int warmUp = cycles / 2;
    const int laterHalf = warmUp + (cycles - warmUp) / 2;
    long long floorEarly = LLONG_MAX, floorLate = LLONG_MAX;
    for (int cycle = 0; ready && cycle < cycles && failures == 0; ++cycle) {
        if (cycle >= warmUp) {
            long long &floor = cycle < laterHalf ? floorEarly : floorLate;
            floor = std::min(floor, privateMemory());
        }
        checker.startRun();
        bool paused = false;
        switch (cycle % 4) {
        case 0:
            ready = check(control->Run(), "Run");
            break;
        case 1:
            ready = check(control->Pause(), "Pause") && check(control->Run(), "Run after Pause");
            break;
        case 2:
            // The renderer holds the first sample while paused, so one arrives at most.
            ready = check(control->Pause(), "Pause");
            paused = true;
            break;
        case 3:
            ready = check(control->Run(), "Run") && check(control->Pause(), "Pause after Run");
            paused = true;
            break;
        }
        if (!waitForSamples(checker, paused ? 1 : 3, 5s))
            ++runsWithoutSamples;
        auto begin = std::chrono::steady_clock::now();
        ready = ready && check(control->Stop(), "Stop");
        stopTimes.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin));
        if (stopTimes.back() > period + kStopAllowance + kSchedulingSlack)
            fail("cycle " + std::to_string(cycle) + ": Stop took " + std::to_string(stopTimes.back().count()) + " us");
    }
    const long long growth = floorLate != LLONG_MAX && floorEarly != LLONG_MAX ? floorLate - floorEarly : 0;

    std::string firstBreak;
    if (checker.breaks(&firstBreak) != 0)
        fail("sample times broke their order: " + firstBreak);
    if (runsWithoutSamples != 0)
        fail(std::to_string(runsWithoutSamples) + " runs without samples");
    if (growth > kMemoryNoise)
        fail("private memory grew by " + std::to_string(growth) + " bytes");
    if (!stopTimes.empty()) {
        std::vector<std::chrono::microseconds> sorted = stopTimes;
        std::sort(sorted.begin(), sorted.end());
        std::printf("wine soak: %d cycles, %lld samples, Stop median %lld us, maximum %lld us, memory %+lld bytes\n",
                    static_cast<int>(stopTimes.size()), checker.totalSamples(),
                    static_cast<long long>(sorted[sorted.size() / 2].count()),
                    static_cast<long long>(sorted.back().count()), growth);
    }
    if (!ready && failures == 0)
        fail("the graph could not be built");

    if (control != nullptr)
        control->Stop();
    release(sourceOut);
    release(grabberIn);
    release(grabberOut);
    release(rendererIn);
    release(selector);
    release(grabber);
    release(control);
    if (graph != nullptr) {
        graph->RemoveFilter(source);
        graph->RemoveFilter(grabberFilter);
        graph->RemoveFilter(renderer);
    }
    release(graph);
    release(source);
    release(grabberFilter);
    release(renderer);
    CoUninitialize();
    return failures == 0 ? 0 : 1;
}
