// The whole buffer switch, per buffer shape (channels x frames): the fake driver calls
// bufferSwitchTimeInfo, and the engine gathers the inputs, converts them, builds the frame and
// pushes it to the filter's pin, which takes a media sample from its allocator, copies the
// frame in and delivers it to a sink that returns at once. The filter is connected and
// running as in a graph; the benchmark's thread plays the driver's.
//
// Besides samples per nanosecond it reports the C heap calls per buffer on that path.
#include "ASIOSource/asio/capture_engine.h"
#include "ASIOSource/filter/live_source.h"
#include "bench/allocation_counter.h"
#include "bench/bench_shapes.h"
#include "bench/null_sink.h"
#include "tests/support/fake_asio_driver.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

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

CLiveSource *newLiveSource() {
    HRESULT hr = E_FAIL;
    CUnknown *object = CLiveSource::CreateInstance(nullptr, &hr);
    if (object == nullptr || FAILED(hr))
        return nullptr;
    object->NonDelegatingAddRef();
    return static_cast<CLiveSource *>(object);
}

void BM_WholeBufferSwitch(benchmark::State &state) {
    const int32_t channelCount = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    FakeAsioDriver &driver = benchmarkDriver();
    FakeAsioScript &script = driver.script();
    script.inputChannels = channelCount;
    script.outputChannels = 2;
    script.minSize = 1;
    script.maxSize = 8192;
    script.preferredSize = frames;
    script.sampleRate = 48000.0;
    script.acceptedRates = {48000.0};
    script.driverThread = false;

    Reference<CLiveSource> filter(newLiveSource());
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

    std::mt19937 random(11);
    std::vector<int32_t> noise(static_cast<size_t>(frames));
    for (int32_t half = 0; half < 2; ++half) {
        for (int32_t c = 0; c < channelCount; ++c) {
            for (int32_t &s : noise)
                s = static_cast<int32_t>(random());
            driver.fillInput(c, half, noise);
        }
    }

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
    const double buffers = static_cast<double>(state.iterations());
    state.counters["samples_per_ns"] =
        benchmark::Counter(static_cast<double>(channelCount) * frames * buffers * 1e-9, benchmark::Counter::kIsRate);
    state.counters["allocations_per_buffer"] = static_cast<double>(heapAfter.allocations - heapBefore.allocations) / buffers;
    state.counters["frees_per_buffer"] = static_cast<double>(heapAfter.releases - heapBefore.releases) / buffers;
    state.counters["channels"] = channelCount;
    state.counters["frames"] = frames;
}

} // namespace

BENCHMARK(BM_WholeBufferSwitch)->Apply(addBufferShapes);

BENCHMARK_MAIN();
