// BufferRing: converted buffers on their way from the driver's thread to a delivery thread.
//
// A single-producer, single-consumer queue of fixed-size slots, allocated on a host thread
// before the driver starts and never resized while it runs. The producer is the buffer switch
// on the driver's thread: it claims a slot, converts the buffer straight into it and
// publishes it, taking no lock, waiting for nothing and calling no heap function. When every
// slot is taken the newest buffer is dropped and counted, and the next published slot carries
// the discontinuity mark; so does the first one after buffers the driver itself lost. The
// consumer (the output pin's delivery thread) takes the slots in the order they were
// published and sleeps on a WakeSignal while the ring is empty; the producer posts the signal
// only when the consumer has said it sleeps, so a consumer that keeps up costs the driver's
// thread no system call.
//
// Which slot the next buffer goes into: the one freed most recently. Published slots travel
// to the consumer through a queue of slot indices, freed ones come back through a second
// queue, and the producer keeps the free ones on a stack of its own. A consumer that keeps up
// therefore hands the same one or two slots back and forth, which stay in the caches, instead
// of the producer walking every slot of a ring that holds seconds of audio.
//
// The ring belongs to its subscriber (the pin); the engine reaches it through the capture
// record. Which thread calls what:
//   host thread, nothing streaming:  configure, allocateFor, reset, release
//   host thread, driver stopped:     ensureSlotsFor (a restart; the consumer may run)
//   driver's thread (producer):      claim, publish, countDriverLost
//   delivery thread (consumer):      empty, waitForData, finish; front and take with
//                                    readMutex held
//   any thread:                      wake, statistics, slotCount, slotBytes
//
// The read mutex is the consumer's alone except when ensureSlotsFor replaces the slots; the
// consumer holds it only while it copies a slot, never while it waits. The producer never
// takes it.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/capture_ring.h"
#include "ASIOSource/asio/wake_signal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class BufferRing final : public CaptureRing {
public:
    using Slot = RingSlot;
    using Statistics = RingStatistics;

    BufferRing() = default;
    ~BufferRing();
    BufferRing(const BufferRing &) = delete;
    BufferRing &operator=(const BufferRing &) = delete;

    // The shape the next allocation takes: bytes per sample frame of the output, its frames
    // per second, and how much audio the ring holds at least.
    void configure(int32_t bytesPerFrame, int32_t framesPerSecond, uint32_t milliseconds);
    // Allocates the slots for buffers of `framesPerBuffer` frames: enough for the configured
    // duration and never fewer than two, each holding a buffer of the configured frame size or
    // of `producerBytesPerFrame`, whichever is larger (the producer may write wider frames
    // than the format says when the format changed after the driver was probed). Empties the
    // ring and clears its counts. False when the memory cannot be had; the ring then has no
    // slots and every buffer is dropped.
    bool allocateFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) override;
    // After a restart of the driver: when buffers of `framesPerBuffer` frames no longer fit,
    // the slots are replaced by larger ones holding the configured duration, and what was
    // queued moves into them in order (when there are fewer, the oldest are dropped, counted,
    // and the first kept marked). False when the memory cannot be had; the old slots stay then.
    bool ensureSlotsFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) override;
    // Empties the ring and clears its counts, keeping the slots.
    void reset();
    void release();

    int32_t slotCount() const { return m_slotCount.load(std::memory_order_relaxed); }
    int32_t slotBytes() const { return m_slotBytes.load(std::memory_order_relaxed); }

    // Producer. A free slot that holds `byteCount` bytes, or null: the ring is full (or has no
    // slot that large), and the buffer is counted as dropped.
    Slot *claim(int32_t byteCount) override;
    // Queues the slot that claim returned, once its buffer's fields are filled in.
    void publish(Slot *slot) override;
    // The driver lost `count` buffers before this one (0: it reports, and lost none); the next
    // buffer published carries the discontinuity mark when it lost any.
    void countDriverLost(int64_t count) override;
    // The next buffer published carries the discontinuity mark. On the producer's thread, or
    // on another while the producer is stopped (a restart of the driver).
    void markNextPublished() { m_dropBeforeNext = true; }

    // Consumer. Whether nothing is queued.
    bool empty() const;
    std::mutex &readMutex() { return m_readMutex; }
    // With readMutex held: the oldest queued slot, or null when the ring is empty, and the
    // release of that slot once it is copied; it counts as queued until finish().
    const Slot *front() const;
    void take();
    // The buffer last taken is done with: `delivered` when it went downstream with success.
    void finish(bool delivered);
    // Sleeps until a slot is queued or wake() is called; may return early.
    void waitForData();

    // Ends a waitForData in progress or the next one.
    void wake();

    // Host thread, nothing streaming: from now on the consumer's calls (empty, front, take,
    // finish, waitForData, wake, statistics) read `reader`, whose buffers another process
    // writes, instead of this ring's own slots; null goes back to them. Not owned.
    void readFrom(RingReader *reader) { m_reader.store(reader, std::memory_order_release); }
    bool readsElsewhere() const { return m_reader.load(std::memory_order_acquire) != nullptr; }
    // The duration configure() asked for, in milliseconds.
    uint32_t configuredMilliseconds() const { return m_milliseconds; }

    Statistics statistics() const;

private:
    struct Shape {
        int64_t slots;
        int64_t slotBytes;
    };
    Shape shapeFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) const;
    bool allocateSlots(Shape shape);
    void freeSlots();
    // Every slot not queued is free, on the stack with the lowest index on top.
    void refillFreeSlots(int32_t queued);
    void collectReturnedSlots();

    Slot *m_slots = nullptr;
    uint8_t *m_memory = nullptr;
    // Slot indices: the published ones in order (read from m_tail to m_head) and the ones the
    // consumer freed (m_returned to m_returnedTail), each a queue of m_queueMask + 1 entries,
    // and the producer's free ones (a stack of slotCount() entries, m_freeCount high).
    int32_t *m_order = nullptr;
    int32_t *m_returned = nullptr;
    int32_t *m_free = nullptr;
    uint64_t m_queueMask = 0;
    std::atomic<int32_t> m_slotCount{0};
    std::atomic<int32_t> m_slotBytes{0};
    std::mutex m_readMutex;
    std::atomic<RingReader *> m_reader{nullptr};
    int32_t m_bytesPerFrame = 0;
    int32_t m_framesPerSecond = 0;
    uint32_t m_milliseconds = 0;

    // Slots published and slots popped since the reset; each is written by one side only.
    alignas(64) std::atomic<uint64_t> m_head{0};
    alignas(64) std::atomic<uint64_t> m_tail{0};
    std::atomic<bool> m_consumerSleeping{false};
    WakeSignal m_signal;
    // Slots freed since the reset: written by the consumer, drained by the producer.
    alignas(64) std::atomic<uint64_t> m_returnedHead{0};
    uint64_t m_returnedTail = 0;  // producer-owned
    int32_t m_freeCount = 0;      // producer-owned

    // Producer-owned; atomics so that statistics() may read them from any thread.
    alignas(64) std::atomic<int64_t> m_dropped{0};  // refused by claim
    std::atomic<int64_t> m_discarded{0};          // queued, then dropped by ensureSlotsFor
    std::atomic<int64_t> m_driverLost{-1};
    std::atomic<int32_t> m_highWater{0};
    bool m_dropBeforeNext = false;
    std::atomic<int64_t> m_delivered{0};  // consumer-owned
    std::atomic<int32_t> m_inFlight{0};   // consumer-owned: taken, not yet finished
};
