// SharedRingConsumer: a filter's side of its ring in shared memory (shared_ring_layout.h),
// mapped from the host process, which writes the buffers into it (shared_ring_producer.h).
// The delivery thread takes the slots in the order they were published, sleeps on the
// cross-process wake-up (shared_wake.h) while the ring is empty, and frees each slot once its
// bytes are copied; the clock reads the driver's timing through timing().
//
// Everything the host wrote is checked before it is used, since a faulty host must not make
// a filter read outside its mapping: attach takes the header only when its magic, version and
// geometry are in range and the layout it implies fits the mapping, and keeps its own copy
// of it; the published count never goes back and is never more than the slot count ahead of
// what was taken; a queue entry names a slot in range; a slot's record is copied before it is
// checked (its byte count within the slot, its frame count not negative and not more than its
// bytes). The first value that fails makes the ring faulty(): nothing more is read from it,
// and the filter reports the host as lost.
//
// Which thread calls what:
//   filter's control thread, nothing streaming:  attach, detach
//   delivery thread (consumer):                  empty, front, take, finish, waitForData
//   any thread:                                  wake, faulty, closed, hostFoundUsFaulty,
//                                                statistics, timing().estimate
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/buffer_ring.h"
#include "ASIOSource/shared_ring/shared_ring_layout.h"
#include "ASIOSource/shared_ring/shared_timing.h"
#include "ASIOSource/shared_ring/shared_wake.h"

#include <atomic>
#include <cstdint>

class SharedRingConsumer {
public:
    // data points into the mapping; the other fields are this side's copy of the record.
    using Slot = RingSlot;

    SharedRingConsumer() = default;
    SharedRingConsumer(const SharedRingConsumer &) = delete;
    SharedRingConsumer &operator=(const SharedRingConsumer &) = delete;

    // The block as this process mapped it, `mappedBytes` long, and the wake-up's name.
    bool attach(void *block, uint64_t mappedBytes, const char *wakeName);
    void detach();

    const SharedRingFormat &format() const { return m_format; }
    int32_t slotCount() const { return m_slotCount; }
    int32_t slotBytes() const { return m_slotBytes; }

    bool empty();
    // The oldest queued slot, or null when the ring is empty or faulty. Stays valid, and the
    // same, until take().
    const Slot *front();
    // Frees the slot front() returned; it counts as queued until finish().
    void take();
    void finish(bool delivered);
    // Sleeps until a slot is published, wake() is called, the host closes the ring or
    // `milliseconds` pass; may return early.
    void waitForData(uint32_t milliseconds);
    void wake();

    bool faulty() const { return m_faulty.load(std::memory_order_acquire); }
    // The host will publish nothing more (it detached us, or stopped).
    bool closed() const;
    // The host found a wild value in what this side wrote and stopped serving it.
    bool hostFoundUsFaulty() const;
    // The host's counts as the block carries them, with this side's delivered and queued.
    BufferRing::Statistics statistics() const;
    SharedTimingReader &timing() { return m_timing; }

private:
    bool readPublished(uint64_t &published);
    void markFaulty() { m_faulty.store(true, std::memory_order_release); }

    uint8_t *m_block = nullptr;
    SharedRingFormat m_format{};
    int32_t m_slotCount = 0;
    int32_t m_slotBytes = 0;
    SharedRingLayout m_layout{};
    const std::atomic<uint32_t> *m_publishedQueue = nullptr;
    std::atomic<uint32_t> *m_freedQueue = nullptr;
    const SharedSlotRecord *m_records = nullptr;
    SharedWake m_wake;
    SharedTimingReader m_timing;

    // Delivery thread.
    uint64_t m_taken = 0;
    uint64_t m_freed = 0;
    int64_t m_delivered = 0;
    bool m_haveFront = false;
    uint32_t m_frontIndex = 0;
    Slot m_front{};
    std::atomic<bool> m_faulty{false};
};
