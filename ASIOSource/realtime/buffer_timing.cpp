#include "ASIOSource/realtime/buffer_timing.h"

#include "ASIOSource/realtime/buffer_switch.h"

#include <cmath>

namespace {

bool hasTimes(const ASIOTime *params)
{
    const uint32_t both = kSystemTimeValid | kSamplePositionValid;
    return params != nullptr && (params->timeInfo.flags & both) == both;
}

// Until then the detector's floor follows every buffer: a driver's first callbacks may come in
// a burst, which says nothing of its pace.
constexpr int64_t kDetectorWarmUpBuffers = 3;
// Callback jitter and the millisecond steps of a driver's system time, on top of half a period,
// before a buffer counts as ahead of its position.
constexpr double kLossJitterNanoseconds = 2e6;
// How fast the floor rises per buffer, in periods: a driver clock up to 1000 ppm slow.
constexpr double kFloorRisePerBuffer = 1e-3;

}  // namespace

void UncountedLossDetector::reset(double sampleRate, int32_t bufferFrames)
{
    const bool usable = sampleRate > 0.0 && bufferFrames > 0;
    m_nanosecondsPerFrame = usable ? 1e9 / sampleRate : 0.0;
    m_periodNanoseconds = usable ? m_nanosecondsPerFrame * bufferFrames : 0.0;
    m_buffers = 0;
    m_lastPosition = 0;
    m_floor = 0.0;
    m_pending = 0;
    m_pendingExcess = 0.0;
}

int64_t UncountedLossDetector::note(int64_t position, int64_t systemTimeNs)
{
    if (!(m_periodNanoseconds > 0.0))
        return 0;
    if (m_buffers > 0 && position < m_lastPosition)
        m_buffers = 0;  // the driver's count began again
    m_lastPosition = position;
    const double offset = static_cast<double>(systemTimeNs) - static_cast<double>(position) * m_nanosecondsPerFrame;
    if (m_buffers++ < kDetectorWarmUpBuffers) {
        m_floor = offset;
        m_pending = 0;
        return 0;
    }
    double excess = offset - m_floor;
    int64_t ahead = excess > m_periodNanoseconds / 2 + kLossJitterNanoseconds
                        ? static_cast<int64_t>(std::llround(excess / m_periodNanoseconds))
                        : 0;
    // A late callback that the driver's next ones catch up on runs ahead by a period less at
    // each of them; a skip stays ahead by the same time, give or take the jitter.
    int64_t lost = 0;
    if (m_pending > 0 && ahead > 0 && excess >= m_pendingExcess - kLossJitterNanoseconds) {
        lost = m_pending < ahead ? m_pending : ahead;
        m_floor += static_cast<double>(lost) * m_periodNanoseconds;
        excess -= static_cast<double>(lost) * m_periodNanoseconds;
        ahead -= lost;
    }
    m_pendingExcess = excess;
    m_pending = ahead;
    if (excess < 0.0)
        m_floor += excess;
    else
        m_floor += std::fmin(excess, kFloorRisePerBuffer * m_periodNanoseconds);
    return lost;
}

void BufferTiming::begin(const DriverInfo &info)
{
    m_source = Source::undecided;
    m_buffersSeen = 0;
    m_bufferFrames = info.preferredSize;
    m_lastPosition = 0;
    m_uncountedLoss = 0;
    m_lossDetector.reset(info.sampleRate, m_bufferFrames);
    m_inputLatency.store(info.inputLatency > 0 ? info.inputLatency : 0);
    m_timeBase.reset();
    m_timeBase.calibrate();
    const int32_t rate =
        info.sampleRate > 0.0 && info.sampleRate < 2147483648.0 ? static_cast<int32_t>(info.sampleRate) : 0;
    const double streamUnitsPerFrame = rate > 0 && m_bufferFrames > 0
                                           ? static_cast<double>(frameDurationFor(m_bufferFrames, rate)) / m_bufferFrames
                                           : 0.0;
    m_runRate = info.sampleRate;
    m_streamUnitsPerFrame = streamUnitsPerFrame;
    m_feed.reset(info.sampleRate, streamUnitsPerFrame, m_bufferFrames);
}

void BufferTiming::end()
{
    m_feed.end();
}

void BufferTiming::pushPair(int64_t time)
{
    m_feed.push(m_lastPosition, time);
    m_pairTime = time;
    m_pairPushed = true;
}

void BufferTiming::note(const ASIOTime *params)
{
    m_pairPushed = false;
    Source timedBy = m_source.load(std::memory_order_relaxed);
    if (timedBy == Source::undecided) {
        timedBy = hasTimes(params) ? Source::timeRecord : Source::switchInstant;
        m_source.store(timedBy, std::memory_order_relaxed);
    }
    if (timedBy == Source::timeRecord) {
        m_uncountedLoss = 0;
        if (!hasTimes(params))
            return;
        m_timeBase.observe();
        m_lastPosition = asioSamplesValue(params->timeInfo.samplePosition);
        const int64_t systemTime = asioSamplesValue(params->timeInfo.systemTime);
        m_uncountedLoss = m_lossDetector.note(m_lastPosition, systemTime);
        if (m_timeBase.known())
            pushPair(m_timeBase.toCounter(systemTime));
        return;
    }
    m_lastPosition = m_buffersSeen * m_bufferFrames;
    pushPair(systemCounterTime());
    ++m_buffersSeen;
}
