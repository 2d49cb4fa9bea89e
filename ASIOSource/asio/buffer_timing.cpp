/*
 * Turns each buffer switch into a pair of frame position and system counter time and pushes it to
 * the session's feed, from which estimates are computed. begin has to come before a run's first
 * note, because it clears the choice of time source that note then makes once. The free functions
 * at the end find a session's timing, through a record or as the first session's, and forward to
 * it.
 */
#include "ASIOSource/asio/buffer_timing.h"

#include "ASIOSource/asio/buffer_switch.h"
#include "ASIOSource/asio/driver_session.h"

namespace {

// AsioTimeInfo.flags.
constexpr uint32_t kSystemTimeValid = 0x1;
constexpr uint32_t kSamplePositionValid = 0x2;

int64_t joinWords(const ASIOSamples &s)
{
    // Widened before the shift so that the high word is kept: hi 1 and lo 5 give 4294967301.
    return static_cast<int64_t>((static_cast<uint64_t>(s.hi) << 32) | s.lo);
}

bool hasTimes(const ASIOTime *params)
{
    const uint32_t both = kSystemTimeValid | kSamplePositionValid;
    return params != nullptr && (params->timeInfo.flags & both) == both;
}

BufferTiming *timingOf(const CaptureState *capture)
{
    // Loaded once, so the null test and the use see the same session even if the record joins
    // another meanwhile.
    DriverSession *session = capture != nullptr ? capture->timingSession.load() : nullptr;
    return session != nullptr ? &session->timing : nullptr;
}

}  // namespace

void BufferTiming::begin(const DriverInfo &info)
{
    m_source = Source::undecided;
    m_buffersSeen = 0;
    m_bufferFrames = info.preferredSize;
    m_lastPosition = 0;
    m_inputLatency.store(info.inputLatency > 0 ? info.inputLatency : 0);
    m_timeBase.reset();
    m_timeBase.calibrate();
    // The upper bound keeps the cast within int32_t; a rate outside it, or NaN, becomes 0, which
    // also avoids the division below.
    const int32_t rate =
        info.sampleRate > 0.0 && info.sampleRate < 2147483648.0 ? static_cast<int32_t>(info.sampleRate) : 0;
    const double streamUnitsPerFrame = rate > 0 && m_bufferFrames > 0
                                           ? static_cast<double>(frameDurationFor(m_bufferFrames, rate)) / m_bufferFrames
                                           : 0.0;
    m_feed.reset(info.sampleRate, streamUnitsPerFrame);
}

void BufferTiming::end()
{
    m_feed.end();
}

void BufferTiming::note(const ASIOTime *params)
{
    Source timedBy = m_source.load(std::memory_order_relaxed);
    if (timedBy == Source::undecided) {
        timedBy = hasTimes(params) ? Source::timeRecord : Source::switchInstant;
        m_source.store(timedBy, std::memory_order_relaxed);
    }
    if (timedBy == Source::timeRecord) {
        // Once records time the run, one lacking either time is skipped, and the last position
        // stands; switching to counted buffers would mix two position counts.
        if (!hasTimes(params))
            return;
        m_timeBase.observe();
        m_lastPosition = joinWords(params->timeInfo.samplePosition);
        // The position advances even while the time base is unknown; only the push waits.
        if (m_timeBase.known())
            m_feed.push(m_lastPosition, m_timeBase.toCounter(joinWords(params->timeInfo.systemTime)));
        return;
    }
    // Counted before the increment, so buffers of 512 frames start at 0, 512, 1024.
    m_lastPosition = m_buffersSeen * m_bufferFrames;
    m_feed.push(m_lastPosition, systemCounterTime());
    ++m_buffersSeen;
}

TimingEstimate captureTimingEstimate(const CaptureState *capture)
{
    BufferTiming *timing = timingOf(capture);
    return timing != nullptr ? timing->estimate() : TimingEstimate{};
}

TimingEstimate currentCaptureTimingEstimate(const CaptureState *capture)
{
    BufferTiming *timing = timingOf(capture);
    return timing != nullptr ? timing->currentEstimate() : TimingEstimate{};
}

bool captureTimedByRecords(const CaptureState *capture)
{
    BufferTiming *timing = timingOf(capture);
    return timing != nullptr && timing->timedByRecords();
}

int32_t captureInputLatency(const CaptureState *capture)
{
    BufferTiming *timing = timingOf(capture);
    return timing != nullptr ? timing->inputLatency() : 0;
}

TimingEstimate captureTimingEstimate()
{
    return sessionAt(0).timing.estimate();
}

TimingEstimate currentCaptureTimingEstimate()
{
    return sessionAt(0).timing.currentEstimate();
}

bool captureTimedByRecords()
{
    return sessionAt(0).timing.timedByRecords();
}

int32_t captureInputLatency()
{
    return sessionAt(0).timing.inputLatency();
}
