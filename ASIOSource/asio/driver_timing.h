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
// second, and narrows with the run's length to 0.05 Hz.
//
// Threads. reset runs on the graph's thread while no driver calls back; update runs on the
// driver's thread only, takes no lock, waits for nothing and allocates nothing; estimate may
// be called from any thread at any time. The estimate is published through a SeqLock: the
// writer never waits, a reader retries while an update is in progress.
#pragma once

#include "baseclasses/seqlock.h"

#include <cstdint>

struct TimingEstimate {
    bool valid;              // at least one pair since the last reset
    int64_t anchorPosition;  // a frame position ...
    double anchorTime;       // ... and the system-counter time (100 ns) it stands for
    double unitsPerFrame;    // 100 ns units of system counter per frame
    double ratePpm;          // the driver's rate against the system counter, parts per million
    double jitter;           // smoothed RMS distance of the reported times from the line, 100 ns
    uint64_t updates;        // pairs since the last reset
    // Counts resets and new lines: positions of estimates of different lines are unrelated.
    uint64_t line;
    // The stream's own duration of a frame, 100 ns: one buffer's time stamp step over its frames.
    double streamUnitsPerFrame;

    double timeAt(double position) const { return anchorTime + (position - anchorPosition) * unitsPerFrame; }
    double positionAt(double time) const { return anchorPosition + (time - anchorTime) / unitsPerFrame; }
};

class DriverTiming {
public:
    // Forgets the stream and expects `sampleRate` frames per second; `streamUnitsPerFrame`
    // is passed on in the estimates.
    void reset(double sampleRate, double streamUnitsPerFrame);
    // One pair per buffer. A position that does not advance, or one that is far from where the
    // line expects it, starts the line again from this pair (the driver restarted its count).
    void update(int64_t position, int64_t time);
    TimingEstimate estimate() const { return m_published.load(); }
    // The line of the last update, for the writer's own thread.
    uint64_t writerLine() const { return m_line; }

private:
    void publish();

    // Written by update only.
    double m_nominalUnitsPerFrame = 0.0;
    int64_t m_position = 0;
    double m_time = 0.0;
    double m_unitsPerFrame = 0.0;
    double m_firstTime = 0.0;
    double m_jitterSquared = 0.0;
    uint64_t m_updates = 0;
    uint64_t m_line = 0;
    double m_streamUnitsPerFrame = 0.0;

    SeqLock<TimingEstimate> m_published;
};

// Maps a driver's system time (nanoseconds on the millisecond timer, as drivers derive it) to
// the system counter. Each buffer the driver's thread reads the counter and the timer together;
// the smallest difference seen is the timer's origin on the counter, since the timer is
// truncated to whole milliseconds. Single thread: the driver's.
class DriverTimeBase {
public:
    void reset() { m_haveOrigin = false; }
    // Reads both clocks; a reading that the thread was preempted in is left out.
    void observe();
    bool known() const { return m_haveOrigin; }
    // `systemTimeNs` of the driver in 100 ns units of the system counter.
    int64_t toCounter(int64_t systemTimeNs) const { return systemTimeNs / 100 + m_origin; }

private:
    bool m_haveOrigin = false;
    int64_t m_origin = 0;
};
