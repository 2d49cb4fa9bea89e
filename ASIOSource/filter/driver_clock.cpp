/*
 * Computes a clock time that follows the driver's timing estimate while that is usable and the
 * system counter otherwise. A segment holds the mapping: a base value and the frame position or
 * counter time at which it applied. Each reading takes an estimate, has segmentFor match it with a
 * segment, and evaluates that segment. When the two do not fit, follow() publishes a new segment
 * under m_switching, starting no lower than the highest time it finds recorded, so that a change
 * of source does not set the clock back.
 */
#include "ASIOSource/filter/driver_clock.h"

#include "ASIOSource/asio/buffer_timing.h"

#include <cmath>

DriverClockSource::DriverClockSource(EstimateReader estimates, EstimateReader current)
    : m_estimates(estimates), m_current(current != nullptr ? current : estimates)
{
    const double counter = static_cast<double>(systemCounterTime());
    // Base value and base counter are equal, so the clock starts out reading the system counter
    // time itself.
    m_segment.store(Segment{false, 0, counter, counter, 0.0, 0.0});
}

TimingEstimate DriverClockSource::readEstimate()
{
    if (m_estimates != nullptr)
        return m_estimates();
    const CaptureState *capture = m_capture.load();
    return capture != nullptr ? captureTimingEstimate(capture) : captureTimingEstimate();
}

TimingEstimate DriverClockSource::readCurrentEstimate()
{
    if (m_current != nullptr)
        return m_current();
    const CaptureState *capture = m_capture.load();
    return capture != nullptr ? currentCaptureTimingEstimate(capture) : currentCaptureTimingEstimate();
}

double DriverClockSource::valueOn(const Segment &segment, const TimingEstimate &estimate, double counter) const
{
    if (!segment.driven)
        return segment.baseValue + (counter - segment.baseCounter);
    // With base value 1000, base position 480 and 200 units per frame, position 490 gives 1000 +
    // 10 * 200 = 3000.
    return segment.baseValue + (estimate.positionAt(counter) - segment.basePosition) * segment.unitsPerFrame;
}

bool DriverClockSource::drives(const TimingEstimate &estimate) const
{
    return m_follow.load() && estimate.valid && estimate.live && estimate.unitsPerFrame > 0.0 && estimate.streamUnitsPerFrame > 0.0;
}

DriverClockSource::Segment DriverClockSource::follow(const TimingEstimate &estimate, double counter)
{
    const bool drive = drives(estimate);
    std::lock_guard<std::mutex> lock(m_switching);
    // Read again under the lock, since another thread may have made the same switch already; a
    // second one would needlessly anchor the clock anew.
    Segment segment = m_segment.load();
    if (segment.driven == drive && (!drive || segment.line == estimate.line))
        return segment;
    if (segment.driven && drive && estimate.line < segment.line)
        return segment;  // never back to an older line
    // The new segment starts where the clock stands: on the old segment when it can still be
    // read (a system segment), else at the highest time handed out.
    double value = static_cast<double>(m_highest.load());
    // With 5000 as the highest time and the system segment at 5200, the new segment starts at
    // 5200.
    if (!segment.driven)
        value = std::fmax(value, valueOn(segment, estimate, counter));
    // Both forms are anchored at this counter time, so valueOn returns exactly `value` there.
    if (drive)
        segment = Segment{true, estimate.line, value, 0.0, estimate.positionAt(counter), estimate.streamUnitsPerFrame};
    else
        segment = Segment{false, 0, value, counter, 0.0, 0.0};
    m_segment.store(segment);
    return segment;
}

DriverClockSource::Segment DriverClockSource::segmentFor(TimingEstimate *estimate, double counter)
{
    Segment segment = m_segment.load();
    // The second pass checks the outcome of the first against the estimate, which may have been
    // replaced. The bound keeps a reader from looping while other threads switch.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (segment.driven && drives(*estimate) && estimate->line < segment.line)
            *estimate = readCurrentEstimate();  // a reader's estimate from before the line began
        const bool drive = drives(*estimate);
        if (segment.driven == drive && (!drive || segment.line == estimate->line))
            break;
        segment = follow(*estimate, counter);
    }
    return segment;
}

REFERENCE_TIME DriverClockSource::timeAt(REFERENCE_TIME counterTime)
{
    const double counter = static_cast<double>(counterTime);
    TimingEstimate estimate = readEstimate();
    const Segment segment = segmentFor(&estimate, counter);
    const REFERENCE_TIME value = static_cast<REFERENCE_TIME>(std::floor(valueOn(segment, estimate, counter)));
    REFERENCE_TIME highest = m_highest.load();
    // Only ever raises the mark. A failed exchange reloads `highest`, so the loop ends once
    // another thread has stored an equal or later time.
    while (value > highest && !m_highest.compare_exchange_weak(highest, value))
        ;
    return value;
}

double DriverClockSource::valueAt(double counter, const TimingEstimate &estimate)
{
    TimingEstimate used = estimate;
    // The segment is chosen for the present moment, not for `counter`, so a switch made here is
    // anchored at now. Unlike timeAt, this leaves m_highest alone.
    const Segment segment = segmentFor(&used, static_cast<double>(systemCounterTime()));
    return valueOn(segment, used, counter);
}

REFERENCE_TIME DriverClockSource::now()
{
    return timeAt(systemCounterTime());
}
