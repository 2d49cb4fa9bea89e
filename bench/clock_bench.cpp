// The clock's costs:
//   - on the driver's thread, once per buffer: the timing feed of a buffer switch, with an
//     ASIOTime record (its time base reading two clocks and the timer) and without one (the
//     switch instant), and the delay-locked loop's update alone;
//   - GetTime of the filter's clock while a run streams: on a fixed estimate (the clock's own
//     arithmetic), on a run's timing feed with no new pair (what nearly every call finds), and
//     on a feed that a driver thread pushes a pair into once per 512-frame buffer; and GetTime
//     of the plain system clock, measured in the same process.
#include "ASIOSource/realtime/buffer_timing.h"
#include "ASIOSource/filter/driver_clock.h"
#include "baseclasses/reference_clock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

DriverInfo benchInfo()
{
    DriverInfo info{};
    info.sampleRate = 48000.0;
    info.preferredSize = 512;
    info.inputLatency = 512;
    return info;
}

ASIOSamples split(int64_t value)
{
    const uint64_t v = static_cast<uint64_t>(value);
    return ASIOSamples{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

void BM_TimingFeedWithTimeRecord(benchmark::State &state)
{
    BufferTiming timing;
    timing.begin(benchInfo());
    ASIOTime time{};
    time.timeInfo.flags = 0x1 | 0x2;
    int64_t position = 0;
    const int64_t origin = static_cast<int64_t>(timeGetTime()) * 1000000;
    for (auto _ : state) {
        time.timeInfo.samplePosition = split(position);
        time.timeInfo.systemTime = split(origin + position * 20833 / 1000 * 1000);
        timing.note(&time);
        position += 512;
    }
    timing.end();
}
BENCHMARK(BM_TimingFeedWithTimeRecord);

void BM_TimingFeedAtTheSwitchInstant(benchmark::State &state)
{
    BufferTiming timing;
    timing.begin(benchInfo());
    for (auto _ : state)
        timing.note(nullptr);
    timing.end();
}
BENCHMARK(BM_TimingFeedAtTheSwitchInstant);

void BM_DelayLockedLoopUpdate(benchmark::State &state)
{
    DriverTiming timing;
    timing.reset(48000.0, 106666.0 / 512);
    int64_t position = 0;
    for (auto _ : state) {
        timing.update(position, position * 208 + (position & 1023));
        position += 512;
    }
}
BENCHMARK(BM_DelayLockedLoopUpdate);

TimingEstimate streamingEstimate()
{
    TimingEstimate e{};
    e.valid = true;
    e.live = true;
    e.anchorTime = static_cast<double>(systemCounterTime());
    e.unitsPerFrame = 1e7 / 48048.0;
    e.line = 1;
    e.streamUnitsPerFrame = 106666.0 / 512;
    return e;
}
TimingEstimate fixedEstimate = streamingEstimate();
TimingEstimate readFixed() { return fixedEstimate; }

void BM_FilterClockGetTimeOnAFixedEstimate(benchmark::State &state)
{
    DriverClockSource source(&readFixed);
    CBaseReferenceClock clock("bench clock", nullptr, &source);
    REFERENCE_TIME time = 0;
    for (auto _ : state) {
        clock.GetTime(&time);
        benchmark::DoNotOptimize(time);
    }
}
BENCHMARK(BM_FilterClockGetTimeOnAFixedEstimate)->ThreadRange(1, 2);

// A run's timing as the capture engine keeps it: the feed of a BufferTiming with a second of
// pairs in it, read as GetTime reads it.
TimingFeed runFeed;
TimingEstimate readRunFeed() { return runFeed.estimate(); }
TimingEstimate readRunFeedCurrent() { return runFeed.estimate(true); }

void fillRunFeed()
{
    runFeed.reset(48000.0, 106666.0 / 512, 512);
    const int64_t origin = systemCounterTime();
    for (int64_t n = 0; n < 94; ++n)
        runFeed.push(n * 512, origin - (94 - n) * 106667);
}

const bool runFeedFilled = (fillRunFeed(), true);

// The filter's clock on the run's feed, read in every round.
void getTimeRounds(benchmark::State &state)
{
    DriverClockSource source(&readRunFeed, &readRunFeedCurrent);
    CBaseReferenceClock clock("bench clock", nullptr, &source);
    REFERENCE_TIME time = 0;
    for (auto _ : state) {
        clock.GetTime(&time);
        benchmark::DoNotOptimize(time);
    }
}

void BM_FilterClockGetTime(benchmark::State &state)
{
    benchmark::DoNotOptimize(runFeedFilled);
    getTimeRounds(state);
}
BENCHMARK(BM_FilterClockGetTime)->ThreadRange(1, 2);

// The same while a driver's thread pushes a pair every 10.7 ms, as a 512-frame buffer at
// 48 kHz does: the reader that comes first after a pair drains it.
void BM_FilterClockGetTimeWhileTheDriverPushes(benchmark::State &state)
{
    fillRunFeed();
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        int64_t n = 94;
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(10667));
            runFeed.push(n++ * 512, systemCounterTime());
        }
    });
    getTimeRounds(state);
    stop = true;
    driver.join();
}
BENCHMARK(BM_FilterClockGetTimeWhileTheDriverPushes)->MinTime(0.5);

void BM_SystemClockGetTime(benchmark::State &state)
{
    CBaseReferenceClock clock("bench clock", nullptr, nullptr);
    REFERENCE_TIME time = 0;
    for (auto _ : state) {
        clock.GetTime(&time);
        benchmark::DoNotOptimize(time);
    }
}
BENCHMARK(BM_SystemClockGetTime);

}  // namespace

BENCHMARK_MAIN();
