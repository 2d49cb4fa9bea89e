// SharedCaptureRing: a subscriber's ring as the engine sees it in the session host, in one
// block of memory that the subscriber's filter maps (docs/shared-ring.md).
//
// allocateFor (the host thread that joins the subscriber to its session) creates the named
// mapping with the owner-only access list, formats it for the ring's slot count and buffers of
// the session's size, and attaches a SharedRingProducer to it. A name that exists already is
// refused rather than opened: it is not this host's object. The driver's thread then claims,
// publishes and counts through the producer, and the session's timing pairs go into the
// block's timing ring, so that the filter's clock in the other process reads what the
// session's own timing reads.
//
// A mapping cannot grow while a client maps it. After a restart whose buffers no longer fit
// the slots, ensureSlotsFor answers false and the ring is outgrown(): the producer refuses
// every larger buffer (counted as dropped) and the subscription ends with a run-failed event
// that says so, after which the client subscribes again.
//
// Which thread calls what:
//   host thread, nothing streaming:  allocateFor, ensureSlotsFor, timingRunBegun,
//                                    markNextPublished, close
//   driver's thread:                 claim, publish, countDriverLost, timingPair,
//                                    timingSource
//   any host thread:                 statistics, the geometry, ready, outgrown
#pragma once

#include "ASIOSource/asio/capture_ring.h"
#include "ASIOSource/asio/output_sample_format.h"
#include "ASIOSource/shared_ring/shared_ring_producer.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace host_program {

class SharedCaptureRing final : public CaptureRing {
public:
    // The mapping's and the wake event's names, their access list (not owned), the ring's slot
    // count (at least 2) and the subscriber's sample format.
    SharedCaptureRing(std::string mappingName, std::string wakeName, SECURITY_ATTRIBUTES *security,
                      uint32_t slotCount, OutputSampleFormat format);
    ~SharedCaptureRing();
    SharedCaptureRing(const SharedCaptureRing &) = delete;
    SharedCaptureRing &operator=(const SharedCaptureRing &) = delete;

    bool allocateFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) override;
    bool ensureSlotsFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) override;

    RingSlot *claim(int32_t byteCount) override { return m_producer.claim(byteCount); }
    void publish(RingSlot *slot) override { m_producer.publish(slot); }
    void countDriverLost(int64_t count) override { m_producer.countDriverLost(count); }
    void timingRunBegun(double sampleRate, double streamUnitsPerFrame, int32_t bufferFrames) override;
    void timingPair(int64_t position, int64_t time) override { m_producer.timing().push(position, time); }
    void timingSource(bool timedByRecords) override { m_producer.timing().noteTimedByRecords(timedByRecords); }

    // The driver stopped for a restart: the next buffer published carries the discontinuity
    // mark, as the filter's own ring marks it in its process.
    void markNextPublished() { m_producer.markNextPublished(); }

    // Once the engine no longer writes into it: tells the filter that nothing more comes,
    // wakes it, and unmaps the block. The filter's own mapping stays valid until it unmaps.
    void close();

    // The mapping stands, formatted and attached.
    bool ready() const { return m_ready.load(std::memory_order_acquire); }
    // A restart's buffers no longer fit the slots.
    bool outgrown() const { return m_outgrown.load(std::memory_order_acquire); }
    // Why allocateFor failed, in words; empty when it did not.
    const std::string &failure() const { return m_failure; }

    const std::string &mappingName() const { return m_mappingName; }
    const std::string &wakeName() const { return m_wakeName; }
    uint64_t mappingBytes() const { return m_bytes; }
    int32_t slotCount() const { return m_producer.slotCount(); }
    int32_t slotBytes() const { return m_producer.slotBytes(); }
    int32_t bufferFrames() const { return m_bufferFrames.load(std::memory_order_relaxed); }
    int32_t bytesPerFrame() const { return m_format.bytesPerFrame; }
    int32_t channels() const { return m_format.channels; }
    RingStatistics statistics() const;

private:
    void unmap();

    const std::string m_mappingName;
    const std::string m_wakeName;
    SECURITY_ATTRIBUTES *const m_security;
    const int32_t m_slotCount;
    const OutputSampleFormat m_sampleFormat;
    SharedRingFormat m_format{};
    std::atomic<int32_t> m_bufferFrames{0};  // read by other host threads
    HANDLE m_mapping = nullptr;
    void *m_view = nullptr;
    uint64_t m_bytes = 0;
    std::string m_failure;
    SharedRingProducer m_producer;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_outgrown{false};
    // Between close and the statistics of other host threads; the driver's thread never takes it.
    mutable std::mutex m_lock;
};

}  // namespace host_program
