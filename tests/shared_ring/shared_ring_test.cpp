// The ring in shared memory on one thread: its fixed layout, slots in order, a full ring that
// drops the newest buffer and marks the next one, the driver's lost buffers, the slot freed
// last filled first, the statistics both sides see, and the checks each side makes of what
// the other wrote: a hostile filter never makes the host write outside the block, and a
// wild host never makes the filter read outside it.
#include "tests/shared_ring/shared_ring_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(SharedRingLayout, placesEveryRegionAtTheOffsetsBothWidthsCompute)
{
    // The figures of docs/shared-ring.md: 5 slots of 40 bytes.
    const SharedRingLayout layout = sharedRingLayout(5, 40);
    ASSERT_TRUE(layout.valid);
    EXPECT_EQ(kSharedRingFixedBytes, 66048u);
    // The offsets build on each other. A 40-byte slot occupies 64 bytes; five records take 320
    // (66048 + 320 = 66368), the published queue takes 64 (66368 + 64 = 66432), the slot data
    // begins at 69632, which is 17 x 4096, and five strides of 64 end the block at 69952.
    EXPECT_EQ(layout.slotStride, 64u);
    EXPECT_EQ(layout.slotRecords, 66048u);
    EXPECT_EQ(layout.publishedQueue, 66368u);
    EXPECT_EQ(layout.freedQueue, 66432u);
    EXPECT_EQ(layout.slotData, 69632u);
    EXPECT_EQ(layout.blockBytes, 69952u);

    // One slot is too few, and zero or negative bytes make no slot. The pairs with + 1 pass a
    // single limit by one, while the last pair keeps to both limits and is refused for the two
    // together.
    for (const auto &[slots, bytes] : {std::pair{1, 40}, {kSharedRingMaxSlots + 1, 40}, {4, 0}, {4, -1},
                                      {4, kSharedRingMaxSlotBytes + 1}, {kSharedRingMaxSlots, kSharedRingMaxSlotBytes}})
        EXPECT_FALSE(sharedRingLayout(slots, bytes).valid) << slots << " x " << bytes;
}

TEST(SharedRingLayout, holdsTheConfiguredDurationAndNeverFewerThanTwoSlotsOfTheWiderFrame)
{
    // BufferRing's shapes for the same requests.
    struct Case {
        // At 1000 frames per second a buffer of 10 frames lasts 10 ms, so 100 ms need 10 slots,
        // 105 ms round up to 11, and 1 ms would need one but gets the minimum of two.
        uint32_t milliseconds;
        // The slot is sized for the wider of this and the format's 4 bytes: 6 gives 10 x 6 = 60
        // bytes, while 2 and 0 leave 10 x 4 = 40.
        int32_t producerBytesPerFrame;
        int32_t slots;
        int32_t slotBytes;
    } cases[] = {{100, 0, 10, 40}, {105, 0, 11, 40}, {1, 0, 2, 40}, {2000, 0, 200, 40}, {100, 6, 10, 60}, {100, 2, 10, 40}};
    for (const Case &c : cases) {
        const SharedRingShape shape = sharedRingShape(kTestFormat, c.milliseconds, 10, c.producerBytesPerFrame);
        EXPECT_EQ(shape.slotCount, c.slots) << c.milliseconds;
        EXPECT_EQ(shape.slotBytes, c.slotBytes) << c.milliseconds;
    }
    EXPECT_EQ(sharedRingShape(kTestFormat, 100, 0, 0).slotCount, 0);
    // 100 000 000 ms at 48 000 one-frame buffers per second come to 4 800 000 000 slots, which
    // does not fit in 32 bits. The shape must report 0, not a wrapped count.
    EXPECT_EQ(sharedRingShape(SharedRingFormat{4, 48000, 2, 0, 16}, 100000000, 1, 0).slotCount, 0)
        << "more slots than a block may hold";
}

TEST(SharedRing, givesTheSlotsBackInOrderWithTheirRecordsAndBytes)
{
    // Twelve buffers pass through a ring of five, four at a time, so slots and queue positions are
    // used again while the ring never fills.
    GuardedRing ring(5);
    ASSERT_TRUE(ring.attached());
    EXPECT_TRUE(ring.consumer.empty());
    EXPECT_EQ(ring.consumer.front(), nullptr);
    uint64_t number = 0;
    for (int round = 0; round < 3; ++round) {  // wraps around the slots
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE(publishBuffer(ring.producer, number + k, 40));
        for (int k = 0; k < 4; ++k, ++number) {
            // The slot's contents are checked before take, because take makes the slot available
            // for the producer to fill again.
            const SharedRingConsumer::Slot *slot = ring.consumer.front();
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot, ring.consumer.front()) << "front stays until take";
            EXPECT_EQ(slot->buffer.startTime, static_cast<int64_t>(number) * 10);
            EXPECT_EQ(slot->buffer.stopTime, static_cast<int64_t>(number) * 10 + 10);
            EXPECT_EQ(slot->buffer.firstFrame, static_cast<int64_t>(number) * 10);
            EXPECT_EQ(slot->buffer.timingEpoch, 1u);
            EXPECT_EQ(slot->buffer.byteCount, 40);
            EXPECT_EQ(slot->buffer.frameCount, 10);
            EXPECT_TRUE(bufferHolds(slot->buffer.data, 40, number));
            EXPECT_FALSE(slot->discontinuity);
            ring.consumer.take();
            ring.consumer.finish(true);
        }
        EXPECT_TRUE(ring.consumer.empty());
    }
    EXPECT_FALSE(ring.producer.faulty());
    EXPECT_FALSE(ring.consumer.faulty());
    EXPECT_TRUE(ring.guardsIntact());
}

TEST(SharedRing, aFullRingDropsTheNewestBufferCountsItAndMarksTheNextOneQueued)
{
    GuardedRing ring(3);
    ASSERT_TRUE(ring.attached());
    for (uint64_t n = 0; n < 3; ++n)
        ASSERT_TRUE(publishBuffer(ring.producer, n, 40));
    EXPECT_FALSE(publishBuffer(ring.producer, 3, 40)) << "the newest buffer goes";
    EXPECT_FALSE(publishBuffer(ring.producer, 4, 40));
    // This claim counts as a drop as well, although an empty ring could not have held it either;
    // it is the third of the three in the statistics below.
    EXPECT_EQ(ring.producer.claim(41), nullptr) << "larger than a slot";
    for (uint64_t n = 0; n < 3; ++n) {
        const SharedRingConsumer::Slot *slot = ring.consumer.front();
        ASSERT_NE(slot, nullptr);
        EXPECT_TRUE(bufferHolds(slot->buffer.data, 40, n)) << "the queued ones stay as they were";
        EXPECT_FALSE(slot->discontinuity);
        ring.consumer.take();
        ring.consumer.finish(true);
    }
    ASSERT_TRUE(publishBuffer(ring.producer, 5, 40));
    ASSERT_TRUE(publishBuffer(ring.producer, 6, 40));
    // Three losses leave a single mark: buffer 5 carries it, and buffer 6, published right after,
    // does not.
    const SharedRingConsumer::Slot *marked = ring.consumer.front();
    ASSERT_NE(marked, nullptr);
    EXPECT_TRUE(bufferHolds(marked->buffer.data, 40, 5));
    EXPECT_TRUE(marked->discontinuity) << "the first buffer after the drops";
    ring.consumer.take();
    ring.consumer.finish(false);
    ASSERT_NE(ring.consumer.front(), nullptr);
    EXPECT_FALSE(ring.consumer.front()->discontinuity);

    for (const BufferRing::Statistics &s : {ring.producer.statistics(), ring.consumer.statistics()}) {
        // Buffers 0, 1, 2, 5 and 6 were published and three were refused, which makes 8 captured.
        // Delivered is 3 because buffer 5 ended with finish(false), and buffer 6 is the one still
        // queued. The driver's losses read -1 because countDriverLost was not called.
        EXPECT_EQ(s.captured, 8);
        EXPECT_EQ(s.dropped, 3);
        EXPECT_EQ(s.delivered, 3);
        EXPECT_EQ(s.slots, 3);
        EXPECT_EQ(s.highWater, 3);
        EXPECT_EQ(s.queued, 1);
        EXPECT_EQ(s.driverLost, -1);
    }
}

TEST(SharedRing, theDriversLostBuffersAreCountedAndMarkTheNextOneQueued)
{
    GuardedRing ring(4);
    ASSERT_TRUE(ring.attached());
    ring.producer.countDriverLost(0);
    ASSERT_TRUE(publishBuffer(ring.producer, 0, 40));
    // The report of 2 marks buffer 1, where the report of 0 left buffer 0 unmarked.
    // markNextPublished below marks buffer 2 without counting anything, so the total stays 2.
    // Buffer 3 shows that a mark is used up by one buffer.
    ring.producer.countDriverLost(2);
    ASSERT_TRUE(publishBuffer(ring.producer, 1, 40));
    ring.producer.markNextPublished();
    ASSERT_TRUE(publishBuffer(ring.producer, 2, 40));
    ASSERT_TRUE(publishBuffer(ring.producer, 3, 40));
    for (bool expected : {false, true, true, false}) {
        ASSERT_NE(ring.consumer.front(), nullptr);
        EXPECT_EQ(ring.consumer.front()->discontinuity, expected);
        ring.consumer.take();
        ring.consumer.finish(true);
    }
    EXPECT_EQ(ring.producer.statistics().driverLost, 2);
    EXPECT_EQ(ring.consumer.statistics().driverLost, 2);
}

TEST(SharedRing, theNextBufferGoesIntoTheSlotFreedMostRecently)
{
    GuardedRing ring(8);
    ASSERT_TRUE(ring.attached());
    const uint8_t *first = nullptr;
    // Each buffer is taken before the next is published, so the slot just freed is the one claimed
    // again: all 20 buffers share one address although there are eight slots.
    for (uint64_t n = 0; n < 20; ++n) {
        ASSERT_TRUE(publishBuffer(ring.producer, n, 40));
        const SharedRingConsumer::Slot *slot = ring.consumer.front();
        ASSERT_NE(slot, nullptr);
        first = first == nullptr ? slot->buffer.data : first;
        EXPECT_EQ(slot->buffer.data, first) << "a consumer that keeps up keeps one slot warm";
        ring.consumer.take();
        ring.consumer.finish(true);
    }
    // Two queued, then freed in order: the one freed last is filled next.
    ASSERT_TRUE(publishBuffer(ring.producer, 20, 40));
    ASSERT_TRUE(publishBuffer(ring.producer, 21, 40));
    // take alone gives a slot back; finish is not called here, and the claim below still gets the
    // slot.
    ring.consumer.take();
    const uint8_t *freedLast = ring.consumer.front()->buffer.data;
    ring.consumer.take();
    SharedRingProducer::Slot *next = ring.producer.claim(40);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->buffer.data, freedLast);
}

TEST(SharedRing, aClosedRingEndsTheFiltersWaitAndSaysNothingMoreComes)
{
    GuardedRing ring(4);
    ASSERT_TRUE(ring.attached());
    EXPECT_FALSE(ring.consumer.closed());
    ring.producer.close();
    // Closed does not mean drained: a reader goes on until the ring is also empty, as
    // takeNumberedBuffers does.
    EXPECT_TRUE(ring.consumer.closed());
    ring.consumer.waitForData(60000);  // returns at once: the test would time out otherwise
    EXPECT_TRUE(ring.consumer.empty());
}

TEST(SharedRing, theFilterRefusesABlockWhoseHeaderIsNotSound)
{
    struct Case {
        const char *what;
        // Changes the header of a well-formed ring after the fixture attached both sides. The case
        // with five slots also sets the matching blockBytes, so the header agrees with itself and
        // only a comparison with the size mapped can refuse it.
        std::function<void(SharedRingHeader &)> spoil;
        // Bytes taken off the size passed to attach. The last case uses 1 with an untouched
        // header: a mapping even one byte short is refused.
        uint64_t mappedLess;
    } cases[] = {
        {"magic", [](SharedRingHeader &h) { h.magic ^= 1; }, 0},
        {"layout version", [](SharedRingHeader &h) { h.layoutVersion = kSharedRingLayoutVersion + 1; }, 0},
        {"one slot", [](SharedRingHeader &h) { h.slotCount = 1; }, 0},
        {"negative slots", [](SharedRingHeader &h) { h.slotCount = -4; }, 0},
        {"more slots than mapped", [](SharedRingHeader &h) { h.slotCount = 5; h.blockBytes = sharedRingLayout(5, 40).blockBytes; }, 0},
        {"no slot bytes", [](SharedRingHeader &h) { h.slotBytes = 0; }, 0},
        {"wider slots than mapped", [](SharedRingHeader &h) { h.slotBytes = 1 << 20; }, 0},
        {"block bytes not the layout's", [](SharedRingHeader &h) { h.blockBytes += 64; }, 0},
        {"no frame size", [](SharedRingHeader &h) { h.bytesPerFrame = 0; }, 0},
        {"frames wider than a slot", [](SharedRingHeader &h) { h.bytesPerFrame = 41; }, 0},
        {"no channels", [](SharedRingHeader &h) { h.channels = 0; }, 0},
        {"mapping shorter than the block", [](SharedRingHeader &) {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GuardedRing ring(4);
        ASSERT_TRUE(ring.attached());
        c.spoil(sharedRingHeader(ring.block));
        SharedRingConsumer consumer;
        EXPECT_FALSE(consumer.attach(ring.block, ring.layout.blockBytes - c.mappedLess, ring.wakeName.c_str()));
        EXPECT_EQ(consumer.front(), nullptr);
        EXPECT_TRUE(ring.guardsIntact());
    }
}

// A filter that writes wild values into its words: each case runs after three buffers were
// published and one was taken and freed properly.
TEST(SharedRing, aHostileFilterMakesItsRingFaultyAndTheHostWritesNothingMoreIntoTheBlock)
{
    // At this point three buffers are published, one is taken and one freed, so entry 0 of the
    // freed queue is genuine and entry 1 is the next the host reads. The cases that forge an index
    // write entry 1 first, then raise taken and freed to 2 so that the host collects it.
    struct Case {
        const char *what;
        // Cases that move a count back publish a buffer first, since the host can only notice a
        // step back from a value it has already read. Those on delivered and in flight call
        // statistics to make the host look at these words. The torn position has 2 in its low 32
        // bits, a believable value, so the check must cover all 64.
        std::function<void(GuardedRing &)> attack;
    } cases[] = {
        {"read position beyond what was published", [](GuardedRing &r) { r.consumerWords().taken.store(1000); }},
        {"read position that goes back", [](GuardedRing &r) {
             publishBuffer(r.producer, 3, 40);  // the host has read position 1 now
             r.consumerWords().taken.store(0);
         }},
        {"torn read position", [](GuardedRing &r) { r.consumerWords().taken.store(0x100000002ull); }},
        {"freed count beyond what was taken", [](GuardedRing &r) { r.consumerWords().freed.store(2); }},
        {"freed count that goes back", [](GuardedRing &r) {
             publishBuffer(r.producer, 3, 40);  // the host has collected the freed slot now
             r.consumerWords().freed.store(0);
         }},
        {"freed index out of range", [](GuardedRing &r) {
             r.freedQueue()[1].store(4);
             r.consumerWords().taken.store(2);
             r.consumerWords().freed.store(2);
         }},
        {"negative freed index", [](GuardedRing &r) {
             r.freedQueue()[1].store(0xFFFFFFFFu);
             r.consumerWords().taken.store(2);
             r.consumerWords().freed.store(2);
         }},
        {"a slot freed twice", [](GuardedRing &r) {
             r.freedQueue()[1].store(r.freedQueue()[0].load());
             r.consumerWords().taken.store(2);
             r.consumerWords().freed.store(2);
         }},
        {"a queued slot freed before it was taken", [](GuardedRing &r) {
             r.freedQueue()[1].store(r.publishedQueue()[2].load());
             r.consumerWords().taken.store(2);
             r.consumerWords().freed.store(2);
         }},
        {"sleeping flag neither 0 nor 1", [](GuardedRing &r) { r.consumerWords().sleeping.store(7); }},
        {"delivered more than published", [](GuardedRing &r) {
             r.consumerWords().delivered.store(99);
             r.producer.statistics();
         }},
        {"negative delivered", [](GuardedRing &r) {
             r.consumerWords().delivered.store(-5);
             r.producer.statistics();
         }},
        {"in flight neither 0 nor 1", [](GuardedRing &r) {
             r.consumerWords().inFlight.store(3);
             r.producer.statistics();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GuardedRing ring(4);
        ASSERT_TRUE(ring.attached());
        for (uint64_t n = 0; n < 3; ++n)
            ASSERT_TRUE(publishBuffer(ring.producer, n, 40));
        ring.consumer.take();
        ring.consumer.finish(true);
        c.attack(ring);
        // The host meets the wild value within a buffer or two.
        for (uint64_t n = 3; n < 5 && !ring.producer.faulty(); ++n)
            publishBuffer(ring.producer, n, 40);
        ASSERT_TRUE(ring.producer.faulty());
        EXPECT_EQ(ring.producerWords().consumerFaulty.load(), 1u);
        EXPECT_TRUE(ring.consumer.hostFoundUsFaulty());

        // Taken after the host stored its verdict in consumerFaulty, the last change it may make
        // to the block.
        const std::vector<uint8_t> before = ring.snapshot();
        const int64_t dropped = ring.producer.statistics().dropped;
        for (uint64_t n = 10; n < 20; ++n)
            EXPECT_FALSE(publishBuffer(ring.producer, n, 40));
        ring.producer.countDriverLost(3);
        // The ten refusals raise the count while the block stays as it was, so on a faulty ring
        // the host keeps this figure in its own memory.
        EXPECT_EQ(ring.producer.statistics().dropped, dropped + 10) << "refused buffers are still counted";
        EXPECT_TRUE(ring.snapshot() == before) << "nothing more is written into the block";
        EXPECT_TRUE(ring.guardsIntact());
    }
}

// A host that writes wild values: the filter reads nothing outside its mapping.
TEST(SharedRing, aWildHostMakesTheFiltersRingFaultyBeforeItReadsOutsideTheBlock)
{
    struct Case {
        const char *what;
        // With one buffer taken, the filter reads queue entry 1 next, so the cases spoil that
        // entry or the record it names. A published count of 1 + 5 would leave five queued in four
        // slots, and 0 lies behind the one already taken. Valid indices run from 0 to 3, and 41 is
        // one more than the 40 bytes of a slot.
        std::function<void(GuardedRing &)> attack;
    } cases[] = {
        {"more published than there are slots", [](GuardedRing &r) { r.producerWords().published.store(1 + 5); }},
        {"published count that goes back", [](GuardedRing &r) { r.producerWords().published.store(0); }},
        {"queue entry out of range", [](GuardedRing &r) { r.publishedQueue()[1].store(4); }},
        {"byte count beyond the slot", [](GuardedRing &r) { r.records()[r.publishedQueue()[1].load()].byteCount = 41; }},
        {"negative byte count", [](GuardedRing &r) { r.records()[r.publishedQueue()[1].load()].byteCount = -1; }},
        {"more frames than bytes", [](GuardedRing &r) { r.records()[r.publishedQueue()[1].load()].frameCount = 41; }},
        {"negative frame count", [](GuardedRing &r) { r.records()[r.publishedQueue()[1].load()].frameCount = -1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GuardedRing ring(4);
        ASSERT_TRUE(ring.attached());
        for (uint64_t n = 0; n < 3; ++n)
            ASSERT_TRUE(publishBuffer(ring.producer, n, 40));
        ring.consumer.take();
        ring.consumer.finish(true);
        c.attack(ring);
        EXPECT_EQ(ring.consumer.front(), nullptr);
        EXPECT_TRUE(ring.consumer.faulty());
        // Two buffers were queued, yet a faulty ring calls itself empty. A caller that looks at
        // empty alone would wait for data that cannot come, so it must ask faulty too, as
        // takeNumberedBuffers does.
        EXPECT_TRUE(ring.consumer.empty());
        ring.consumer.take();
        ring.consumer.waitForData(60000);  // returns at once on a faulty ring
        // Intact guard bytes rule out a write into the guards. A read there changes nothing and
        // shows only in an address sanitizer build, where GuardedRing poisons them.
        EXPECT_TRUE(ring.guardsIntact());
    }
}

}  // namespace
