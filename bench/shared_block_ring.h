// The session host's ring outside Windows: the engine's CaptureRing over a SharedRingProducer
// in a block of the shared layout, as the host's SharedCaptureRing forwards to it, with the
// block in an anonymous shared mapping instead of a named one. A process forked after
// allocateFor maps the same pages at the same address, so a SharedRingConsumer there reads the
// ring across processes, and the wake-up is the futex on the shared page; in this process a
// consumer attaches to block() and bytes() as well.
//
// Which thread calls what: as SharedCaptureRing (the host thread allocateFor, ensureSlotsFor
// and timingRunBegun; the driver's thread claim, publish, countDriverLost and timingPair).
#pragma once

#include "ASIOSource/asio/capture_ring.h"
#include "ASIOSource/asio/output_sample_format.h"
#include "ASIOSource/shared_ring/shared_ring_producer.h"

#include <sys/mman.h>

#include <cstdint>

class SharedBlockRing final : public CaptureRing {
public:
    // A subscriber of `channels` channels in `format` at `framesPerSecond`, whose ring holds
    // `milliseconds` of audio.
    SharedBlockRing(int32_t channels, OutputSampleFormat format, int32_t framesPerSecond, uint32_t milliseconds)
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
        void *block = mmap(nullptr, layout.blockBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            return false;
        m_block = static_cast<uint8_t *>(block);
        m_bytes = layout.blockBytes;
        if (!formatSharedRing(m_block, m_bytes, shape, m_format) || !m_producer.attach(m_block, m_bytes, "")) {
            unmap();
            return false;
        }
        return true;
    }
    // A mapping cannot grow under its reader: buffers that outgrow the slots are refused.
    bool ensureSlotsFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) override
    {
        return int64_t{framesPerBuffer} * producerBytesPerFrame <= m_producer.slotBytes();
    }
    RingSlot *claim(int32_t byteCount) override { return m_producer.claim(byteCount); }
    void publish(RingSlot *slot) override { m_producer.publish(slot); }
    void countDriverLost(int64_t count) override { m_producer.countDriverLost(count); }
    void timingRunBegun(double sampleRate, double streamUnitsPerFrame, int32_t bufferFrames) override
    {
        m_producer.timing().reset(sampleRate, streamUnitsPerFrame, bufferFrames);
    }
    void timingPair(int64_t position, int64_t time) override { m_producer.timing().push(position, time); }

    uint8_t *block() const { return m_block; }
    uint64_t bytes() const { return m_bytes; }
    SharedRingProducer &producer() { return m_producer; }
    const SharedRingProducer &producer() const { return m_producer; }

private:
    void unmap()
    {
        m_producer.detach();
        if (m_block != nullptr)
            munmap(m_block, m_bytes);
        m_block = nullptr;
        m_bytes = 0;
    }

    const SharedRingFormat m_format;
    const uint32_t m_milliseconds;
    uint8_t *m_block = nullptr;
    uint64_t m_bytes = 0;
    SharedRingProducer m_producer;
};
