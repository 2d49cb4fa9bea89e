// SharedRingProducer: the host's side of a subscriber's ring in shared memory
// (shared_ring_layout.h). BufferRing's producer rules over a block that another process reads:
// the driver's thread claims a slot, converts the buffer straight into it and publishes it,
// taking no lock, waiting for nothing, calling no heap function and no system call but the
// wake-up of a consumer that said it sleeps. When every slot is taken the newest buffer is
// dropped and counted, and the next published slot carries the discontinuity mark; so does
// the first one after buffers the driver lost. The slot freed most recently is the next one
// filled, so a consumer that keeps up keeps one or two slots warm.
//
// The consumer is another process, and possibly a hostile one: every word the host reads back
// from the block is checked before it steers anything.
//   taken      never goes back and never passes what was published;
//   freed      never goes back, never passes `taken`, and is never more than the slot count
//              ahead of the entries collected;
//   a freed    entry names a slot in range that is published, taken and not freed already
//              (so a repeated free, a free of a queued slot, or a wild index are all caught);
//   sleeping   is 0 or 1; delivered lies between 0 and what was published; inFlight is 0 or 1.
// The first value that fails makes the subscriber faulty: the host's own flag, which faulty()
// reads and the consumer cannot clear, and the block's consumerFaulty word for the consumer
// to see. From then on every buffer is refused (counted as dropped) and nothing more is
// written into the block. Whatever the consumer writes, the host writes only inside its own
// slots, queues and records, takes a bounded number of steps per buffer, and keeps its
// bookkeeping (free stack, slot states, positions, counts) in its own memory, which the
// consumer cannot reach; other subscribers' blocks are never touched.
//
// Which thread calls what:
//   host thread, nothing streaming:  attach (allocates the bookkeeping), detach, close
//   driver's thread (producer):      claim, publish, countDriverLost, markNextPublished,
//                                    timing().push
//   host thread, driver stopped:     timing().reset, timing().end
//   any host thread:                 faulty, statistics, slotCount, slotBytes
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/buffer_ring.h"
#include "ASIOSource/asio/capture_ring.h"
#include "ASIOSource/shared_ring/shared_ring_layout.h"
#include "ASIOSource/shared_ring/shared_timing.h"
#include "ASIOSource/shared_ring/shared_wake.h"

#include <atomic>
#include <cstdint>
#include <memory>

class SharedRingProducer {
public:
    // The slot as the engine fills it: data points into the block, slotBytes() bytes; the rest
    // is copied into the slot's record when it is published.
    using Slot = RingSlot;

    SharedRingProducer() = default;
    SharedRingProducer(const SharedRingProducer &) = delete;
    SharedRingProducer &operator=(const SharedRingProducer &) = delete;

    // A block that formatSharedRing() prepared, `bytes` long, and the wake-up's name (the
    // Windows event; see shared_wake.h). False when the header is not one this host wrote or
    // memory for the bookkeeping cannot be had.
    bool attach(void *block, uint64_t bytes, const char *wakeName, void *securityAttributes = nullptr);
    // Tells the consumer no more buffers come, and wakes it.
    void close();
    void detach();

    int32_t slotCount() const { return m_slotCount; }
    int32_t slotBytes() const { return m_slotBytes; }

    Slot *claim(int32_t byteCount);
    void publish(Slot *slot);
    void countDriverLost(int64_t count);
    void markNextPublished() { m_dropBeforeNext = true; }
    SharedTimingWriter &timing() { return m_timing; }

    bool faulty() const { return m_faulty.load(std::memory_order_acquire); }
    BufferRing::Statistics statistics() const;

private:
    enum class SlotState : uint8_t { free, published };

    bool collectFreedSlots();
    bool readTaken();
    void refuse();
    void markFaulty() const;

    uint8_t *m_block = nullptr;
    int32_t m_slotCount = 0;
    int32_t m_slotBytes = 0;
    SharedRingLayout m_layout{};
    std::atomic<uint32_t> *m_publishedQueue = nullptr;
    const std::atomic<uint32_t> *m_freedQueue = nullptr;
    SharedSlotRecord *m_records = nullptr;
    SharedWake m_wake;
    SharedTimingWriter m_timing;

    // The host's own bookkeeping, allocated by attach.
    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<int32_t[]> m_free;  // a stack, m_freeCount high, the slot freed last on top
    std::unique_ptr<SlotState[]> m_states;
    std::unique_ptr<uint64_t[]> m_publishedAt;  // the count at which each slot was published
    int32_t m_freeCount = 0;
    uint64_t m_freedCollected = 0;
    bool m_dropBeforeNext = false;
    // Atomics so that statistics() and faulty() may read them from other host threads.
    std::atomic<uint64_t> m_published{0};
    std::atomic<uint64_t> m_taken{0};  // as last read back and found sound
    std::atomic<int64_t> m_dropped{0};
    std::atomic<int64_t> m_driverLost{-1};
    std::atomic<int32_t> m_highWater{0};
    mutable std::atomic<bool> m_faulty{false};
};
