// The clock's costs:
//   - on the driver's thread, once per buffer: the timing feed of a buffer switch, with an
//     ASIOTime record (its time base reading two clocks and the timer) and without one (the
//     switch instant), and the delay-locked loop's update alone;
//   - GetTime of the filter's clock while a run streams (a SeqLock read of the segment and of
//     the driver's timing, the counter, a compare-and-swap), and of the plain system clock.
#include "ASIOSource/asio/buffer_timing.h"
#include "ASIOSource/filter/driver_clock.h"
#include "baseclasses/reference_clock.h"

#include <benchmark/benchmark.h>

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
    beginBufferTiming(benchInfo());
    ASIOTime time{};
    time.timeInfo.flags = 0x1 | 0x2;
    int64_t position = 0;
    const int64_t origin = static_cast<int64_t>(timeGetTime()) * 1000000;
    for (auto _ : state) {
        time.timeInfo.samplePosition = split(position);
        time.timeInfo.systemTime = split(origin + position * 20833 / 1000 * 1000);
        noteBufferTiming(&time);
        position += 512;
    }
    endBufferTiming();
}
BENCHMARK(BM_TimingFeedWithTimeRecord);

void BM_TimingFeedAtTheSwitchInstant(benchmark::State &state)
{
    beginBufferTiming(benchInfo());
    for (auto _ : state)
        noteBufferTiming(nullptr);
    endBufferTiming();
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

void BM_FilterClockGetTime(benchmark::State &state)
{
    DriverClockSource source(&readFixed);
    CBaseReferenceClock clock("bench clock", nullptr, &source);
    REFERENCE_TIME time = 0;
    for (auto _ : state) {
        clock.GetTime(&time);
        benchmark::DoNotOptimize(time);
    }
}
BENCHMARK(BM_FilterClockGetTime)->ThreadRange(1, 2);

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
