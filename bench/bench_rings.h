// A subscriber's ring as the driver's-thread benchmarks use it, with the benchmark's thread as
// its reader: the filter's own BufferRing, or the session host's ring in a shared block
// (shared_block_ring.h) read by a SharedRingConsumer. Both have the same face: the CaptureRing
// to give the record, whether the ring stands after the record started, the bytes of the
// oldest queued buffer, the reader's taking of one buffer and of all, and the ring's counts.
#pragma once

#include "ASIOSource/asio/buffer_ring.h"
#include "ASIOSource/shared_ring/shared_ring_consumer.h"
#include "bench/shared_block_ring.h"

#include <cstdint>
#include <mutex>

// 16-bit output holding two seconds at 48000 Hz, as the other benchmarks' rings.
inline constexpr int32_t kBenchRingRate = 48000;
inline constexpr uint32_t kBenchRingMilliseconds = 2000;

struct InProcessRing {
    BufferRing ring;
    explicit InProcessRing(int32_t channelCount) { ring.configure(channelCount * 2, kBenchRingRate, kBenchRingMilliseconds); }
    CaptureRing *capture() { return &ring; }
    bool ready() const { return ring.slotCount() > 0; }
    const uint8_t *frontBytes()
    {
        std::lock_guard<std::mutex> reading(ring.readMutex());
        const BufferRing::Slot *slot = ring.front();
        return slot != nullptr ? slot->buffer.data : nullptr;
    }
    // The oldest queued buffer's bytes, taken off the ring, or null. Without the read mutex,
    // which only a restart's new slots need (none comes here), so that a benchmark that times
    // the reader's part with the driver's counts two atomic operations for it.
    const uint8_t *takeFront()
    {
        const BufferRing::Slot *slot = ring.empty() ? nullptr : ring.front();
        if (slot == nullptr)
            return nullptr;
        ring.take();
        ring.finish(true);
        return slot->buffer.data;
    }
    void drain()
    {
        while (takeFront() != nullptr) {
        }
    }
    RingStatistics statistics() const { return ring.statistics(); }
};

struct SharedRing {
    SharedBlockRing ring;
    SharedRingConsumer consumer;
    explicit SharedRing(int32_t channelCount)
        : ring(channelCount, OutputSampleFormat::int16, kBenchRingRate, kBenchRingMilliseconds)
    {
    }
    CaptureRing *capture() { return &ring; }
    // Attaches the reader to the block the record's start mapped.
    bool ready() { return ring.block.get() != nullptr && consumer.attach(ring.block.get(), ring.bytes, ""); }
    const uint8_t *frontBytes()
    {
        const SharedRingConsumer::Slot *slot = consumer.front();
        return slot != nullptr ? slot->buffer.data : nullptr;
    }
    const uint8_t *takeFront()
    {
        const SharedRingConsumer::Slot *slot = consumer.front();
        if (slot == nullptr)
            return nullptr;
        const uint8_t *data = slot->buffer.data;
        consumer.take();
        consumer.finish(true);
        return data;
    }
    void drain()
    {
        while (takeFront() != nullptr) {
        }
    }
    RingStatistics statistics() const { return ring.producer.statistics(); }
};
