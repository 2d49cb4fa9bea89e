#include "ASIOSource/filter/driver_clock.h"

#include <cmath>

namespace {

// now() records the highest time it handed out only once a time passes the record by this
// much, which spares nearly every call an atomic read-modify-write. So no time handed out is
// more than this above the record, and a new segment starts this far above it: a step forward
// of at most 10 us where the clock changes segments, never one back.
constexpr REFERENCE_TIME kHighestSlack = 100;

// floor() without a call into the math library on processors without SSE4.1.
REFERENCE_TIME floorToTime(double value)
{
    const REFERENCE_TIME truncated = static_cast<REFERENCE_TIME>(value);
    return static_cast<double>(truncated) > value ? truncated - 1 : truncated;
}

}  // namespace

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
    return capture != nullptr ? m_sessions->timingEstimate(capture) : TimingEstimate{};
}

TimingEstimate DriverClockSource::readCurrentEstimate()
{
    if (m_current != nullptr)
        return m_current();
    const CaptureState *capture = m_capture.load();
    return capture != nullptr ? m_sessions->currentTimingEstimate(capture) : TimingEstimate{};
}

double DriverClockSource::valueOn(const Segment &segment, const TimingEstimate &estimate, double counter) const
{
    if (!segment.driven)
        return segment.baseValue + (counter - segment.baseCounter);
    // The same as (estimate.framesPassedAt(counter) - basePosition) * unitsPerFrame, ordered so
    // that the division does not wait for the counter.
    const double clockPerCounter = segment.unitsPerFrame / estimate.unitsPerFrame;
    const double anchorFrames = static_cast<double>(estimate.anchorPosition + estimate.uncountedFrames);
    return segment.baseValue + (anchorFrames - segment.basePosition) * segment.unitsPerFrame +
           (counter - estimate.anchorTime) * clockPerCounter;
}

bool DriverClockSource::standsAt(const Segment &segment, const TimingEstimate &estimate, double counter, double *value) const
{
    if (!segment.driven || (estimate.valid && estimate.unitsPerFrame > 0.0 && estimate.line == segment.line))
        *value = valueOn(segment, estimate, counter);
    else if (estimate.previous.line == segment.line && estimate.previous.unitsPerFrame > 0.0)
        *value = segment.baseValue + (estimate.previous.framesPassedAt(counter) - segment.basePosition) * segment.unitsPerFrame;
    else
        return false;
    return true;
}

bool DriverClockSource::drives(const TimingEstimate &estimate) const
{
    return m_follow.load() && estimate.valid && estimate.live && estimate.unitsPerFrame > 0.0 && estimate.streamUnitsPerFrame > 0.0;
}

DriverClockSource::Segment DriverClockSource::follow(const TimingEstimate &estimate, double counter)
{
    const bool drive = drives(estimate);
    std::lock_guard<std::mutex> lock(m_switching);
    Segment segment = m_segment.load();
    if (segment.driven == drive && (!drive || segment.line == estimate.line))
        return segment;
    if (segment.driven && drive && estimate.line < segment.line)
        return segment;  // never back to an older line
    // The new segment starts where the clock stands: on the old segment when the estimate can
    // still read it (a system segment, the line of a run that ended, the line before the
    // estimate's), else at the highest time handed out. So the time since the clock was last
    // read is kept across the change, however long ago that was.
    const REFERENCE_TIME highest = m_highest.load();
    double value = static_cast<double>(highest == INT64_MIN ? highest : highest + kHighestSlack);
    double stood = 0.0;
    if (standsAt(segment, estimate, counter, &stood))
        value = std::fmax(value, stood);
    if (drive)
        segment = Segment{true, estimate.line, value, 0.0, estimate.framesPassedAt(counter), estimate.streamUnitsPerFrame};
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
    // The segment in force fits nearly every estimate; only one that asks for another segment
    // goes the long way.
    Segment segment = m_segment.load();
    const bool drive = drives(estimate);
    if (segment.driven != drive || (drive && segment.line != estimate.line))
        segment = segmentFor(&estimate, counter);
    const REFERENCE_TIME value = floorToTime(valueOn(segment, estimate, counter));
    REFERENCE_TIME highest = m_highest.load(std::memory_order_relaxed);
    if (highest != INT64_MIN && value - highest <= kHighestSlack)
        return value;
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
