// The driver's timing pairs on their way from the host's driver thread to a filter's clock in
// another process: TimingFeed (asio/driver_timing.h) with its ring of pairs in the shared block.
//
// The host's side (SharedTimingWriter) does what TimingFeed::reset, end and push do, into the
// block's SharedTimingRun and SharedTimingPair ring; it reads nothing back from the block. The
// filter's side (SharedTimingReader) runs the same DriverTiming loop over the same pairs, in
// the same order and with the same drain rule as TimingFeed::estimate, so the estimate, and
// with it the filter's clock, is the one an in-process feed gives. One difference: resets that
// come quicker than the reader looks are taken as one, so `line` may count fewer resets (lines
// are only ever compared for equality).
//
// Threads. Writer: reset and end on the host's control thread while no buffer switch runs;
// push, noteTimedByRecords and epoch on the driver's thread (a few stores, no lock, no call). Reader: estimate on
// any thread of the filter's process.
//
// What the reader validates, since another process writes it: a run record whose sequence
// word never settles is passed over (the last run read stays), a rate that is not a finite
// positive number of frames per second up to kMaxSampleRate stops the loop as an unknown rate
// does, and pairs out of range (positions and times beyond +-2^62, which the loop's
// differences could overflow), torn, or overwritten are left out. A count of pairs that goes
// back is taken as "nothing new".
#pragma once

#include "ASIOSource/asio/driver_timing.h"
#include "ASIOSource/shared_ring/shared_ring_layout.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class SharedTimingWriter {
public:
    void attach(uint8_t *block);
    void reset(double sampleRate, double streamUnitsPerFrame, int32_t bufferFrames = 0);
    void end();
    void push(int64_t position, int64_t time);
    // Driver's thread, each buffer: whether the run is timed by the driver's time records (as
    // BufferTiming decided it); the block's word changes only when the answer does.
    void noteTimedByRecords(bool timedByRecords);
    uint64_t epoch() const { return m_epoch; }

private:
    void publishRun(bool live);

    uint8_t *m_block = nullptr;
    uint64_t m_generation = 0;
    double m_sampleRate = 0.0;
    double m_streamUnitsPerFrame = 0.0;
    int32_t m_bufferFrames = 0;
    uint64_t m_pushedAtReset = 0;
    // Driver's thread.
    uint64_t m_count = 0;
    uint64_t m_epoch = 1;
    int64_t m_lastPosition = 0;
    bool m_timedByRecords = false;
};

class SharedTimingReader {
public:
    static constexpr double kMaxSampleRate = 10e6;

    void attach(uint8_t *block);
    // As TimingFeed::estimate: `current` waits for a drain in progress.
    TimingEstimate estimate(bool current = false);
    // Whether the host's run is timed by the driver's time records; any value but 1 says not.
    bool timedByRecords() const;

private:
    struct Run {
        uint64_t generation;
        double sampleRate;
        double streamUnitsPerFrame;
        uint64_t pushedAtReset;
        bool live;
        int32_t bufferFrames;
    };
    bool readRun(Run &run) const;
    void drain(uint64_t pushed);

    uint8_t *m_block = nullptr;
    std::mutex m_draining;
    // Written under m_draining, read without it to tell whether a drain is due.
    std::atomic<uint64_t> m_generation{0};
    std::atomic<uint64_t> m_drained{0};
    std::atomic<bool> m_live{false};  // of the last run record read whole
    DriverTiming m_timing;
};
