// The filter's reference clock: the driver's sample clock while a run streams, the system
// counter otherwise, and never a step back between the two.
//
// While a run streams, the clock advances by the stream's own frame duration (one buffer's
// time stamp step over its frames) for every frame the driver's smoothed timing says has
// passed (cycles the driver skipped included), interpolated with the system counter between
// buffers. So a graph on this clock sees the filter's time stamps keep the offset they had
// when the run started. When no run streams (stopped, between runs, before a run's first
// buffer, across a restart of the driver's count) it runs on the system counter from where it
// stood, and a new line of the timing goes on from where the old one would stand.
//
// now() is called from any thread (GetTime, the advise thread, the pin). It reads the run's
// published estimate and the current segment, both SeqLocks, without a lock and, on nearly
// every call, without an atomic read-modify-write; only the change from one segment to the
// next takes the source's mutex, and the driver's thread never calls it.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/capture_service.h"
#include "ASIOSource/asio/driver_timing.h"
#include "baseclasses/reference_clock.h"
#include "baseclasses/seqlock.h"

#include <atomic>
#include <mutex>

class DriverClockSource final : public ReferenceTimeSource {
public:
    // `estimates` gives the current run's timing, `current` the same with every pair pushed so
    // far (it may wait for another reader's drain); both default to the followed record's, and
    // `current` to `estimates` when only that is given.
    using EstimateReader = TimingEstimate (*)();
    explicit DriverClockSource(EstimateReader estimates = nullptr, EstimateReader current = nullptr);

    // Without readers of its own the clock follows the timing that `sessions` gives for
    // `capture` (every subscriber of a session offers the same clock); until then, and without
    // it, the system counter. Called once, before the clock is read.
    void followCapture(CaptureService *sessions, const CaptureState *capture)
    {
        m_sessions = sessions;
        m_capture.store(capture);
    }

    REFERENCE_TIME now() override;

    // Whether the clock follows the driver at all; when off it runs on the system counter.
    void setFollowDriver(bool follow) { m_follow.store(follow); }
    bool followsDriver() const { return m_follow.load(); }

    // The clock's time at a system-counter time near now, on `estimate`: the segment changes
    // first if the estimate asks for another one, as now() would change it.
    double valueAt(double counter, const TimingEstimate &estimate);

private:
    struct Segment {
        bool driven;
        uint64_t line;          // the timing line a driven segment follows
        double baseValue;       // the clock's value at ...
        double baseCounter;     // ... this counter time (system segment), or
        double basePosition;    // ... this count of frames passed on the line (driven segment)
        double unitsPerFrame;   // the clock's advance per frame (driven segment)
    };

    bool drives(const TimingEstimate &estimate) const;
    // The segment for `estimate`, changed first if the estimate asks for another one; an
    // estimate older than the segment's line is replaced by a current one.
    Segment segmentFor(TimingEstimate *estimate, double counter);
    REFERENCE_TIME timeAt(REFERENCE_TIME counter);
    double valueOn(const Segment &segment, const TimingEstimate &estimate, double counter) const;
    // Where `segment` stands at `counter` when `estimate` can still read it: false when neither
    // the estimate's line nor the one before it is the segment's.
    bool standsAt(const Segment &segment, const TimingEstimate &estimate, double counter, double *value) const;
    Segment follow(const TimingEstimate &estimate, double counter);

    TimingEstimate readEstimate();
    TimingEstimate readCurrentEstimate();

    EstimateReader m_estimates;
    EstimateReader m_current;
    CaptureService *m_sessions = nullptr;
    std::atomic<const CaptureState *> m_capture{nullptr};
    std::atomic<bool> m_follow{true};
    std::mutex m_switching;
    SeqLock<Segment> m_segment;
    std::atomic<REFERENCE_TIME> m_highest{INT64_MIN};
};
