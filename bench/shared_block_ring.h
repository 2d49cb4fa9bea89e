// The session host's ring outside Windows: the engine's CaptureRing over a SharedRingProducer
// in a block of the shared layout, as the host's SharedCaptureRing forwards to it, with the
// block in an anonymous shared mapping instead of a named one. A process forked after
// allocateFor maps the same pages at the same address, so a SharedRingConsumer there reads the
// ring across processes, and the wake-up is the futex on the shared page; in this process a
// consumer attaches to `block` and `bytes` as well.
//
// Which thread calls what: as SharedCaptureRing (the host thread allocateFor, ensureSlotsFor
// and timingRunBegun; the driver's thread claim, publish, countDriverLost and timingPair).
#pragma once

#include "ASIOSource/asio/capture_ring.h"
#include "ASIOSource/asio/output_sample_format.h"
#include "ASIOSource/shared_ring/shared_ring_producer.h"

#include <sys/mman.h>

#include <cstdint>
#include <memory>

class SharedBlockRing final : public CaptureRing {
public:
    struct Unmap {
        uint64_t bytes;
        void operator()(uint8_t *block) const { munmap(block, bytes); }
    };

    // A subscriber of `channels` channels in `format` at `framesPerSecond`, whose ring holds
    // `milliseconds` of audio.
    explicit SharedBlockRing(int32_t channels, OutputSampleFormat format = OutputSampleFormat::int16,
                             int32_t framesPerSecond = 48000, uint32_t milliseconds = 2000)
        : m_format{channels * outputSampleBytes(format), framesPerSecond, channels, static_cast<int32_t>(format),
                   outputSampleBytes(format) * 8},
          m_milliseconds(milliseconds)
    {
    }
    ~SharedBlockRing() { unmap(); }
    SharedBlockRing(const SharedBlockRing &) = delete;
    SharedBlockRing &operator=(const SharedBlockRing &) = delete;

    bool allocateFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) override
    {
        unmap();
        const SharedRingShape shape = sharedRingShape(m_format, m_milliseconds, framesPerBuffer, producerBytesPerFrame);
        const SharedRingLayout layout = sharedRingLayout(shape.slotCount, shape.slotBytes);
        if (!layout.valid)
            return false;
        void *mapped = mmap(nullptr, layout.blockBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return false;
        block = std::unique_ptr<uint8_t, Unmap>(static_cast<uint8_t *>(mapped), Unmap{layout.blockBytes});
        bytes = layout.blockBytes;
        if (!formatSharedRing(block.get(), bytes, shape, m_format) || !producer.attach(block.get(), bytes, "")) {
            unmap();
            return false;
        }
        return true;
    }
    // A mapping cannot grow under its reader: buffers that outgrow the slots are refused.
    bool ensureSlotsFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) override
    {
        return int64_t{framesPerBuffer} * producerBytesPerFrame <= producer.slotBytes();
    }
    RingSlot *claim(int32_t byteCount) override { return producer.claim(byteCount); }
    void publish(RingSlot *slot) override { producer.publish(slot); }
    void countDriverLost(int64_t count) override { producer.countDriverLost(count); }
    void timingRunBegun(double sampleRate, double streamUnitsPerFrame, int32_t bufferFrames) override
    {
        producer.timing().reset(sampleRate, streamUnitsPerFrame, bufferFrames);
    }
    void timingPair(int64_t position, int64_t time) override { producer.timing().push(position, time); }

    // The mapping and its length once allocateFor succeeded, and the host's side of the ring.
    std::unique_ptr<uint8_t, Unmap> block{nullptr, Unmap{0}};
    uint64_t bytes = 0;
    SharedRingProducer producer;

private:
    void unmap()
    {
        producer.detach();
        block.reset();
        bytes = 0;
    }

    const SharedRingFormat m_format;
    const uint32_t m_milliseconds;
};
