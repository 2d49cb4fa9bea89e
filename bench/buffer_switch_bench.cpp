// The buffer switch per buffer shape (channels x frames); the benchmark's thread plays the
// driver's.
//
// BM_WholeBufferSwitch, the push path (the filter's path before the ring, still that of a
//   record without one): the fake driver calls bufferSwitchTimeInfo, and the engine gathers
//   the inputs, converts them, builds the buffer and pushes it to the filter's pin, which takes
//   a media sample from its allocator, copies the buffer in and delivers it to a sink that
//   returns at once, all on the driver's thread.
// BM_DriverThreadBufferSwitch, the ring path: the whole callback on the driver's thread now
//   (latch, output silencing, timing, gather, conversion into a ring slot, publication), and
//   BM_GatherConvertEnqueue, processBuffer alone (gather, convert, enqueue). The benchmark
//   takes each slot off the ring after the switch (two atomic operations), as the delivery
//   thread would. BM_DriverThreadBufferSwitchShared is the whole callback of the session host:
//   into a ring in the shared layout (SharedRingProducer, with the timing pairs in the block),
//   which a SharedRingConsumer empties.
// BM_SwitchToReceiveLatency: the filter connected and running with its delivery thread; the
//   time from the start of a buffer switch until downstream's Receive has the sample, one
//   buffer at a time with a pause between them, as a driver calls, over 100,000 buffers;
//   median, 99.9th percentile and worst. bench/run.sh gives it two processors, and the wait
//   then spins rather than yields.
// BM_ConversionAlone: the production conversion of the same shape, the ratios' denominator.
//
// The first two report samples per nanosecond and the C heap calls per buffer on the
// driver's thread.
#include "tests/support/engine_test_hooks.h"
#include "tests/support/ringless_capture_service.h"
#include "ASIOSource/realtime/buffer_switch.h"
#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/conversion/sample_conversion.h"
#include "ASIOSource/filter/live_source.h"
#include "bench/allocation_counter.h"
#include "bench/benchmark_driver.h"
#include "ASIOSource/shared_ring/shared_ring_consumer.h"
#include "ASIOSource/shared_ring/shared_ring_producer.h"
#include "bench/bench_shapes.h"
#include "bench/shared_block_ring.h"
#include "bench/null_sink.h"
#include "tests/support/fake_asio_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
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

// The subscriber's ring of this process: a BufferRing that the benchmark empties as the
// delivery thread would.
struct InProcessRing {
    BufferRing ring;
    explicit InProcessRing(int32_t channelCount) { ring.configure(channelCount * 2, 48000, 2000); }
    CaptureRing *capture() { return &ring; }
    bool ready() const { return ring.slotCount() > 0; }
    void drain() {
        if (!ring.empty()) {
            ring.take();
            ring.finish(true);
        }
    }
    RingStatistics statistics() const { return ring.statistics(); }
};

// `wholeCallback`: the driver's bufferSwitchTimeInfo, with the latch, the output silencing and
// the timing note; otherwise processBuffer alone: gather, convert into the slot, enqueue.
template <class Ring>
void measureRingPath(benchmark::State &state, bool wholeCallback) {
    const int32_t channelCount = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    FakeAsioDriver &driver = benchmarkDriver();
    scriptShape(channelCount, frames);
    if (!ensureDriverList()) {
        state.SkipWithError("no driver list");
        return;
    }
    UnusedSink unused;
    Ring ring(channelCount);
    CaptureState *capture = createCaptureState();
    capture->sink = &unused;
    capture->ring = ring.capture();
    startCapture(capture, kDriverName);
    if (!driver.hasBuffers() || !ring.ready()) {
        state.SkipWithError("capture did not start");
        destroyCaptureState(capture);
        return;
    }
    fillWithNoise(driver, channelCount, frames);
    int32_t half = 0;
    for (int k = 0; k < 4; ++k, half ^= 1) {
        driver.bufferSwitchTimeInfo(half);
        ring.drain();
    }

    const HeapCalls heapBefore = heapCallsSoFar();
    for (auto _ : state) {
        if (wholeCallback)
            driver.bufferSwitchTimeInfo(half);
        else
            processBuffer(half);
        half ^= 1;
        ring.drain();
    }
    const HeapCalls heapAfter = heapCallsSoFar();
    const RingStatistics s = ring.statistics();
    stopCapture(capture);
    destroyCaptureState(capture);

    if (s.dropped != 0 || s.delivered != static_cast<int64_t>(state.iterations()) + 3) {
        state.SkipWithError("not every buffer went through the ring");
        return;
    }
    reportBuffers(state, channelCount, frames, heapBefore, heapAfter);
}

// The conversion alone, the denominator of the driver's-thread ratios in this process: the
// production Int32 into 16-bit kernel from two halves of planar input, as the driver's, into
// one output buffer.
void BM_ConversionAlone(benchmark::State &state) {
    const int32_t channelCount = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    std::mt19937 random(11);
    std::vector<int32_t> input(static_cast<size_t>(channelCount) * frames * 2);
    for (int32_t &s : input)
        s = static_cast<int32_t>(random());
    std::vector<const int32_t *> halves[2];
    for (int32_t half = 0; half < 2; ++half)
        for (int32_t c = 0; c < channelCount; ++c)
            halves[half].push_back(input.data() + (static_cast<size_t>(half) * channelCount + c) * frames);
    std::vector<int16_t> out(static_cast<size_t>(channelCount) * frames);
    int32_t half = 0;
    for (auto _ : state) {
        convertInt32ToInt16Interleaved(halves[half].data(), out.data(), frames, channelCount);
        half ^= 1;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["channels"] = channelCount;
    state.counters["frames"] = frames;
}

void BM_DriverThreadBufferSwitch(benchmark::State &state) { measureRingPath<InProcessRing>(state, true); }
void BM_GatherConvertEnqueue(benchmark::State &state) { measureRingPath<InProcessRing>(state, false); }
// The same callback in the session host: into the subscriber's ring in shared memory.
void BM_DriverThreadBufferSwitchShared(benchmark::State &state) { measureRingPath<SharedBlockRing>(state, true); }

// The processors this process may run on (bench/run.sh gives it two).
int processorsAllowed() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
#endif
    return static_cast<int>(std::thread::hardware_concurrency());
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

    const int processors = processorsAllowed();
    using Clock = std::chrono::steady_clock;
    std::vector<double> latencies;
    latencies.reserve(kBuffers);
    int32_t half = 1;
    for (auto _ : state) {
        for (int k = 0; k < kBuffers; ++k, half ^= 1) {
            // A pause between buffers, as between a driver's callbacks: the delivery thread
            // has gone to sleep when the next buffer comes.
            std::this_thread::sleep_for(std::chrono::microseconds(150));
            const int64_t received = sink->ReceivedCount();
            const Clock::time_point switched = Clock::now();
            driver.bufferSwitchTimeInfo(half);
            // On two processors the wait spins, so that the delivery thread is measured
            // waking on its own processor rather than being handed this one.
            while (sink->ReceivedCount() == received)
                if (processors < 2)
                    std::this_thread::yield();
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - switched).count());
        }
    }
    filter->Stop();
    sink->Stop();
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();

    std::sort(latencies.begin(), latencies.end());
    state.counters["latency_median_us"] = latencies[latencies.size() / 2];
    state.counters["latency_p999_us"] = latencies[latencies.size() * 999 / 1000];
    state.counters["latency_max_us"] = latencies.back();
    state.counters["latency_buffers"] = static_cast<double>(latencies.size());
    state.counters["processors"] = processors;
    state.counters["channels"] = channelCount;
    state.counters["frames"] = frames;
}

} // namespace

BENCHMARK(BM_ConversionAlone)->Apply(addBufferShapes);
BENCHMARK(BM_WholeBufferSwitch)->Apply(addBufferShapes);
BENCHMARK(BM_DriverThreadBufferSwitch)->Apply(addBufferShapes);
BENCHMARK(BM_DriverThreadBufferSwitchShared)->Apply(addBufferShapes);
BENCHMARK(BM_GatherConvertEnqueue)->Apply(addBufferShapes);
BENCHMARK(BM_SwitchToReceiveLatency)
    ->ArgNames({"channels", "frames"})
    ->Args({2, 512})
    ->Args({8, 256})
    ->Args({32, 1024})
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
