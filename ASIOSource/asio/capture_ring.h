// The two faces of a subscriber's ring that the engine and the filter meet.
//
// CaptureRing is what a session sees of it: the host thread shapes its slots when the
// subscriber joins and when the driver restarts, the driver's thread claims a slot, converts a
// buffer straight into it and publishes it. BufferRing is the ring read in the same process;
// the session host puts each subscriber's ring in memory that the subscriber's filter maps
// (shared_ring/). The driver's thread calls claim, publish, countDriverLost and timingPair
// only, and an implementation takes no lock, makes no blocking system call and calls no heap
// function in them.
//
// RingReader is the other end, for a BufferRing whose buffers another process writes: the
// pin's delivery thread reads the BufferRing as always, and the ring forwards each read to its
// reader (BufferRing::readFrom).
#pragma once

#include "ASIOSource/asio/capture_records.h"

#include <cstdint>

struct RingSlot {
    // The buffer in the form the sink receives; data is the slot's own bytes, which stay the
    // ring's.
    AudioFrame buffer;
    bool discontinuity;  // buffers were dropped or lost by the driver just before this one
};

struct RingStatistics {
    int64_t captured;    // buffers the driver's thread offered: queued or dropped
    int64_t delivered;   // slots whose delivery downstream succeeded
    int64_t dropped;     // buffers dropped because the ring was full
    int64_t driverLost;  // buffers the driver's sample positions skipped; -1: not reported
    int32_t slots;
    int32_t highWater;   // most slots queued at once
    int32_t queued;      // slots queued now, the one being delivered included
};

class CaptureRing {
public:
    // Host thread, nothing streaming: slots for buffers of `framesPerBuffer` frames, each
    // holding at least `producerBytesPerFrame` bytes a frame. False when they cannot be had;
    // every buffer is dropped then.
    virtual bool allocateFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) = 0;
    // Host thread, the driver stopped for a restart: larger slots when buffers of the new size
    // no longer fit, what is queued kept in order. False when they cannot be had.
    virtual bool ensureSlotsFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) = 0;

    // Driver's thread. A free slot that holds `byteCount` bytes, or null: the ring is full, and
    // the buffer is counted as dropped.
    virtual RingSlot *claim(int32_t byteCount) = 0;
    // Queues the slot that claim returned, once its buffer's fields are filled in.
    virtual void publish(RingSlot *slot) = 0;
    // The driver lost `count` buffers before this one (0: it reports, and lost none).
    virtual void countDriverLost(int64_t count) = 0;

    // The session's timing, for a ring whose reader runs its clock in another process; a ring
    // read in this process ignores it, since its reader's clock reads the session's own
    // timing. timingRunBegun: host thread, no buffer switch admitted, when the subscriber
    // joins a run and when a run (re)starts; timingPair: driver's thread, each (position,
    // counter time) pair the session's timing received; timingSource: driver's thread, each
    // buffer, whether the session's timing is the driver's time records (false while
    // undecided and for a run timed by the switch instants).
    virtual void timingRunBegun(double sampleRate, double streamUnitsPerFrame, int32_t bufferFrames)
    {
        (void)sampleRate;
        (void)streamUnitsPerFrame;
        (void)bufferFrames;
    }
    virtual void timingPair(int64_t position, int64_t time)
    {
        (void)position;
        (void)time;
    }
    virtual void timingSource(bool timedByRecords) { (void)timedByRecords; }

protected:
    ~CaptureRing() = default;
};

// The reading end of a ring that another process writes; the calls and threads are those of
// BufferRing's consumer.
class RingReader {
public:
    virtual bool empty() = 0;
    // The oldest queued slot, or null; the same until take().
    virtual const RingSlot *front() = 0;
    virtual void take() = 0;
    virtual void finish(bool delivered) = 0;
    // Sleeps until a slot is queued, wake() is called or the writer ends; may return early.
    virtual void waitForData() = 0;
    virtual void wake() = 0;
    virtual RingStatistics statistics() const = 0;

protected:
    ~RingReader() = default;
};
