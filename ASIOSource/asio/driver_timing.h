// The driver's timing, smoothed: which system-counter time each frame position of the stream
// stands for, the driver's rate against the system counter, and how much its reported times
// jitter.
//
// Overview of operation. Once per buffer the driver's thread reports a pair (frame position,
// system-counter time in 100 ns units): from the ASIOTime record when its flags say the
// sample position and system time are valid, else the buffer's count of frames and the
// instant of the buffer switch. A second-order delay-locked loop tracks the line through
// these pairs: each pair's distance from the line's prediction moves the line's phase by
// sqrt(2)*w and its slope by w^2 (w = 2*pi*B*T, T the time since the last pair), which
// filters out callback jitter and the millisecond steps of a driver's system time. The loop
// starts wide (B = 2 Hz) so that it learns a rate that is off by a thousand ppm within a
// second, and narrows with the run's length to 0.02 Hz, about as fast as a least-squares line
// through the pairs would settle. A driver that skips cycles without
// counting them in its positions (wineasio counts only the callbacks it made) moves its times
// by whole buffer periods against its positions: such a step moves the line's origin by those
// periods and never reaches the slope, which a loop that took a 20 ms step for a rate error
// would throw off by thousands of ppm. It stays the same line: the frames that passed since it
// began are its positions plus the frames of the cycles skipped (uncountedFrames), so a clock
// that counts those frames runs on through the skip.
//
// Threads. The driver's thread only pushes its pair into TimingFeed's ring (a few stores, no
// lock, no wait, no allocation); the loop runs on the first thread that asks for the estimate
// after a pair arrived, over the pairs that came since. Every other reader (a clock's GetTime
// is called thousands of times per buffer) only compares two counts and copies the estimate
// published last, taking no lock; a reader that finds another one running the loop takes that
// estimate too instead of waiting. So the loop still runs once per buffer, always on a reader
// that wants the estimate, and no thread of its own has to wake per buffer for it.
// DriverTiming itself has one writer at a time and publishes its estimate through a SeqLock.
#pragma once

#include "baseclasses/seqlock.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// Where a line stood when the next one began: enough to read it on, so that a clock that
// followed it goes on from where it would stand now.
struct TimingLineEnd {
    uint64_t line;           // 0: none
    int64_t anchorPosition;
    double anchorTime;
    double unitsPerFrame;
    int64_t uncountedFrames;

    double framesPassedAt(double time) const
    {
        return static_cast<double>(anchorPosition + uncountedFrames) + (time - anchorTime) / unitsPerFrame;
    }
};

struct TimingEstimate {
    bool valid;              // at least one pair since the last reset
    int64_t anchorPosition;  // a frame position ...
    double anchorTime;       // ... and the system-counter time (100 ns) it stands for
    double unitsPerFrame;    // 100 ns units of system counter per frame
    double ratePpm;          // the driver's rate against the system counter, parts per million
    double jitterSquared;    // smoothed mean square distance of the reported times from the line
    uint64_t updates;        // pairs since the last reset
    // Counts resets and new lines: positions of estimates of different lines are unrelated.
    uint64_t line;
    // The driver's count that the positions belong to (TimingFeed::epoch).
    uint64_t epoch;
    // The run is still on: false once it ended, while the estimate stays readable.
    bool live;
    // The stream's own duration of a frame, 100 ns: one buffer's time stamp step over its frames.
    double streamUnitsPerFrame;
    // Frames of the cycles the driver skipped on this line without counting them in its
    // positions: the frames that passed are the positions plus these.
    int64_t uncountedFrames;
    // The line before this one, when there was one.
    TimingLineEnd previous;

    // The RMS of that distance, 100 ns.
    double jitter() const;
    double timeAt(double position) const { return anchorTime + (position - anchorPosition) * unitsPerFrame; }
    double positionAt(double time) const { return anchorPosition + (time - anchorTime) / unitsPerFrame; }
    // The frames that passed on this line up to `time`, skipped ones included, as a position.
    double framesPassedAt(double time) const { return positionAt(time) + static_cast<double>(uncountedFrames); }
};

class DriverTiming {
public:
    // Forgets the stream and expects `sampleRate` frames per second; `streamUnitsPerFrame`
    // is passed on in the estimates. `bufferFrames` is the driver's buffer size, whose whole
    // periods are the steps of a driver that skips cycles; 0 when the pairs are no buffers.
    void reset(double sampleRate, double streamUnitsPerFrame, int32_t bufferFrames = 0);
    // One pair per buffer. A pair of another epoch, a position that goes back, or one that is
    // far from where the line expects it starts the line again from this pair.
    void update(int64_t position, int64_t time, uint64_t epoch = 0);
    TimingEstimate estimate() const { return m_published.load(); }

private:
    void publish();
    // The line in force ends: kept as the estimates' `previous`.
    void endLine();

    // Written by update only.
    double m_nominalUnitsPerFrame = 0.0;
    int32_t m_bufferFrames = 0;
    int64_t m_position = 0;
    double m_time = 0.0;
    double m_unitsPerFrame = 0.0;
    double m_firstTime = 0.0;
    double m_jitterSquared = 0.0;
    uint64_t m_updates = 0;
    uint64_t m_line = 0;
    uint64_t m_epoch = 0;
    double m_streamUnitsPerFrame = 0.0;
    int64_t m_uncountedFrames = 0;
    double m_stepPeriods = 0.0;  // whole periods off the line the last pair was, waiting for confirmation
    TimingLineEnd m_previous{};

    SeqLock<TimingEstimate> m_published;
};

// The driver's pairs on their way to a DriverTiming: a ring that the driver's thread writes
// and the estimate's readers drain. A reader that comes after more than kSlots pairs finds
// the oldest overwritten and goes on from the oldest still there.
class TimingFeed {
public:
    // Graph thread, while no buffer switch runs: a new run, and the end of one.
    void reset(double sampleRate, double streamUnitsPerFrame, int32_t bufferFrames = 0);
    void end() { m_live.store(false); }
    // Driver's thread. A position that goes back starts a new epoch (the driver's count began
    // again); the same position twice is left out.
    void push(int64_t position, int64_t time);
    // Driver's thread: the epoch of the last pair pushed.
    uint64_t epoch() const { return m_epoch; }
    // Any thread other than the driver's. Without a pair since the last drain, the estimate
    // published, without a lock. Otherwise by default a reader that finds another one draining
    // takes the last estimate published; `current` waits for that drain, for a reader that
    // needs the pairs pushed so far (the stamps of a buffer just made).
    TimingEstimate estimate(bool current = false);

private:
    struct Pair {
        int64_t position;
        int64_t time;
        uint64_t epoch;
        uint64_t index;
    };
    static constexpr uint64_t kSlots = 1024;

    void drain();

    SeqLock<Pair> m_ring[kSlots];
    std::atomic<uint64_t> m_pushed{0};
    std::atomic<bool> m_live{false};
    // Driver's thread.
    uint64_t m_count = 0;
    uint64_t m_epoch = 1;
    int64_t m_lastPosition = 0;
    // Readers: written under m_draining, read without it to tell whether a drain is due.
    std::mutex m_draining;
    std::atomic<uint64_t> m_drained{0};
    DriverTiming m_timing;
};

// Maps a driver's system time (nanoseconds on the millisecond timer, as drivers derive it) to
// the system counter. Each buffer the driver's thread reads the counter and the timer together;
// the smallest difference seen is the timer's origin on the counter, since the timer is
// truncated to whole milliseconds. Single thread: the driver's.
class DriverTimeBase {
public:
    void reset()
    {
        m_haveOrigin = false;
        m_buffers = 0;
    }
    // Reads both clocks until the timer has stepped twice (about 2 ms with a millisecond timer,
    // at most 40 ms), which places the origin to within microseconds. On the graph's thread
    // before the driver starts, so that the first buffers are already mapped right.
    void calibrate();
    // Reads both clocks, at every buffer while the origin is new and at every 16th once it is
    // settled.
    void observe();
    bool known() const { return m_haveOrigin; }
    // `systemTimeNs` of the driver in 100 ns units of the system counter.
    int64_t toCounter(int64_t systemTimeNs) const { return systemTimeNs / 100 + m_origin; }

private:
    void consider(int64_t timer, int64_t after);

    bool m_haveOrigin = false;
    int64_t m_origin = 0;
    uint32_t m_buffers = 0;
};
