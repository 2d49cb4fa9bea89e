// The buffer switch per buffer shape (channels x frames); the benchmark's thread plays the
// driver's.
//
// BM_WholeBufferSwitch, the push path (the filter's path before the ring, still that of a
//   record without one): the fake driver calls bufferSwitchTimeInfo, and the engine gathers
//   the inputs, converts them, builds the buffer and pushes it to the filter's pin, which takes
//   a media sample from its allocator, copies the buffer in and delivers it to a sink that
//   returns at once, all on the driver's thread.
// BM_RingPath, the ring path, three things timed in the same rounds of one capture: the whole
//   callback on the driver's thread (latch, output silencing, timing, gather, conversion into
//   a ring slot, publication); processBuffer alone (gather, convert, enqueue); and the
//   conversion alone, the production Int32 into 16-bit kernel from the same driver's halves
//   into the same ring slot, the ratios' denominator. The benchmark takes each slot off the
//   ring after the switch (two atomic operations), as the delivery thread would.
// BM_SwitchToReceiveLatency: the filter connected and running with its delivery thread; the
//   time from the start of a buffer switch until downstream's Receive has the sample, one
//   buffer at a time with a pause between them, as a driver calls, over 100,000 buffers;
//   median, 99.9th percentile and worst. bench/run.sh gives it two processors, and the wait
//   then spins rather than yields.
//
// The first two report the C heap calls per buffer on the driver's thread.
#include "tests/support/engine_test_hooks.h"
#include "tests/support/ringless_capture_service.h"
#include "ASIOSource/realtime/buffer_switch.h"
#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/conversion/sample_conversion.h"
#include "ASIOSource/filter/live_source.h"
#include "bench/allocation_counter.h"
#include "bench/benchmark_driver.h"
#include "bench/bench_shapes.h"
#include "bench/null_sink.h"
#include "bench/switch_to_receive.h"
#include "tests/support/fake_asio_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "ASIOSource/asio/buffer_ring.h"
#include "tests/support/stack_buffer_sink.h"

namespace {

const char kDriverName[] = "Benchmark ASIO";

// One driver for the whole process: the engine's driver list is read once per process.
FakeAsioDriver &benchmarkDriver() {
    static FakeAsioDriver driver(kDriverName);
    return driver;
}

// Holds one reference and releases it at the end of the scope.
template <class T>
struct Reference {
    explicit Reference(T *object) : object(object) {}
    ~Reference() {
        if (object != nullptr)
            object->Release();
    }
    Reference(const Reference &) = delete;
    Reference &operator=(const Reference &) = delete;
    T *operator->() const { return object; }
    T *object;
};

// A filter on the process's sessions, or with `service` on those of another service.
CLiveSource *newLiveSource(CaptureService *service = nullptr) {
    HRESULT hr = E_FAIL;
    CLiveSource *object = CLiveSource::Create(nullptr, &hr, service != nullptr ? *service : captureService());
    if (object == nullptr)
        return nullptr;
    object->NonDelegatingAddRef();
    if (FAILED(hr)) {
        object->NonDelegatingRelease();
        return nullptr;
    }
    return object;
}

void scriptShape(int32_t channelCount, int32_t frames) { scriptBenchmarkShape(benchmarkDriver().script(), channelCount, frames); }

// Throughput and the C heap calls per buffer of a measured loop of buffer switches.
void reportBuffers(benchmark::State &state, int32_t channelCount, int32_t frames, const HeapCalls &before,
                   const HeapCalls &after) {
    const double buffers = static_cast<double>(state.iterations());
    state.counters["samples_per_ns"] =
        benchmark::Counter(static_cast<double>(channelCount) * frames * buffers * 1e-9, benchmark::Counter::kIsRate);
    state.counters["allocations_per_buffer"] = static_cast<double>(after.allocations - before.allocations) / buffers;
    state.counters["frees_per_buffer"] = static_cast<double>(after.releases - before.releases) / buffers;
    state.counters["channels"] = channelCount;
    state.counters["frames"] = frames;
}

void BM_WholeBufferSwitch(benchmark::State &state) {
    const int32_t channelCount = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    FakeAsioDriver &driver = benchmarkDriver();
    scriptShape(channelCount, frames);

    // Buffers pushed on the driver's thread: the path of a record without a ring.
    static RinglessCaptureService ringless;
    Reference<CLiveSource> filter(newLiveSource(&ringless));
    Reference<CNullSink> sink(CNullSink::Create());
    if (filter.object == nullptr || filter->SetDriver(kDriverName) != S_OK ||
        filter->pin()->Connect(sink->InputPin(), nullptr) != S_OK) {
        state.SkipWithError("the filter did not connect to the sink");
        return;
    }
    if (sink->Run(0) != S_OK || filter->Run(0) != S_OK || !driver.hasBuffers()) {
        state.SkipWithError("capture did not start");
        filter->Stop();
        sink->Stop();
        return;
    }

    fillWithNoise(driver, channelCount, frames);

    // The first buffer of a run only measures its duration; the second allocates the
    // conversion buffer. Neither is what every later buffer costs.
    int32_t half = 0;
    for (int k = 0; k < 4; ++k, half ^= 1)
        driver.bufferSwitchTimeInfo(half);

    const int64_t receivedBefore = sink->ReceivedCount();
    const HeapCalls heapBefore = heapCallsSoFar();
    for (auto _ : state) {
        driver.bufferSwitchTimeInfo(half);
        half ^= 1;
    }
    const HeapCalls heapAfter = heapCallsSoFar();
    const int64_t delivered = sink->ReceivedCount() - receivedBefore;

    filter->Stop();
    sink->Stop();
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();

    if (delivered != static_cast<int64_t>(state.iterations())) {
        state.SkipWithError("not every buffer reached the sink");
        return;
    }
    reportBuffers(state, channelCount, frames, heapBefore, heapAfter);
}

// The record needs a sink to produce anything; with a ring it is never called.
class UnusedSink : public StackBufferSink {
public:
    HRESULT STDMETHODCALLTYPE PushFrame(AudioFrame *) override { return E_UNEXPECTED; }
};

// One capture on the fake driver into a ring, and three things to time of it on the driver's
// thread, in the same rounds: a round runs a batch of buffers of each, in an order that turns
// from round to round, and each one's figure is its fastest batch (other work on the machine
// only ever slows a batch down). After each buffer the benchmark takes the slot off the ring as
// the delivery thread would. The conversion alone reads the same halves of the same driver and
// writes into the same slot as the other two, so that the ratios measure what the driver's
// thread adds to the conversion, not where the buffers happen to lie.
void BM_RingPath(benchmark::State &state) {
    const int32_t channelCount = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    constexpr int kRounds = 400;
    constexpr double kBatchNanoseconds = 20000;
    FakeAsioDriver &driver = benchmarkDriver();
    scriptShape(channelCount, frames);
    if (!ensureDriverList()) {
        state.SkipWithError("no driver list");
        return;
    }
    UnusedSink unused;
    BufferRing ring;
    ring.configure(channelCount * 2, 48000, 2000);
    CaptureState *capture = createCaptureState();
    capture->sink = &unused;
    capture->ring = &ring;
    startCapture(capture, kDriverName);
    if (!driver.hasBuffers() || ring.slotCount() == 0) {
        state.SkipWithError("capture did not start");
        destroyCaptureState(capture);
        return;
    }
    fillWithNoise(driver, channelCount, frames);
    std::vector<const int32_t *> halves[2];
    for (int32_t h = 0; h < 2; ++h)
        for (int32_t c = 0; c < channelCount; ++c)
            halves[h].push_back(driver.input(c, h));

    enum Step { conversionAlone, gatherConvertEnqueue, wholeCallback, kSteps };
    int32_t half = 0;
    int64_t published = 0;
    using Clock = std::chrono::steady_clock;
    // `buffers` buffers of one step; the nanoseconds they took.
    auto runBatch = [&](int step, int64_t buffers) {
        // The slot the next buffer goes into; claimed without publishing, it stays the next one.
        const RingSlot *slot = ring.claim(channelCount * frames * 2);
        int16_t *out = slot != nullptr ? reinterpret_cast<int16_t *>(slot->buffer.data) : nullptr;
        const Clock::time_point start = Clock::now();
        for (int64_t k = 0; k < buffers; ++k, half ^= 1) {
            if (step == conversionAlone && out != nullptr) {
                convertInt32ToInt16Interleaved(halves[half].data(), out, frames, channelCount);
                benchmark::ClobberMemory();
            } else if (step == gatherConvertEnqueue) {
                processBuffer(half);
                ++published;
            } else if (step == wholeCallback) {
                driver.bufferSwitchTimeInfo(half);
                ++published;
            }
            if (!ring.empty()) {
                ring.take();
                ring.finish(true);
            }
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };
    // The first buffer of a run only measures its duration; then each batch long enough that the
    // clock's cost vanishes in it.
    driver.bufferSwitchTimeInfo(half);
    half ^= 1;
    int64_t batch[kSteps];
    double best[kSteps];
    for (int step = 0; step < kSteps; ++step) {
        runBatch(step, 16);
        batch[step] = std::max<int64_t>(1, static_cast<int64_t>(kBatchNanoseconds * 16 / std::max(1.0, runBatch(step, 16))));
        best[step] = std::numeric_limits<double>::infinity();
    }

    const HeapCalls heapBefore = heapCallsSoFar();
    const int64_t publishedBefore = published;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int k = 0; k < kSteps; ++k) {
                const int step = (k + round) % kSteps;
                best[step] = std::min(best[step], runBatch(step, batch[step]) / static_cast<double>(batch[step]));
            }
        }
    }
    const HeapCalls heapAfter = heapCallsSoFar();
    const BufferRing::Statistics s = ring.statistics();
    stopCapture(capture);
    destroyCaptureState(capture);

    if (s.dropped != 0 || s.delivered != published) {
        state.SkipWithError("not every buffer went through the ring");
        return;
    }
    // Heap calls per buffer that the driver's thread produced in the measured rounds.
    const double buffers = static_cast<double>(published - publishedBefore);
    state.counters["allocations_per_buffer"] = static_cast<double>(heapAfter.allocations - heapBefore.allocations) / buffers;
    state.counters["frees_per_buffer"] = static_cast<double>(heapAfter.releases - heapBefore.releases) / buffers;
    state.counters["ns_conversion_alone"] = best[conversionAlone];
    state.counters["ns_gather_convert_enqueue"] = best[gatherConvertEnqueue];
    state.counters["ns_whole_callback"] = best[wholeCallback];
    state.counters["channels"] = channelCount;
    state.counters["frames"] = frames;
}

void BM_SwitchToReceiveLatency(benchmark::State &state) {
    const int32_t channelCount = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    // Enough buffers that the 99.9th percentile is the 100th-worst, not an accident of a few.
    constexpr int kBuffers = 100000;
    FakeAsioDriver &driver = benchmarkDriver();
    scriptShape(channelCount, frames);

    Reference<CLiveSource> filter(newLiveSource());
    Reference<CNullSink> sink(CNullSink::Create());
    if (filter.object == nullptr || filter->SetDriver(kDriverName) != S_OK ||
        filter->pin()->Connect(sink->InputPin(), nullptr) != S_OK || sink->Run(0) != S_OK ||
        filter->Run(0) != S_OK || !driver.hasBuffers()) {
        state.SkipWithError("the filter did not run into the sink");
        return;
    }
    fillWithNoise(driver, channelCount, frames);
    driver.bufferSwitchTimeInfo(0);  // only fixes the duration

    measureSwitchToReceive(state, driver, *sink.object, kBuffers);
    filter->Stop();
    sink->Stop();
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();
    state.counters["channels"] = channelCount;
    state.counters["frames"] = frames;
}

} // namespace

BENCHMARK(BM_WholeBufferSwitch)->Apply(addBufferShapes);
BENCHMARK(BM_RingPath)->Apply(addBufferShapeArgs)->Iterations(1);
BENCHMARK(BM_SwitchToReceiveLatency)
    ->ArgNames({"channels", "frames"})
    ->Args({2, 512})
    ->Args({8, 256})
    ->Args({32, 1024})
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
