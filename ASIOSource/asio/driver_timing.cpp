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
constexpr double kNarrowingSeconds = 0.5;
constexpr double kFinalBandwidth = 0.05;
// A single reported time moves the loop by at most this many jitters (and at least 2 ms).
constexpr double kOutlierJitters = 4.0;
constexpr double kMinimumOutlier = 2e-3 * kUnitsPerSecond;
// A pair this far from the line is a new start of the driver's count.
constexpr double kRestartDistance = 0.25 * kUnitsPerSecond;
// Smoothing of the jitter figure: about the last hundred buffers.
constexpr double kJitterWeight = 0.01;
// A timer reading whose two counter readings lie further apart was preempted.
constexpr int64_t kTrustedReading = 500;  // 50 us

}  // namespace

void DriverTiming::reset(double sampleRate, double streamUnitsPerFrame)
{
    m_nominalUnitsPerFrame = sampleRate > 0.0 ? kUnitsPerSecond / sampleRate : 0.0;
    m_streamUnitsPerFrame = streamUnitsPerFrame;
    m_updates = 0;
    m_jitterSquared = 0.0;
    ++m_line;
    TimingEstimate empty{};
    empty.line = m_line;
    empty.streamUnitsPerFrame = streamUnitsPerFrame;
    m_published.store(empty);
}

void DriverTiming::update(int64_t position, int64_t time)
{
    if (!(m_nominalUnitsPerFrame > 0.0))
        return;
    const double reported = static_cast<double>(time);
    const int64_t frames = position - m_position;
    if (m_updates > 0 && frames == 0)
        return;  // the same pair again
    const double predicted = m_time + static_cast<double>(frames) * m_unitsPerFrame;
    if (m_updates == 0 || frames < 0 || std::fabs(reported - predicted) > kRestartDistance) {
        // A new line from this pair; a rate already learned is kept.
        if (m_updates == 0)
            m_unitsPerFrame = m_nominalUnitsPerFrame;
        m_position = position;
        m_time = reported;
        m_firstTime = reported;
        ++m_updates;
        ++m_line;
        publish();
        return;
    }

    const double error = reported - predicted;
    const double elapsed = (reported - m_firstTime) / kUnitsPerSecond;
    const double bandwidth = std::max(kFinalBandwidth, kStartBandwidth / (1.0 + elapsed / kNarrowingSeconds));
    const double interval = static_cast<double>(frames) * m_unitsPerFrame / kUnitsPerSecond;
    const double w = 2.0 * kPi * bandwidth * interval;
    const double limit = std::max(kMinimumOutlier, kOutlierJitters * std::sqrt(m_jitterSquared));
    const double kept = m_updates > 8 ? std::clamp(error, -limit, limit) : error;

    m_time = predicted + std::sqrt(2.0) * w * kept;
    m_unitsPerFrame += w * w * kept / static_cast<double>(frames);
    m_position = position;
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
    e.jitter = std::sqrt(m_jitterSquared);
    e.updates = m_updates;
    e.line = m_line;
    e.streamUnitsPerFrame = m_streamUnitsPerFrame;
    m_published.store(e);
}

void DriverTimeBase::observe()
{
    const int64_t before = systemCounterTime();
    const int64_t timer = static_cast<int64_t>(timeGetTime());
    const int64_t after = systemCounterTime();
    if (after - before > kTrustedReading)
        return;
    // The timer was read before `after`, and it is truncated, so after - timer >= origin.
    const int64_t origin = after - timer * 10000;
    if (!m_haveOrigin || origin < m_origin) {
        m_origin = origin;
        m_haveOrigin = true;
    }
}
