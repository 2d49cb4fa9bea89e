// The host's driver thread and a filter's delivery thread on one ring at full speed, and a
// clock's reader on the timing pairs beside them: every buffer arrives whole and in order or
// is counted as dropped, and the first one after a gap carries the mark.
#include "tests/shared_ring/shared_ring_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr uint64_t kBuffers = 20000;
constexpr int32_t kBytes = 64;

TEST(SharedRingThreads, oneProducerAndOneConsumerLoseNothingUncounted)
{
    GuardedRing ring(4, kBytes);
    ASSERT_TRUE(ring.attached());
    ring.producer.timing().reset(1000.0, 1e4, 16);

    std::thread clockReader([&] {
        uint64_t updates = 0;
        while (!ring.consumer.closed()) {
            const TimingEstimate e = ring.consumer.timing().estimate();
            EXPECT_GE(e.updates, updates) << "the loop never goes back";
            updates = e.updates;
        }
    });
    uint64_t received = 0;
    uint64_t expected = 0;
    bool ordered = true;
    bool whole = true;
    bool gapsMarked = true;
    std::thread delivery([&] {
        for (;;) {
            const SharedRingConsumer::Slot *slot = ring.consumer.front();
            if (slot == nullptr) {
                if (ring.consumer.closed() && ring.consumer.empty())
                    return;
                ring.consumer.waitForData(60000);  // a lost wake-up shows as a test that times out
                continue;
            }
            const uint64_t number = static_cast<uint64_t>(slot->buffer.startTime / 10);
            ordered = ordered && number >= expected;
            gapsMarked = gapsMarked && (number == expected || slot->discontinuity);
            whole = whole && slot->buffer.byteCount == kBytes && bufferHolds(slot->buffer.data, kBytes, number);
            expected = number + 1;
            ++received;
            ring.consumer.take();
            ring.consumer.finish(true);
        }
    });
    for (uint64_t n = 0; n < kBuffers; ++n) {
        publishBuffer(ring.producer, n, kBytes);
        ring.producer.timing().push(static_cast<int64_t>(n) * 16, 1000000 + static_cast<int64_t>(n) * 160000);
        if (n % 64 == 0)
            std::this_thread::yield();  // lets the consumer catch up now and then
    }
    ring.producer.close();
    delivery.join();
    clockReader.join();

    EXPECT_TRUE(ordered);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(gapsMarked);
    const BufferRing::Statistics s = ring.producer.statistics();
    EXPECT_FALSE(ring.producer.faulty());
    EXPECT_FALSE(ring.consumer.faulty());
    EXPECT_EQ(s.captured, static_cast<int64_t>(kBuffers));
    EXPECT_EQ(static_cast<int64_t>(received), s.captured - s.dropped);
    EXPECT_EQ(s.delivered, static_cast<int64_t>(received));
    // A reader that comes late finds older pairs overwritten, as with TimingFeed; the last
    // pair is always in the estimate.
    const TimingEstimate last = ring.consumer.timing().estimate(true);
    EXPECT_TRUE(last.valid);
    EXPECT_EQ(last.anchorPosition, static_cast<int64_t>(kBuffers - 1) * 16);
    EXPECT_TRUE(ring.guardsIntact());
}

}  // namespace
