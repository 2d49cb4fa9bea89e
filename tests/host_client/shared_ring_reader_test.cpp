// The pin's ring read from a ring in shared memory, as a filter whose session runs in the
// session host reads it: the buffers, their marks and counts arrive through BufferRing's own
// consumer calls, and each buffer's place on the driver's timing belongs to the timing that
// the filter's clock reads from the same block.
#include "ASIOSource/asio/buffer_ring.h"
#include "ASIOSource/asio/driver_timing.h"
#include "ASIOSource/host_client/shared_ring_reader.h"
#include "shared_ring_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

class RingReaderOverSharedBlock : public ::testing::Test {
protected:
    // The host's side as the fixture makes it; the filter's side is the reader, not the
    // fixture's consumer.
    GuardedRing block{4, 40};
    SharedRingReader reader;
    BufferRing pinRing;

    void SetUp() override
    {
        ASSERT_TRUE(block.hostAttached);
        block.consumer.detach();
        ASSERT_TRUE(reader.attach(block.block, block.layout.blockBytes, block.wakeName.c_str()));
        pinRing.readFrom(&reader);
    }
    void TearDown() override { reader.detach(&pinRing); }

    // What the pin's delivery thread does with one buffer.
    bool takeFromPin(uint64_t number, bool *discontinuity)
    {
        std::lock_guard<std::mutex> reading(pinRing.readMutex());
        const RingSlot *slot = pinRing.front();
        if (slot == nullptr)
            return false;
        *discontinuity = slot->discontinuity;
        const bool whole = slot->buffer.byteCount == 40 && bufferHolds(slot->buffer.data, 40, number) &&
                           slot->buffer.startTime == static_cast<int64_t>(number) * 10;
        pinRing.take();
        return whole;
    }
};

TEST_F(RingReaderOverSharedBlock, thePinsRingDeliversTheHostsBuffersInOrderWithTheirDropsMarkedAndCounted)
{
    EXPECT_TRUE(pinRing.empty());
    for (uint64_t n = 0; n < 4; ++n)
        ASSERT_TRUE(publishBuffer(block.producer, n, 40));
    EXPECT_FALSE(publishBuffer(block.producer, 4, 40)) << "the ring is full: buffer 4 is dropped";
    bool discontinuity = true;
    for (uint64_t n = 0; n < 4; ++n) {
        ASSERT_TRUE(takeFromPin(n, &discontinuity)) << n;
        EXPECT_FALSE(discontinuity);
        pinRing.finish(true);
    }
    ASSERT_TRUE(publishBuffer(block.producer, 5, 40));
    ASSERT_TRUE(takeFromPin(5, &discontinuity));
    EXPECT_TRUE(discontinuity) << "the buffer after the drop is marked";
    pinRing.finish(false);

    const RingStatistics s = pinRing.statistics();
    EXPECT_EQ(s.captured, 6);
    EXPECT_EQ(s.dropped, 1);
    EXPECT_EQ(s.delivered, 4);
    EXPECT_EQ(s.slots, 4);
    EXPECT_EQ(s.queued, 0);
    EXPECT_TRUE(block.guardsIntact());
}

TEST_F(RingReaderOverSharedBlock, aDetachedReaderHandsThePinItsOwnSlotsBackAndKeepsTheLastCounts)
{
    ASSERT_TRUE(publishBuffer(block.producer, 0, 40));
    bool discontinuity = false;
    ASSERT_TRUE(takeFromPin(0, &discontinuity));
    pinRing.finish(true);
    ASSERT_TRUE(publishBuffer(block.producer, 1, 40));
    reader.detach(&pinRing);
    EXPECT_FALSE(pinRing.readsElsewhere());
    EXPECT_TRUE(pinRing.empty()) << "the pin reads its own empty slots";
    EXPECT_TRUE(reader.empty());
    EXPECT_EQ(reader.front(), nullptr);
    const RingStatistics s = reader.statistics();
    EXPECT_EQ(s.captured, 2);
    EXPECT_EQ(s.delivered, 1);
}

TEST_F(RingReaderOverSharedBlock, theDeliveryThreadsWaitEndsWithinItsBoundWhenTheHostWritesNothingMore)
{
    // A host that died publishes nothing and wakes no one; one that closed the ring makes the
    // consumer's wait return at once, which must not turn into a spin.
    using Clock = std::chrono::steady_clock;
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "silent");
        if (closed)
            block.producer.close();
        int waits = 0;
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(SharedRingReader::kWaitMs);
        while (Clock::now() < until) {
            pinRing.waitForData();
            ++waits;
        }
        // Several bounded waits fit into one bound only if they return early; a spin makes
        // thousands.
        EXPECT_LE(waits, 3);
        EXPECT_TRUE(pinRing.empty());
    }
}

// The filter's Stop releases the mapping while a delivery thread may still be reading the ring
// (one left in a downstream call): after detach nothing reads the block, which is poisoned
// here as an unmapped view would be, while the delivery loop runs on.
TEST_F(RingReaderOverSharedBlock, noReadOfTheBlockOutlivesDetachWhileTheDeliveryLoopRunsOn)
{
    std::atomic<bool> stop{false};
    std::atomic<int64_t> delivered{0};
    std::atomic<int64_t> loopsAfterDetach{0};
    std::atomic<bool> detached{false};
    std::thread delivery([&] {
        // The pin's delivery loop (audio_output_pin.cpp), copying each slot under the read mutex.
        uint8_t copy[40];
        while (!stop.load()) {
            if (detached.load())
                loopsAfterDetach.fetch_add(1);
            if (pinRing.empty()) {
                pinRing.waitForData();
                continue;
            }
            {
                std::lock_guard<std::mutex> reading(pinRing.readMutex());
                const RingSlot *slot = pinRing.front();
                if (slot == nullptr)
                    continue;
                std::memcpy(copy, slot->buffer.data, sizeof copy);
                pinRing.take();
            }
            pinRing.finish(true);
            delivered.fetch_add(1);
        }
    });
    for (uint64_t n = 0; n < 200; ++n) {
        while (!publishBuffer(block.producer, n, 40))
            std::this_thread::yield();
    }
    while (delivered.load() < 100)
        std::this_thread::yield();
    reader.detach(&pinRing);
    SHARED_RING_POISON(block.block, block.layout.blockBytes);
    detached.store(true);
    while (loopsAfterDetach.load() < 20) {
        pinRing.wake();  // the pin's own empty ring sleeps until woken
        std::this_thread::yield();
    }
    stop.store(true);
    pinRing.wake();
    delivery.join();
    SHARED_RING_UNPOISON(block.block, block.layout.blockBytes);
    EXPECT_GE(delivered.load(), 100);
    EXPECT_TRUE(pinRing.empty());
}

// The host's driver thread places each buffer on its session's timing, whose epochs count the
// session's own resets and restarts; the subscriber's ring carries the pairs under its own
// count, which starts when the subscriber joins. The filter stamps a buffer only when its
// epoch is the estimate's: the two must agree however many runs the session had before.
TEST_F(RingReaderOverSharedBlock, eachBuffersEpochIsTheOneOfTheEstimateTheFiltersClockReads)
{
    constexpr double kRate = 1000.0;  // the fixture's format: 10 frames a buffer
    constexpr int32_t kFrames = 10;
    TimingFeed session;
    for (int run = 0; run < 3; ++run)  // runs and restarts before this subscriber joined
        session.reset(kRate, 1e7 / kRate, kFrames);
    block.producer.timing().reset(kRate, 1e7 / kRate, kFrames);  // timingRunBegun

    uint64_t number = 0;
    for (int run = 0; run < 2; ++run) {
        if (run == 1) {  // a restart: both count again from position 0
            session.reset(kRate, 1e7 / kRate, kFrames);
            block.producer.timing().reset(kRate, 1e7 / kRate, kFrames);
        }
        for (int64_t b = 0; b < 3; ++b, ++number) {
            const int64_t position = b * kFrames;
            const int64_t time = 5'000'000 + static_cast<int64_t>(number) * 100'000;
            session.push(position, time);
            block.producer.timing().push(position, time);
            SharedRingProducer::Slot *slot = block.producer.claim(40);
            ASSERT_NE(slot, nullptr);
            fillBuffer(slot->buffer.data, 40, number);
            slot->buffer.byteCount = 40;
            slot->buffer.frameCount = kFrames;
            slot->buffer.firstFrame = position;
            slot->buffer.timingEpoch = session.epoch();  // as the driver's thread places it
            block.producer.publish(slot);

            const TimingEstimate clock = reader.consumer().timing().estimate(true);
            std::lock_guard<std::mutex> reading(pinRing.readMutex());
            const RingSlot *queued = pinRing.front();
            ASSERT_NE(queued, nullptr);
            ASSERT_TRUE(clock.valid);
            EXPECT_EQ(queued->buffer.timingEpoch, clock.epoch) << "run " << run << " buffer " << b;
            EXPECT_NEAR(clock.timeAt(static_cast<double>(queued->buffer.firstFrame)), static_cast<double>(time), 1.0);
            pinRing.take();
            pinRing.finish(true);
        }
    }
}

}  // namespace
