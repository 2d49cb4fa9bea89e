#include "ASIOSource/asio/driver_timing.h"

#include "baseclasses/reference_clock.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kUnitsPerSecond = 1e7;
// Loop bandwidth: kStartBandwidth at the first pair, halved after kNarrowingSeconds and
// narrowing further as 1/(1 + t/kNarrowingSeconds), down to kFinalBandwidth.
constexpr double kStartBandwidth = 2.0;
constexpr double kNarrowingSeconds = 0.2;
constexpr double kFinalBandwidth = 0.02;
constexpr double kLongestStep = 0.3;
// A single reported time moves the loop by at most this many jitters (and at least 2 ms).
constexpr double kOutlierJitters = 4.0;
constexpr double kMinimumOutlier = 2e-3 * kUnitsPerSecond;
// Pairs after which the jitter figure means something: outliers are only told from then on.
constexpr uint64_t kSettlingPairs = 8;
// A pair this far from the line is a new start of the driver's count.
constexpr double kRestartDistance = 0.25 * kUnitsPerSecond;
// Smoothing of the jitter figure: about the last hundred buffers.
constexpr double kJitterWeight = 0.01;
constexpr uint32_t kSettledReadings = 256;

}  // namespace

void DriverTiming::reset(double sampleRate, double streamUnitsPerFrame, int32_t bufferFrames)
{
    m_nominalUnitsPerFrame = sampleRate > 0.0 ? kUnitsPerSecond / sampleRate : 0.0;
    m_bufferFrames = bufferFrames > 0 ? bufferFrames : 0;
    m_streamUnitsPerFrame = streamUnitsPerFrame;
    endLine();
    m_updates = 0;
    m_jitterSquared = 0.0;
    ++m_line;
    TimingEstimate empty{};
    empty.line = m_line;
    empty.streamUnitsPerFrame = streamUnitsPerFrame;
    empty.previous = m_previous;
    m_published.store(empty);
}

void DriverTiming::endLine()
{
    if (m_updates > 0)
        m_previous = TimingLineEnd{m_line, m_position, m_time, m_unitsPerFrame, m_uncountedFrames};
    m_uncountedFrames = 0;
    m_stepPeriods = 0.0;
}

void DriverTiming::update(int64_t position, int64_t time, uint64_t epoch)
{
    if (!(m_nominalUnitsPerFrame > 0.0))
        return;
    const double reported = static_cast<double>(time);
    const int64_t frames = position - m_position;
    if (m_updates > 0 && frames == 0 && epoch == m_epoch)
        return;  // the same pair again
    const double predicted = m_time + static_cast<double>(frames) * m_unitsPerFrame;
    if (m_updates == 0 || epoch != m_epoch || frames < 0 || std::fabs(reported - predicted) > kRestartDistance) {
        // A new line from this pair; a rate already learned is kept.
        if (m_updates == 0)
            m_unitsPerFrame = m_nominalUnitsPerFrame;
        endLine();
        m_position = position;
        m_time = reported;
        m_firstTime = reported;
        m_epoch = epoch;
        ++m_updates;
        ++m_line;
        publish();
        return;
    }

    double error = reported - predicted;
    // Compared squared, so that a buffer without an outlier takes no square root.
    const double limitSquared =
        std::max(kMinimumOutlier * kMinimumOutlier, kOutlierJitters * kOutlierJitters * m_jitterSquared);
    double stepPeriods = 0.0;
    if (m_updates > kSettlingPairs && m_bufferFrames > 0 && error * error > limitSquared) {
        // An outlier that is whole buffer periods from the line, give or take the usual
        // jitter, and the pair before it was so too by as many: cycles the driver skipped. A
        // callback that is merely late is so for one pair, or by a period less at each of the
        // callbacks that catch up after it. The line's origin moves by those periods, and
        // their frames count as passed.
        const double period = m_bufferFrames * m_unitsPerFrame;
        const double periods = std::nearbyint(error / period);
        const double residual = error - periods * period;
        if (periods != 0.0 && residual * residual <= limitSquared) {
            stepPeriods = periods;
            if (periods == m_stepPeriods) {
                m_time += periods * period;
                m_uncountedFrames += static_cast<int64_t>(periods) * m_bufferFrames;
                error = residual;
                stepPeriods = 0.0;
            }
        }
    }
    m_stepPeriods = stepPeriods;
    const double elapsed = (reported - m_firstTime) / kUnitsPerSecond;
    const double bandwidth = std::max(kFinalBandwidth, kStartBandwidth / (1.0 + elapsed / kNarrowingSeconds));
    const double interval = static_cast<double>(frames) * m_unitsPerFrame / kUnitsPerSecond;
    // Pairs far apart (a reader that came late and found some overwritten) would make the
    // loop overshoot; such a step moves it no more than a loop of kLongestStep would.
    const double w = std::min(kLongestStep, 2.0 * kPi * bandwidth * interval);
    double kept = error;
    if (m_stepPeriods != 0.0)
        kept = 0.0;  // a step that the next pair may confirm moves nothing meanwhile
    else if (m_updates > kSettlingPairs && error * error > limitSquared)
        kept = std::copysign(std::sqrt(limitSquared), error);

    m_time += static_cast<double>(frames) * m_unitsPerFrame + std::sqrt(2.0) * w * kept;
    m_unitsPerFrame += w * w * kept / static_cast<double>(frames);
    m_position = position;
    if (m_stepPeriods == 0.0)
        m_jitterSquared = m_updates == 1 ? error * error : m_jitterSquared + kJitterWeight * (error * error - m_jitterSquared);
    ++m_updates;
    publish();
}

void DriverTiming::publish()
{
    TimingEstimate e{};
    e.valid = true;
    e.anchorPosition = m_position;
    e.anchorTime = m_time;
    e.unitsPerFrame = m_unitsPerFrame;
    e.ratePpm = m_unitsPerFrame > 0.0 ? (m_nominalUnitsPerFrame / m_unitsPerFrame - 1.0) * 1e6 : 0.0;
    e.jitterSquared = m_jitterSquared;
    e.updates = m_updates;
    e.line = m_line;
    e.epoch = m_epoch;
    e.streamUnitsPerFrame = m_streamUnitsPerFrame;
    e.uncountedFrames = m_uncountedFrames;
    e.previous = m_previous;
    m_published.store(e);
}

void TimingFeed::reset(double sampleRate, double streamUnitsPerFrame, int32_t bufferFrames)
{
    std::lock_guard<std::mutex> lock(m_draining);
    m_timing.reset(sampleRate, streamUnitsPerFrame, bufferFrames);
    ++m_epoch;
    m_drained.store(m_pushed.load(std::memory_order_acquire), std::memory_order_release);
    m_live.store(true);
}

void TimingFeed::push(int64_t position, int64_t time)
{
    if (m_count > 0 && position == m_lastPosition)
        return;
    if (m_count > 0 && position < m_lastPosition)
        ++m_epoch;
    m_lastPosition = position;
    m_ring[m_count % kSlots].store(Pair{position, time, m_epoch, m_count});
    m_pushed.store(++m_count, std::memory_order_release);
}

void TimingFeed::drain()
{
    const uint64_t pushed = m_pushed.load(std::memory_order_acquire);
    const uint64_t drained = m_drained.load(std::memory_order_relaxed);
    uint64_t next = pushed - drained > kSlots ? pushed - kSlots : drained;
    for (; next < pushed; ++next) {
        const Pair pair = m_ring[next % kSlots].load();
        if (pair.index == next)  // else overwritten meanwhile by a newer pair
            m_timing.update(pair.position, pair.time, pair.epoch);
    }
    m_drained.store(pushed, std::memory_order_release);
}

TimingEstimate TimingFeed::estimate(bool current)
{
    // The drain publishes its estimate before it stores the count it drained, so a reader that
    // finds the counts equal finds every pair up to them in the estimate.
    if (m_pushed.load(std::memory_order_acquire) != m_drained.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> lock(m_draining, std::defer_lock);
        if (current)
            lock.lock();
        else
            lock.try_lock();
        if (lock.owns_lock())
            drain();
    }
    TimingEstimate e = m_timing.estimate();
    e.live = m_live.load();
    return e;
}

double TimingEstimate::jitter() const
{
    return std::sqrt(jitterSquared);
}

void DriverTimeBase::observe()
{
    // After the first few hundred buffers the origin is within a few microseconds.
    if (m_buffers++ >= kSettledReadings && (m_buffers & 15u) != 0)
        return;
    // The timer is read before `after` and truncated, so after - timer is never less than the
    // origin; a reading that was preempted only gives more.
    const int64_t timer = static_cast<int64_t>(timeGetTime());
    consider(timer, systemCounterTime());
}

void DriverTimeBase::consider(int64_t timer, int64_t after)
{
    const int64_t origin = after - timer * 10000;
    if (!m_haveOrigin || origin < m_origin) {
        m_origin = origin;
        m_haveOrigin = true;
    }
}

void DriverTimeBase::calibrate()
{
    const int64_t giveUp = systemCounterTime() + 400000;  // 40 ms
    DWORD last = timeGetTime();
    int steps = 0;
    while (steps < 2 && systemCounterTime() < giveUp) {
        const DWORD timer = timeGetTime();
        consider(static_cast<int64_t>(timer), systemCounterTime());
        if (timer != last) {
            ++steps;
            last = timer;
        }
    }
}
