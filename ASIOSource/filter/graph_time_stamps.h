// Time stamps on the graph's clock: each sample starts at the graph's stream time at which its
// first frame was captured, and stops where the next one starts.
//
// The capture instant of a frame comes from the driver's smoothed timing (driver_timing.h),
// less the driver's input latency, on the system counter. The counter is mapped to the graph's
// clock: exactly when the graph runs on the filter's own clock, else through a delay-locked
// loop over pairs (graph clock, counter) read at each delivery, so that the graph clock's rate
// is learned from the pairs, not from when a delivery happens. A sample whose first frame
// follows the last one's without a gap starts at the last one's stop; after a gap (a buffer
// the driver or the pin lost, cycles it skipped uncounted, a restart of the driver's count) it
// starts afresh, never before the last one stopped, and is marked a discontinuity. Media times
// count frames from the run's first sample.
//
// beginRun and endRun are called on the graph's thread with the filter's lock held; stamp on
// the delivering thread. A mutex of this object orders them: it is never taken on the
// driver's thread once delivery has a thread of its own.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/capture_service.h"
#include "ASIOSource/asio/driver_timing.h"
#include "ASIOSource/filter/driver_clock.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// How samples are stamped; set through the configuration interface.
enum class TimeStampMode : int32_t {
    sampleCount = 0,  // D per buffer from the run's start (the default)
    graphClock = 1,   // the graph's stream time at capture
};

struct StampedTimes {
    REFERENCE_TIME start, stop;
    LONGLONG mediaStart, mediaStop;
    bool discontinuity;
};

class GraphTimeStamps {
public:
    using EstimateReader = TimingEstimate (*)();
    using LatencyReader = int32_t (*)();
    // `own` is the filter's clock source; the readers default to the followed record's.
    explicit GraphTimeStamps(DriverClockSource *own, EstimateReader estimates = nullptr, LatencyReader latency = nullptr);
    // Without readers of its own, the timing that `sessions` gives for `capture`; until then no
    // timing is known. Called once, before the first run.
    void followCapture(CaptureService *sessions, const CaptureState *capture)
    {
        m_sessions = sessions;
        m_capture.store(capture);
    }
    ~GraphTimeStamps();
    GraphTimeStamps(const GraphTimeStamps &) = delete;
    GraphTimeStamps &operator=(const GraphTimeStamps &) = delete;

    // `graphClock` null: no stamps. `isOwn`: it is the filter's own clock.
    void beginRun(IReferenceClock *graphClock, bool isOwn, REFERENCE_TIME streamStart);
    void endRun();
    // The times of `frames` frames from `firstFrame` of the driver's count `epoch`; false while
    // no run on a clock is on or the driver's timing of that count is not known.
    bool stamp(int64_t firstFrame, int32_t frames, uint64_t epoch, StampedTimes *out);

private:
    double graphTimeAt(double counter, const TimingEstimate &timing);
    void observeGraphClock();
    void releaseClock();

    DriverClockSource *m_own;
    TimingEstimate readEstimate();
    int32_t readLatency();

    EstimateReader m_estimates;
    LatencyReader m_latency;
    CaptureService *m_sessions = nullptr;
    std::atomic<const CaptureState *> m_capture{nullptr};
    std::mutex m_mutex;
    IReferenceClock *m_graphClock = nullptr;  // a reference held when it is not our own
    bool m_isOwn = false;
    REFERENCE_TIME m_streamStart = 0;
    DriverTiming m_graphMap;  // "positions": graph clock times; times: system counter

    bool m_haveLast = false;
    uint64_t m_epoch = 0;
    int64_t m_nextFrame = 0;
    int64_t m_nextPassed = 0;  // m_nextFrame among the frames passed, skipped ones included
    REFERENCE_TIME m_nextStart = 0;
    LONGLONG m_mediaOrigin = 0;  // firstFrame less media time
};
