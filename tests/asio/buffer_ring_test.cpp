// BufferRing: slots in order, a full ring that drops the newest buffer and marks the next one,
// buffers the driver lost marking the next one too, the slot freed last taken first, the
// counts its statistics report, and one producer against one consumer on two threads.
#include "ASIOSource/asio/buffer_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// 4 bytes per frame, 1000 frames per second: a buffer of 10 frames is 10 ms.
BufferRing *newRing(BufferRing &ring, uint32_t milliseconds, int32_t producerBytesPerFrame = 0)
{
    ring.configure(4, 1000, milliseconds);
    return ring.allocateFor(10, producerBytesPerFrame) ? &ring : nullptr;
}

void publish(BufferRing &ring, BufferRing::Slot *slot, int32_t bytes, int64_t start)
{
    slot->buffer.byteCount = bytes;
    slot->buffer.startTime = start;
    slot->buffer.stopTime = start + 10;
    ring.publish(slot);
}

bool push(BufferRing &ring, uint8_t fill, int64_t start)
{
    BufferRing::Slot *slot = ring.claim(40);
    if (slot == nullptr)
        return false;
    std::memset(slot->buffer.data, fill, 40);
    publish(ring, slot, 40, start);
    return true;
}

TEST(BufferRing, holdsTheConfiguredDurationAndNeverFewerThanTwoSlotsOfTheWiderFrame)
{
    struct Case {
        uint32_t milliseconds;
        int32_t producerBytesPerFrame;
        int32_t slots;
        int32_t slotBytes;
    } cases[] = {{100, 0, 10, 40}, {105, 0, 11, 40}, {1, 0, 2, 40}, {2000, 0, 200, 40}, {100, 6, 10, 60},
                 {100, 2, 10, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.milliseconds);
        BufferRing ring;
        ASSERT_NE(newRing(ring, c.milliseconds, c.producerBytesPerFrame), nullptr);
        EXPECT_EQ(ring.slotCount(), c.slots);
        EXPECT_EQ(ring.slotBytes(), c.slotBytes);
        EXPECT_EQ(ring.statistics().slots, c.slots);
    }
    BufferRing unshaped;
    EXPECT_FALSE(unshaped.allocateFor(10, 0));
    EXPECT_EQ(unshaped.slotCount(), 0);
    EXPECT_EQ(unshaped.claim(0), nullptr) << "a ring without slots drops everything";
    EXPECT_EQ(unshaped.statistics().dropped, 1);
}

TEST(BufferRing, givesTheSlotsBackInOrderWithTheirTimesAndBytes)
{
    BufferRing ring;
    ASSERT_NE(newRing(ring, 50), nullptr);  // 5 slots
    EXPECT_EQ(ring.front(), nullptr);
    for (int round = 0; round < 3; ++round) {  // wraps around the slots
        for (uint8_t k = 0; k < 4; ++k)
            ASSERT_TRUE(push(ring, static_cast<uint8_t>(round * 10 + k), round * 100 + k * 10));
        for (uint8_t k = 0; k < 4; ++k) {
            const BufferRing::Slot *slot = ring.front();
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->buffer.startTime, round * 100 + k * 10);
            EXPECT_EQ(slot->buffer.stopTime, round * 100 + k * 10 + 10);
            EXPECT_EQ(slot->buffer.byteCount, 40);
            EXPECT_EQ(slot->buffer.data[39], round * 10 + k);
            EXPECT_FALSE(slot->discontinuity);
            ring.take();
            ring.finish(k % 2 == 0);
        }
        EXPECT_EQ(ring.front(), nullptr);
    }
    BufferRing::Statistics s = ring.statistics();
    EXPECT_EQ(s.captured, 12);
    EXPECT_EQ(s.delivered, 6);
    EXPECT_EQ(s.dropped, 0);
    EXPECT_EQ(s.highWater, 4);
    EXPECT_EQ(s.queued, 0);
    EXPECT_EQ(s.driverLost, -1) << "no driver positions reported";
}

TEST(BufferRing, aFullRingDropsTheNewestBufferAndMarksTheNextOneQueued)
{
    BufferRing ring;
    ASSERT_NE(newRing(ring, 30), nullptr);  // 3 slots
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(push(ring, 1, k * 10));
    EXPECT_FALSE(push(ring, 2, 30));
    EXPECT_FALSE(push(ring, 2, 40));
    EXPECT_EQ(ring.claim(41), nullptr) << "larger than a slot";
    ring.take();
    ring.finish(true);
    ASSERT_TRUE(push(ring, 3, 50));

    std::vector<int64_t> starts;
    std::vector<bool> marks;
    while (const BufferRing::Slot *slot = ring.front()) {
        starts.push_back(slot->buffer.startTime);
        marks.push_back(slot->discontinuity);
        ring.take();
        ring.finish(true);
    }
    EXPECT_EQ(starts, (std::vector<int64_t>{10, 20, 50}));
    EXPECT_EQ(marks, (std::vector<bool>{false, false, true}));
    BufferRing::Statistics s = ring.statistics();
    EXPECT_EQ(s.dropped, 3);
    EXPECT_EQ(s.captured, 7);
    EXPECT_EQ(s.delivered, 4);
    EXPECT_EQ(s.highWater, 3);

    ring.countDriverLost(0);
    ring.countDriverLost(2);
    EXPECT_EQ(ring.statistics().driverLost, 2);
    ring.reset();
    s = ring.statistics();
    EXPECT_EQ(s.captured + s.delivered + s.dropped + s.highWater + s.queued, 0);
    EXPECT_EQ(s.driverLost, -1);
}

TEST(BufferRing, theDriversLostBuffersAreCountedAndMarkTheNextOneQueued)
{
    BufferRing ring;
    ASSERT_NE(newRing(ring, 50), nullptr);
    // lost before each buffer (-1: this buffer reports nothing)
    const int64_t lost[] = {0, 0, 3, -1, 0, 1, 0};
    std::vector<bool> expected;
    int64_t start = 0;
    for (int64_t count : lost) {
        if (count >= 0)
            ring.countDriverLost(count);
        ASSERT_TRUE(push(ring, 1, start));
        expected.push_back(count > 0);
        start += 10;
        const BufferRing::Slot *slot = ring.front();
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->discontinuity, expected.back()) << "buffer " << expected.size();
        ring.take();
        ring.finish(true);
    }
    EXPECT_EQ(ring.statistics().driverLost, 4);
    EXPECT_EQ(ring.statistics().dropped, 0) << "the driver's losses are not the ring's drops";
}

// A consumer that keeps up gets the same slot back each time: the producer writes into memory
// it touched a buffer ago, never into a slot of the ring's far end. With a backlog the slots
// come back in the order they were published, and the one freed last is used first.
TEST(BufferRing, theNextBufferGoesIntoTheSlotFreedMostRecently)
{
    BufferRing ring;
    ASSERT_NE(newRing(ring, 100), nullptr);  // 10 slots
    std::vector<const uint8_t *> used;
    for (int k = 0; k < 50; ++k) {
        ASSERT_TRUE(push(ring, static_cast<uint8_t>(k), k * 10));
        const BufferRing::Slot *slot = ring.front();
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->buffer.startTime, k * 10);
        used.push_back(slot->buffer.data);
        ring.take();
        ring.finish(true);
    }
    for (const uint8_t *data : used)
        EXPECT_EQ(data, used.front()) << "one warm slot";

    // A backlog of four: slots A B C D queued, then two taken (A, B freed in that order).
    std::vector<const uint8_t *> queued;
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(push(ring, static_cast<uint8_t>(100 + k), 1000 + k * 10));
    for (int k = 0; k < 2; ++k) {
        queued.push_back(ring.front()->buffer.data);
        ring.take();
        ring.finish(true);
    }
    BufferRing::Slot *next = ring.claim(40);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->buffer.data, queued[1]) << "B, freed last";
    publish(ring, next, 40, 1040);
    next = ring.claim(40);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->buffer.data, queued[0]) << "then A";
    publish(ring, next, 40, 1050);

    std::vector<int64_t> starts;
    while (const BufferRing::Slot *slot = ring.front()) {
        starts.push_back(slot->buffer.startTime);
        ring.take();
        ring.finish(true);
    }
    EXPECT_EQ(starts, (std::vector<int64_t>{1020, 1030, 1040, 1050})) << "delivered in the order published";
}

// A restart of the driver at a larger buffer: the slots grow and what was queued moves into
// them in order; when they are fewer, the oldest queued are dropped, counted and the first kept
// is marked. A smaller or equal buffer keeps the slots.
TEST(BufferRing, aRestartWithLargerBuffersCarriesTheQueueIntoLargerSlots)
{
    struct Case {
        int queued;
        int32_t slots;
        int64_t dropped;
        int64_t firstStart;
    } cases[] = {{2, 5, 0, 0}, {7, 5, 2, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.queued);
        BufferRing ring;
        ASSERT_NE(newRing(ring, 100), nullptr);  // 10 slots of 40 bytes
        ASSERT_TRUE(push(ring, 9, -10));
        {
            std::lock_guard<std::mutex> reading(ring.readMutex());
            ring.take();  // the ring has wrapped once the queue below is in
        }
        ring.finish(true);
        for (int k = 0; k < c.queued; ++k)
            ASSERT_TRUE(push(ring, static_cast<uint8_t>(k), k * 10));
        ASSERT_TRUE(ring.ensureSlotsFor(10, 4));
        ASSERT_TRUE(ring.ensureSlotsFor(5, 4));
        EXPECT_EQ(ring.slotBytes(), 40);

        ASSERT_TRUE(ring.ensureSlotsFor(20, 4));
        EXPECT_EQ(ring.slotBytes(), 80);
        EXPECT_EQ(ring.slotCount(), c.slots);
        BufferRing::Statistics s = ring.statistics();
        EXPECT_EQ(s.dropped, c.dropped);
        EXPECT_EQ(s.queued, c.queued - c.dropped);
        BufferRing::Slot *slot = ring.claim(80);
        if (c.queued - c.dropped < c.slots) {
            ASSERT_NE(slot, nullptr);
            publish(ring, slot, 80, 1000);
        }
        std::vector<int64_t> starts;
        std::vector<bool> marks;
        std::vector<uint8_t> bytes;
        std::lock_guard<std::mutex> reading(ring.readMutex());
        while (const BufferRing::Slot *next = ring.front()) {
            starts.push_back(next->buffer.startTime);
            marks.push_back(next->discontinuity);
            bytes.push_back(next->buffer.data[39]);
            ring.take();
            ring.finish(true);
        }
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts.front(), c.firstStart);
        EXPECT_EQ(marks.front(), c.dropped > 0);
        for (size_t n = 1; n < starts.size(); ++n) {
            EXPECT_GT(starts[n], starts[n - 1]);
            EXPECT_FALSE(marks[n]) << n;
        }
        for (size_t n = 0; n < bytes.size() && starts[n] < 1000; ++n)
            EXPECT_EQ(bytes[n], starts[n] / 10) << "the bytes moved with their slot";
    }
}

// The producer never waits: it drops when the consumer is behind. Every buffer is either
// delivered in order or counted as dropped, and the first one after each drop is marked.
TEST(BufferRing, oneProducerAndOneConsumerOnTwoThreadsLoseNothingUncounted)
{
    BufferRing ring;
    ASSERT_NE(newRing(ring, 40), nullptr);  // 4 slots
    constexpr int64_t kBuffers = 200000;
    std::vector<int64_t> received;
    received.reserve(kBuffers);
    int64_t markedGaps = 0;
    int64_t unmarkedGaps = 0;
    std::thread consumer([&] {
        int64_t expected = 0;
        for (;;) {
            if (ring.empty()) {
                ring.waitForData();
                continue;
            }
            std::lock_guard<std::mutex> reading(ring.readMutex());
            const BufferRing::Slot *slot = ring.front();
            const int64_t k = slot->buffer.startTime;
            if (k < 0) {
                ring.take();
                ring.finish(false);
                return;
            }
            int64_t value;
            std::memcpy(&value, slot->buffer.data, sizeof value);
            EXPECT_EQ(value, k);
            if (k != expected)
                (slot->discontinuity ? markedGaps : unmarkedGaps) += 1;
            expected = k + 1;
            received.push_back(k);
            ring.take();
            ring.finish(true);
        }
    });
    int64_t refused = 0;
    for (int64_t k = 0; k < kBuffers; ++k) {
        if (BufferRing::Slot *slot = ring.claim(8)) {
            std::memcpy(slot->buffer.data, &k, sizeof k);
            slot->buffer.byteCount = 8;
            slot->buffer.startTime = k;
            ring.publish(slot);
        } else {
            ++refused;
        }
    }
    int64_t endAttempts = 1;
    BufferRing::Slot *end;
    while ((end = ring.claim(0)) == nullptr) {
        ++endAttempts;
        std::this_thread::yield();
    }
    end->buffer.byteCount = 0;
    end->buffer.startTime = -1;
    ring.publish(end);
    consumer.join();

    const BufferRing::Statistics s = ring.statistics();
    EXPECT_EQ(s.captured, kBuffers + endAttempts);
    EXPECT_EQ(s.dropped, refused + endAttempts - 1);
    EXPECT_EQ(s.delivered, static_cast<int64_t>(received.size()));
    EXPECT_EQ(kBuffers - static_cast<int64_t>(received.size()), refused) << "every missing buffer was counted";
    EXPECT_EQ(unmarkedGaps, 0);
    EXPECT_LE(markedGaps, refused);
    for (size_t n = 1; n < received.size(); ++n)
        ASSERT_LT(received[n - 1], received[n]);
    EXPECT_LE(s.highWater, 4);
    EXPECT_EQ(s.queued, 0);
}

// The ring's wake-up: a post before the wait is kept, and two threads that hand a turn back
// and forth a hundred thousand times never lose a wake (a lost one hangs the test).
TEST(WakeSignal, keepsAPostMadeBeforeTheWaitAndLosesNoWakeBetweenTwoThreads)
{
    WakeSignal early;
    early.post();
    early.wait();  // returns at once

    WakeSignal toA, toB;
    std::atomic<int64_t> turn{0};
    constexpr int64_t kRounds = 100000;
    std::thread b([&] {
        for (int64_t n = 1; n < 2 * kRounds; n += 2) {
            while (turn.load() != n)
                toB.wait();
            turn.store(n + 1);
            toA.post();
        }
    });
    for (int64_t n = 0; n < 2 * kRounds; n += 2) {
        while (turn.load() != n)
            toA.wait();
        turn.store(n + 1);
        toB.post();
    }
    b.join();
    EXPECT_EQ(turn.load(), 2 * kRounds);
}

}  // namespace
