// SharedRingReader: the pin's ring read from a subscriber's ring in shared memory. It is the
// RingReader that BufferRing::readFrom forwards the delivery thread's reads to, over a
// SharedRingConsumer that the session host's driver thread fills.
//
// Its waits are bounded (kWaitMs), so that a delivery thread whose host has died looks at its
// stop request again soon. A ring that turned faulty or was closed by the host reads as empty.
//
// attach and detach come from the filter's control thread while a delivery thread may still
// be inside a read (one left in a downstream call by the last Stop): every read holds the
// reader's lock shared for its length, detach holds it exclusively, and a read finds nothing
// once it is detached. The pin copies a slot only under its ring's read mutex, which detach
// takes too, so no copy outlives the mapping.
#pragma once

#include "ASIOSource/asio/buffer_ring.h"
#include "ASIOSource/asio/capture_ring.h"
#include "ASIOSource/shared_ring/shared_ring_consumer.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

class SharedRingReader final : public RingReader {
public:
    static constexpr uint32_t kWaitMs = 100;

    // The block as this process mapped it and the wake-up's name; false when the consumer
    // refuses the block.
    bool attach(void *block, uint64_t mappedBytes, const char *wakeName);
    // Stops reading the block; `ring`, when given, reads its own slots again first. Afterwards
    // the block may be unmapped.
    void detach(BufferRing *ring);
    bool attached();

    // The consumer's facts and timing, while attached.
    SharedRingConsumer &consumer() { return m_consumer; }

    bool empty() override;
    const RingSlot *front() override;
    void take() override;
    void finish(bool delivered) override;
    void waitForData() override;
    void wake() override;
    RingStatistics statistics() const override;

private:
    mutable std::shared_mutex m_lock;
    bool m_attached = false;  // written under m_lock held exclusively
    SharedRingConsumer m_consumer;
    RingStatistics m_last{};  // the counts when it was detached
    // The delivery thread's wait while nothing more can come.
    std::mutex m_idleLock;
    std::condition_variable m_idle;
    bool m_woken = false;
};
