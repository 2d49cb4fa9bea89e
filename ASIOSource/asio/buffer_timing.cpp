#include "ASIOSource/asio/buffer_timing.h"

#include "ASIOSource/asio/buffer_switch.h"
#include "baseclasses/reference_clock.h"

#include <atomic>

namespace {

// AsioTimeInfo.flags.
constexpr uint32_t kSystemTimeValid = 0x1;
constexpr uint32_t kSamplePositionValid = 0x2;

enum class TimingSource { undecided, timeRecord, switchInstant };

TimingFeed timing;
DriverTimeBase timeBase;
std::atomic<TimingSource> source{TimingSource::undecided};
int64_t buffersSeen = 0;
int32_t bufferFrames = 0;
int64_t lastPosition = 0;
std::atomic<int32_t> inputLatency{0};

int64_t joinWords(const ASIOSamples &s)
{
    return static_cast<int64_t>((static_cast<uint64_t>(s.hi) << 32) | s.lo);
}

bool hasTimes(const ASIOTime *params)
{
    const uint32_t both = kSystemTimeValid | kSamplePositionValid;
    return params != nullptr && (params->timeInfo.flags & both) == both;
}

}  // namespace

void beginBufferTiming(const DriverInfo &info)
{
    source = TimingSource::undecided;
    buffersSeen = 0;
    bufferFrames = info.preferredSize;
    lastPosition = 0;
    inputLatency.store(info.inputLatency > 0 ? info.inputLatency : 0);
    timeBase.reset();
    timeBase.calibrate();
    const int32_t rate = info.sampleRate > 0.0 && info.sampleRate < 2147483648.0 ? static_cast<int32_t>(info.sampleRate) : 0;
    const double streamUnitsPerFrame =
        rate > 0 && bufferFrames > 0 ? static_cast<double>(frameDurationFor(bufferFrames, rate)) / bufferFrames : 0.0;
    timing.reset(info.sampleRate, streamUnitsPerFrame);
}

void endBufferTiming()
{
    timing.end();
}

void noteBufferTiming(const ASIOTime *params)
{
    TimingSource timedBy = source.load(std::memory_order_relaxed);
    if (timedBy == TimingSource::undecided) {
        timedBy = hasTimes(params) ? TimingSource::timeRecord : TimingSource::switchInstant;
        source.store(timedBy, std::memory_order_relaxed);
    }
    if (timedBy == TimingSource::timeRecord) {
        if (!hasTimes(params))
            return;
        timeBase.observe();
        lastPosition = joinWords(params->timeInfo.samplePosition);
        if (timeBase.known())
            timing.push(lastPosition, timeBase.toCounter(joinWords(params->timeInfo.systemTime)));
        return;
    }
    lastPosition = buffersSeen * bufferFrames;
    timing.push(lastPosition, systemCounterTime());
    ++buffersSeen;
}

int64_t bufferTimingPosition()
{
    return lastPosition;
}

uint64_t bufferTimingEpoch()
{
    return timing.epoch();
}

bool captureTimedByRecords()
{
    return source.load(std::memory_order_relaxed) == TimingSource::timeRecord;
}

int32_t captureInputLatency()
{
    return inputLatency.load();
}

TimingEstimate captureTimingEstimate()
{
    return timing.estimate();
}

TimingEstimate currentCaptureTimingEstimate()
{
    return timing.estimate(true);
}
