// The driver's timing of one session's run: what the buffer switch reports of each buffer to
// the session's TimingFeed, from which the filters' clocks and their time stamps read.
//
// begin and end run on a host or graph thread while no buffer switch of the session is
// admitted; note runs on the driver's thread once per buffer switch that owns the stream,
// takes no lock and allocates nothing.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/capture_ring.h"
#include "ASIOSource/asio/driver_timing.h"
#include "baseclasses/reference_clock.h"

#include <atomic>

// Buffers a driver skipped without counting them in its sample positions (wineasio's position
// counts only the callbacks it made, so cycles that JACK skipped while the client was late
// leave no gap in it): the driver's system time runs ahead of its positions by whole buffer
// periods and stays ahead. A callback that is merely late runs ahead for one buffer only, or
// by a period less at each of the callbacks that catch up after it, so a loss is counted when
// the buffer after it confirms it, ahead by as much time. Against the lowest offset of time over
// position seen, which follows a driver clock slower than the system's by up to a thousand ppm.
// Driver's thread.
class UncountedLossDetector {
public:
    void reset(double sampleRate, int32_t bufferFrames);
    // The buffer at `position` stamped `systemTimeNs`: how many buffers the driver lost before
    // it, or before the one before it, that its positions did not count.
    int64_t note(int64_t position, int64_t systemTimeNs);

private:
    double m_nanosecondsPerFrame = 0.0;
    double m_periodNanoseconds = 0.0;
    int64_t m_buffers = 0;
    int64_t m_lastPosition = 0;
    double m_floor = 0.0;   // the lowest offset of system time over position, nanoseconds
    int64_t m_pending = 0;  // buffers the last one showed lost, waiting for confirmation
    double m_pendingExcess = 0.0;  // how far ahead of the floor it was, nanoseconds
};

class BufferTiming {
public:
    // The run's frames per second and buffer size, once the driver's buffers exist.
    void begin(const DriverInfo &info);
    // After the run: estimates are no longer live, and stay readable until the next run.
    void end();

    // `params` is the buffer switch's ASIOTime record, or null for bufferSwitch. A run whose
    // first record says that sample position and system time are valid is timed by them
    // throughout; otherwise by the count of buffers and the instant of each switch.
    void note(const ASIOTime *params);
    // Driver's thread, after note: the position of the buffer's first frame on the timing, and
    // the epoch (TimingEstimate::epoch) that position belongs to.
    int64_t position() const { return m_lastPosition; }
    // Driver's thread, after note: buffers the driver lost that its sample positions did not
    // count (UncountedLossDetector); 0 for a run not timed by its time records.
    int64_t uncountedLoss() const { return m_uncountedLoss; }
    uint64_t epoch() const { return m_feed.epoch(); }
    // Driver's thread, after note: whether it gave the timing a pair, and the pair's counter
    // time (its position is position()).
    bool pairPushed() const { return m_pairPushed; }
    int64_t pairTime() const { return m_pairTime; }
    // Host thread, no buffer switch admitted: tells `ring` of the run begin() set up.
    void announceRun(CaptureRing &ring) const
    {
        ring.timingRunBegun(m_runRate, m_streamUnitsPerFrame, m_bufferFrames);
    }

    // Any thread but the driver's. The current estimate includes every pair pushed so far,
    // waiting for a drain that another reader has begun.
    TimingEstimate estimate() { return m_feed.estimate(); }
    TimingEstimate currentEstimate() { return m_feed.estimate(true); }
    // Whether the run is timed by the driver's time records rather than the switch instants.
    bool timedByRecords() const { return m_source.load(std::memory_order_relaxed) == Source::timeRecord; }
    // The run's input latency in frames: from a frame's capture to the buffer switch that
    // hands it over, as the driver reports it.
    int32_t inputLatency() const { return m_inputLatency.load(); }

private:
    enum class Source { undecided, timeRecord, switchInstant };

    void pushPair(int64_t time);

    TimingFeed m_feed;
    DriverTimeBase m_timeBase;
    std::atomic<Source> m_source{Source::undecided};
    int64_t m_buffersSeen = 0;
    int32_t m_bufferFrames = 0;
    int64_t m_lastPosition = 0;
    int64_t m_pairTime = 0;
    bool m_pairPushed = false;
    double m_runRate = 0.0;
    double m_streamUnitsPerFrame = 0.0;
    int64_t m_uncountedLoss = 0;
    UncountedLossDetector m_lossDetector;
    std::atomic<int32_t> m_inputLatency{0};
};
