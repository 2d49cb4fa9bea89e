// The session host against the filter's own process, side by side in one program: the same
// engine and buffer switch, with the subscriber's ring either the in-process BufferRing or the
// host's ring in a shared block (SharedBlockRing: the SharedRingProducer behind a CaptureRing,
// as the host's SharedCaptureRing forwards to it). Two fake drivers run one session each, one
// subscriber per session, so that both contenders run at once and in the same rounds.
//
// BM_HostDriverThread: the driver's thread per buffer, the whole callback
//   (bufferSwitchTimeInfo with a valid sample position: latch, output silencing, timing,
//   gather, conversion into the slot, publication, and for the shared ring the timing pair
//   written into the block). A round times one batch of 8 buffer switches of each contender,
//   in an order that turns from round to round; the consumer empties the ring between
//   batches, outside the timed part, so only the driver's thread is timed. Hot: the slots
//   are those the consumer freed last, warm in the caches. Cold: those slots and the
//   driver's halves are flushed from the caches before each batch, as the other benchmarks'
//   cold buffers come from memory. Swept: 64 MiB (more than the 32 MiB last-level cache) are
//   written before each batch, as other work between two callbacks evicts the engine's and
//   the ring's own state as well. Each figure is the fastest batch (other work only ever
//   slows one down), and the median batch beside it.
// BM_HostSwitchToReader: the time from the start of a buffer switch until the reader has taken
//   the buffer, one buffer at a time with a pause of 150 us between them (the reader has gone
//   to sleep when the next comes), 100,000 buffers of each contender, taken in turns: the
//   in-process reader is a thread waiting on the BufferRing's WakeSignal, the host's reader a
//   forked process waiting on the shared ring's futex (SharedRingConsumer), both in the loop
//   of the filter's delivery thread. With two processors allowed, the driver's thread runs on
//   the first and the readers on the second, and the driver's thread spins for the answer, so
//   that the reader is measured waking on its own processor.
#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/shared_ring/shared_ring_consumer.h"
#include "bench/allocation_counter.h"
#include "bench/benchmark_driver.h"
#include "bench/bench_rings.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/stack_buffer_sink.h"

#include <benchmark/benchmark.h>

#include <immintrin.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kBatch = 8;
constexpr int kRounds = 200;
constexpr int kLatencyBuffers = 100000;
constexpr size_t kSweepBytes = size_t{64} << 20;

using Clock = std::chrono::steady_clock;

const char kInProcessDriver[] = "Host Bench In-Process";
const char kSharedDriver[] = "Host Bench Shared";

// Both drivers exist before the engine first reads the driver list.
struct Drivers {
    FakeAsioDriver inProcess{kInProcessDriver};
    FakeAsioDriver shared{kSharedDriver};
    // Both of `channels` inputs and buffers of `frames`; false without a driver list.
    bool shape(int32_t channels, int32_t frames)
    {
        scriptBenchmarkShape(inProcess.script(), channels, frames);
        scriptBenchmarkShape(shared.script(), channels, frames);
        return ensureDriverList();
    }
};
Drivers &drivers()
{
    static Drivers d;
    return d;
}

class UnusedSink : public StackBufferSink {
public:
    HRESULT STDMETHODCALLTYPE PushFrame(AudioFrame *) override { return E_UNEXPECTED; }
};

// One subscriber of all the driver's inputs, 16-bit, on `ring`.
struct Subscription {
    UnusedSink sink;
    CaptureState *record = createCaptureState();
    Subscription(CaptureRing *ring, int32_t channels, const char *driver)
    {
        record->sink = &sink;
        record->ring = ring;
        record->request = CaptureRequest{double(kBenchRingRate), 0, channels, OutputSampleFormat::int16};
        started = startCapture(record, driver) == CaptureError::none;
    }
    ~Subscription()
    {
        stopCapture(record);
        destroyCaptureState(record);
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    bool started = false;
};

// A driver that calls back with valid sample positions, as real ones do.
struct Switcher {
    FakeAsioDriver &driver;
    int32_t frames;
    int32_t half = 0;
    int64_t position = 0;
    void next()
    {
        driver.bufferSwitchTimeInfoAt(half, position);
        half ^= 1;
        position += frames;
    }
};

// Hot: the slots the reader freed last, in the caches. Cold: those slots and the driver's
// halves flushed from every cache before each batch, as the other benchmarks' cold buffers.
// Swept: every cache overwritten before each batch, the engine's and the ring's own state too.
enum class Temperature : int64_t { hot, cold, swept };

// Flushes the lines of [data, data + bytes) from every level of the caches.
void evict(const void *data, size_t bytes)
{
    const uint8_t *begin = static_cast<const uint8_t *>(data);
    for (size_t at = 0; data != nullptr && at < bytes; at += 64)
        _mm_clflush(begin + at);
}
void evicted() { _mm_mfence(); }

double nanoseconds(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_HostDriverThread(benchmark::State &state)
{
    const int32_t channels = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    const Temperature temperature = static_cast<Temperature>(state.range(2));
    Drivers &d = drivers();
    if (!d.shape(channels, frames)) {
        state.SkipWithError("no driver list");
        return;
    }
    InProcessRing inProcess(channels);
    SharedRing shared(channels);
    Subscription inProcessRecord(inProcess.capture(), channels, kInProcessDriver);
    Subscription sharedRecord(shared.capture(), channels, kSharedDriver);
    if (!inProcessRecord.started || !sharedRecord.started || !inProcess.ready() || !shared.ready()) {
        state.SkipWithError("capture did not start");
        return;
    }
    fillWithNoise(d.inProcess, channels, frames);
    fillWithNoise(d.shared, channels, frames);
    Switcher switchers[2] = {{d.inProcess, frames}, {d.shared, frames}};
    // The slots each side's next batch fills: those its reader freed last.
    std::vector<const uint8_t *> nextSlots[2];
    const auto takeAll = [&](int side) {
        nextSlots[side].clear();
        while (const uint8_t *slot = side == 0 ? inProcess.takeFront() : shared.takeFront())
            nextSlots[side].push_back(slot);
    };
    // The first buffer only fixes the duration; the next ones warm the paths.
    for (int k = 0; k < 4; ++k) {
        switchers[0].next();
        switchers[1].next();
    }
    takeAll(0);
    takeAll(1);
    std::vector<uint8_t> sweep(temperature == Temperature::swept ? kSweepBytes : 0);
    std::vector<double> batches[2];
    int64_t heapCalls = 0;
    const size_t bufferBytes = size_t(channels) * frames * 2;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const int side = (round + turn) % 2;
                if (temperature == Temperature::cold) {
                    for (const uint8_t *slot : nextSlots[side])
                        evict(slot, bufferBytes);
                    for (int32_t c = 0; c < channels; ++c)
                        for (int32_t half = 0; half < 2; ++half)
                            evict(switchers[side].driver.input(c, half), size_t(frames) * 4);
                    evicted();
                } else if (temperature == Temperature::swept) {
                    std::memset(sweep.data(), round + turn, sweep.size());
                }
                const HeapCalls before = heapCallsSoFar();
                const Clock::time_point start = Clock::now();
                for (int k = 0; k < kBatch; ++k)
                    switchers[side].next();
                const Clock::time_point end = Clock::now();
                const HeapCalls after = heapCallsSoFar();
                heapCalls += after.allocations - before.allocations + after.releases - before.releases;
                batches[side].push_back(nanoseconds(end - start) / kBatch);
                takeAll(side);
            }
        }
    }
    benchmark::DoNotOptimize(sweep.data());

    // What the buffers became: every one through its ring, and the last of each the same bytes.
    switchers[0].next();
    switchers[1].next();
    const uint8_t *a = inProcess.frontBytes();
    const uint8_t *b = shared.frontBytes();
    const bool same = a != nullptr && b != nullptr && std::memcmp(a, b, bufferBytes) == 0;
    inProcess.drain();
    shared.drain();
    const int64_t buffers = 3 + int64_t{kRounds} * kBatch + 1;
    const RingStatistics s[2] = {inProcess.statistics(), shared.statistics()};
    if (!same || s[0].dropped != 0 || s[1].dropped != 0 || s[0].delivered != buffers || s[1].delivered != buffers) {
        state.SkipWithError("the rings did not carry the same buffers, each one");
        return;
    }
    const double bestIn = *std::min_element(batches[0].begin(), batches[0].end());
    const double bestShared = *std::min_element(batches[1].begin(), batches[1].end());
    state.counters["ns_in_process"] = bestIn;
    state.counters["ns_shared"] = bestShared;
    state.counters["ratio_best"] = bestShared / bestIn;
    state.counters["ns_in_process_median"] = median(batches[0]);
    state.counters["ns_shared_median"] = median(batches[1]);
    state.counters["ratio_median"] = median(batches[1]) / median(batches[0]);
    state.counters["heap_calls_per_buffer"] = static_cast<double>(heapCalls) / (2.0 * kRounds * kBatch);
    state.counters["channels"] = channels;
    state.counters["frames"] = frames;
    state.counters["temperature"] = static_cast<double>(temperature);
}

// The processors this process may run on, in order.
std::vector<int> allowedProcessors()
{
    std::vector<int> list;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                list.push_back(cpu);
    return list;
}

void pinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Gives the calling thread back the processors it had, so that the next run finds them all.
struct AffinityKept {
    cpu_set_t set;
    bool kept = sched_getaffinity(0, sizeof set, &set) == 0;
    ~AffinityKept()
    {
        if (kept)
            sched_setaffinity(0, sizeof set, &set);
    }
};

// What the readers answer with, in a page both processes map: each side's count of buffers
// taken, and the word that ends the host's reader.
struct Answers {
    alignas(64) std::atomic<int64_t> taken[2];
    alignas(64) std::atomic<uint32_t> stop;
};

// The loop of the filter's delivery thread over the host's ring, in the forked reader.
[[noreturn]] void readSharedRing(SharedBlockRing &ring, Answers &answers, int cpu)
{
    if (cpu >= 0)
        pinTo(cpu);
    SharedRingConsumer consumer;
    if (!consumer.attach(ring.block.get(), ring.bytes, ""))
        _exit(2);
    while (answers.stop.load(std::memory_order_acquire) == 0) {
        if (consumer.empty()) {
            consumer.waitForData(100);
            continue;
        }
        consumer.take();
        consumer.finish(true);
        answers.taken[1].fetch_add(1, std::memory_order_release);
    }
    _exit(consumer.faulty() ? 3 : 0);
}

void BM_HostSwitchToReader(benchmark::State &state)
{
    const int32_t channels = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    Drivers &d = drivers();
    if (!d.shape(channels, frames)) {
        state.SkipWithError("no driver list");
        return;
    }
    void *page = mmap(nullptr, sizeof(Answers), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        state.SkipWithError("no shared page");
        return;
    }
    Answers &answers = *new (page) Answers{};
    InProcessRing inProcess(channels);
    SharedBlockRing sharedRing(channels, OutputSampleFormat::int16, kBenchRingRate, kBenchRingMilliseconds);
    Subscription inProcessRecord(inProcess.capture(), channels, kInProcessDriver);
    Subscription sharedRecord(&sharedRing, channels, kSharedDriver);
    if (!inProcessRecord.started || !sharedRecord.started || !inProcess.ready() || sharedRing.block.get() == nullptr) {
        state.SkipWithError("capture did not start");
        munmap(page, sizeof(Answers));
        return;
    }
    fillWithNoise(d.inProcess, channels, frames);
    fillWithNoise(d.shared, channels, frames);

    AffinityKept affinity;
    const std::vector<int> cpus = allowedProcessors();
    const int readerCpu = cpus.size() >= 2 ? cpus[1] : -1;
    const pid_t reader = fork();
    if (reader == 0)
        readSharedRing(sharedRing, answers, readerCpu);
    std::atomic<bool> stopping{false};
    std::thread inProcessReader([&] {
        if (readerCpu >= 0)
            pinTo(readerCpu);
        BufferRing &ring = inProcess.ring;
        while (!stopping.load(std::memory_order_acquire)) {
            if (ring.empty()) {
                ring.waitForData();
                continue;
            }
            {
                std::lock_guard<std::mutex> reading(ring.readMutex());
                ring.take();
            }
            ring.finish(true);
            answers.taken[0].fetch_add(1, std::memory_order_release);
        }
    });
    if (cpus.size() >= 2)
        pinTo(cpus[0]);

    Switcher switchers[2] = {{d.inProcess, frames}, {d.shared, frames}};
    switchers[0].next();  // only fixes the duration
    switchers[1].next();
    std::vector<double> latencies[2];
    latencies[0].reserve(kLatencyBuffers);
    latencies[1].reserve(kLatencyBuffers);
    bool answered = reader > 0;
    for (auto _ : state) {
        for (int k = 0; k < kLatencyBuffers && answered; ++k) {
            for (int turn = 0; turn < 2 && answered; ++turn) {
                const int side = (k + turn) % 2;
                std::this_thread::sleep_for(std::chrono::microseconds(150));
                const int64_t before = answers.taken[side].load(std::memory_order_acquire);
                const Clock::time_point start = Clock::now();
                switchers[side].next();
                // A reader that never answers ends the run rather than hanging it.
                const Clock::time_point giveUp = start + std::chrono::seconds(5);
                while (answers.taken[side].load(std::memory_order_acquire) == before) {
                    if (cpus.size() < 2)
                        std::this_thread::yield();
                    if (Clock::now() > giveUp) {
                        answered = false;
                        break;
                    }
                }
                latencies[side].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        }
    }
    stopping.store(true, std::memory_order_release);
    inProcess.ring.wake();
    inProcessReader.join();
    answers.stop.store(1, std::memory_order_release);
    sharedRing.producer.close();
    int status = -1;
    if (reader > 0)
        waitpid(reader, &status, 0);
    const RingStatistics s[2] = {inProcess.statistics(), sharedRing.producer.statistics()};
    const int64_t buffers = int64_t{kLatencyBuffers};
    const bool exact = answered && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !sharedRing.producer.faulty() &&
                       s[0].dropped == 0 && s[1].dropped == 0 && s[0].delivered == buffers && s[1].delivered == buffers;
    munmap(page, sizeof(Answers));
    if (!exact) {
        state.SkipWithError("a reader did not take every buffer");
        return;
    }
    const char *names[2] = {"in_process", "host"};
    for (int side = 0; side < 2; ++side) {
        std::vector<double> &l = latencies[side];
        std::sort(l.begin(), l.end());
        state.counters[std::string("median_us_") + names[side]] = l[l.size() / 2];
        state.counters[std::string("p999_us_") + names[side]] = l[l.size() * 999 / 1000];
        state.counters[std::string("max_us_") + names[side]] = l.back();
    }
    state.counters["buffers"] = static_cast<double>(buffers);
    state.counters["processors"] = static_cast<double>(cpus.size());
    state.counters["channels"] = channels;
    state.counters["frames"] = frames;
}

}  // namespace

BENCHMARK(BM_HostDriverThread)
    ->ArgNames({"channels", "frames", "temperature"})
    ->ArgsProduct({{2}, {64, 512}, {0, 1, 2}})
    ->ArgsProduct({{8}, {256}, {0, 1, 2}})
    ->ArgsProduct({{32}, {256, 1024}, {0, 1, 2}})
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_HostSwitchToReader)
    ->ArgNames({"channels", "frames"})
    ->Args({2, 512})
    ->Args({8, 256})
    ->Args({32, 256})
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
