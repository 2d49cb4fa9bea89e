// The session host's side of a subscriber's ring, for the benchmarks.
#pragma once

#include "ASIOSource/asio/capture_ring.h"
#include "ASIOSource/shared_ring/shared_ring_consumer.h"
#include "ASIOSource/shared_ring/shared_ring_producer.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

// The session host's ring: the engine's CaptureRing over a SharedRingProducer in a block of
// the shared layout (here in this process's own memory, as the host's mapping is to its
// driver's thread), with the timing pairs written into the block, and a SharedRingConsumer
// that empties it.
struct SharedBlockRing final : CaptureRing {
    const int32_t channelCount;
    std::unique_ptr<uint8_t, decltype(&std::free)> block{nullptr, &std::free};
    uint64_t bytes = 0;
    SharedRingProducer producer;
    SharedRingConsumer consumer;

    explicit SharedBlockRing(int32_t channels) : channelCount(channels) {}
    CaptureRing *capture() { return this; }
    bool ready() const { return producer.slotCount() > 0; }
    void drain() {
        if (consumer.front() != nullptr) {
            consumer.take();
            consumer.finish(true);
        }
    }
    RingStatistics statistics() const { return producer.statistics(); }

    bool allocateFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) override {
        const SharedRingFormat format{channelCount * 2, 48000, channelCount, 0, 16};
        const SharedRingShape shape = sharedRingShape(format, 2000, framesPerBuffer, producerBytesPerFrame);
        const SharedRingLayout layout = sharedRingLayout(shape.slotCount, shape.slotBytes);
        bytes = (layout.blockBytes + 4095) / 4096 * 4096;
        block.reset(static_cast<uint8_t *>(std::aligned_alloc(4096, static_cast<size_t>(bytes))));
        return block != nullptr && formatSharedRing(block.get(), bytes, shape, format) &&
               producer.attach(block.get(), bytes, "bench") && consumer.attach(block.get(), bytes, "bench");
    }
    bool ensureSlotsFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) override {
        return int64_t{framesPerBuffer} * producerBytesPerFrame <= producer.slotBytes();
    }
    RingSlot *claim(int32_t byteCount) override { return producer.claim(byteCount); }
    void publish(RingSlot *slot) override { producer.publish(slot); }
    void countDriverLost(int64_t count) override { producer.countDriverLost(count); }
    void timingRunBegun(double sampleRate, double streamUnitsPerFrame, int32_t bufferFrames) override {
        producer.timing().reset(sampleRate, streamUnitsPerFrame, bufferFrames);
    }
    void timingPair(int64_t position, int64_t time) override { producer.timing().push(position, time); }
};
