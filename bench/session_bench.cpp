// The driver's thread of one session with several subscribers: a 32-input driver whose
// buffer switch converts into one subscriber of all 32 channels, or into 2, 4 or 8
// subscribers of 16, 8 or 4 channels each, every one with a ring of its own. The whole
// callback is timed (latch, output silencing, timing, and per subscriber gather, conversion
// into its slot and publication); the benchmark's thread plays the driver's and takes each
// slot off each ring after the switch, as the delivery threads would.
//
// The figure that matters is the ratio of four subscribers of 8 channels to one of 32, which
// bench/run.sh prints: sharing the driver costs the driver's thread at most 1.2 times the
// conversion of the same channels into one subscriber.
#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/asio/buffer_ring.h"
#include "bench/allocation_counter.h"
#include "bench/benchmark_driver.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/stack_buffer_sink.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const char kDriverName[] = "Session Benchmark";
constexpr int32_t kInputs = 32;

FakeAsioDriver &benchmarkDriver()
{
    static FakeAsioDriver driver(kDriverName);
    return driver;
}

class UnusedSink : public StackBufferSink {
public:
    HRESULT STDMETHODCALLTYPE PushFrame(AudioFrame *) override { return E_UNEXPECTED; }
};

struct Subscriber {
    UnusedSink sink;
    BufferRing ring;
    CaptureState *record = createCaptureState();
    ~Subscriber() { destroyCaptureState(record); }
    void take()
    {
        if (!ring.empty()) {
            ring.take();
            ring.finish(true);
        }
    }
};

void BM_SessionSubscribers(benchmark::State &state)
{
    const int32_t subscribers = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    const int32_t channels = kInputs / subscribers;
    FakeAsioDriver &driver = benchmarkDriver();
    scriptBenchmarkShape(driver.script(), kInputs, frames);
    if (!ensureDriverList()) {
        state.SkipWithError("no driver list");
        return;
    }
    std::vector<std::unique_ptr<Subscriber>> subscribed;
    for (int32_t s = 0; s < subscribers; ++s) {
        auto subscriber = std::make_unique<Subscriber>();
        subscriber->ring.configure(channels * 2, 48000, 2000);
        subscriber->record->sink = &subscriber->sink;
        subscriber->record->ring = &subscriber->ring;
        subscriber->record->request = CaptureRequest{48000.0, s * channels, channels, OutputSampleFormat::int16};
        if (startCapture(subscriber->record, kDriverName) != CaptureError::none) {
            state.SkipWithError("a subscriber did not join");
            return;
        }
        subscribed.push_back(std::move(subscriber));
    }
    fillWithNoise(driver, kInputs, frames);
    int32_t half = 0;
    for (int k = 0; k < 4; ++k, half ^= 1) {
        driver.bufferSwitchTimeInfo(half);
        for (auto &subscriber : subscribed)
            subscriber->take();
    }

    const HeapCalls heapBefore = heapCallsSoFar();
    for (auto _ : state) {
        driver.bufferSwitchTimeInfo(half);
        half ^= 1;
        for (auto &subscriber : subscribed)
            subscriber->take();
    }
    const HeapCalls heapAfter = heapCallsSoFar();
    for (auto &subscriber : subscribed) {
        const BufferRing::Statistics s = subscriber->ring.statistics();
        if (s.dropped != 0 || s.delivered != static_cast<int64_t>(state.iterations()) + 3) {
            state.SkipWithError("not every buffer went through every ring");
            return;
        }
    }
    subscribed.clear();
    const double buffers = static_cast<double>(state.iterations());
    state.counters["allocations_per_buffer"] = static_cast<double>(heapAfter.allocations - heapBefore.allocations) / buffers;
    state.counters["subscribers"] = subscribers;
    state.counters["frames"] = frames;
}

void addShapes(benchmark::internal::Benchmark *bench)
{
    bench->ArgNames({"subscribers", "frames"});
    bench->Repetitions(7);
    bench->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
    for (int64_t frames : {64, 256, 1024})
        for (int64_t subscribers : {1, 2, 4, 8})
            bench->Args({subscribers, frames});
}

BENCHMARK(BM_SessionSubscribers)->Apply(addShapes);

}  // namespace

BENCHMARK_MAIN();
