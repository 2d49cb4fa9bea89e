// The ring in shared memory against a hostile peer: the input is a script of the host's and
// the filter's operations interleaved with wild writes into every word either side reads from
// the other (the filter's positions and freed queue, the host's counts, published queue,
// records and timing pairs). Whatever is written, neither side may touch memory outside the
// block (its guard bytes are poisoned under AddressSanitizer and checked at the end), hang, or
// hand the filter a slot that lies outside the block.
#include "tests/shared_ring/shared_ring_fixture.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Decodes the input as a script run on one thread: a first byte sizes the ring, then each step
// takes an operation byte and its operands. A step calls the producer, calls the consumer, or
// stores raw values into the words they share, so damage from one step is what later steps read.
// GuardedRing holds the block and both sides; checkSlot tests each slot handed out, and the guard
// bytes are compared after the last step.
class Script {
public:
    Script(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_at >= m_size; }
    // Past the end it gives 0 and m_at stays put, so a step cut short by the end of the input
    // still completes with zero operands.
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // The first byte becomes the most significant: 01 02 followed by the end of the input gives
    // 0x0102000000000000.
    uint64_t word()
    {
        uint64_t value = 0;
        for (int k = 0; k < 8; ++k)
            value = value << 8 | byte();
        return value;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

void checkSlot(GuardedRing &ring, const SharedRingConsumer::Slot *slot)
{
    // Null means that the consumer has no slot to offer, which is a valid answer.
    if (slot == nullptr)
        return;
    const uint8_t *begin = ring.block + ring.layout.slotData;
    const uint8_t *end = ring.block + ring.layout.blockBytes;
    // The negative count needs its own test, since it would move the computed end backwards and
    // pass the last comparison. The bounds are those of the whole slot area, not of one slot.
    if (slot->buffer.data < begin || slot->buffer.byteCount < 0 || slot->buffer.data + slot->buffer.byteCount > end)
        __builtin_trap();
    // volatile keeps the reads from being optimised away, so AddressSanitizer sees every byte of
    // the slot touched.
    volatile uint8_t sum = 0;
    for (int32_t k = 0; k < slot->buffer.byteCount; ++k)
        sum = sum + slot->buffer.data[k];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Script script(data, size);
    // The argument runs from 2 to 7: a byte of 13 gives 2 + 1 = 3.
    GuardedRing ring(2 + script.byte() % 6);
    if (!ring.attached())
        __builtin_trap();
    // Read before any wild write and kept, so the indexes below stay inside the queues and
    // records. The script's own stores must not be what leaves the block.
    const uint64_t slots = static_cast<uint64_t>(ring.consumer.slotCount());
    SharedRingConsumerState &consumer = ring.consumerWords();
    SharedRingProducerState &producer = ring.producerWords();
    uint64_t number = 0;
    ring.producer.timing().reset(48000.0, 1e7 / 48000.0, 64);
    // The cap bounds the time a long input can take.
    for (int steps = 0; !script.done() && steps < 4096; ++steps) {
        switch (script.byte() % 12) {
        case 0:
            publishBuffer(ring.producer, number++, static_cast<int32_t>(script.byte() % 48));
            break;
        case 1:
            // The slot is checked while it is still at the front. take and finish follow even when
            // front gave null, so they also run with nothing to take.
            checkSlot(ring, ring.consumer.front());
            ring.consumer.take();
            ring.consumer.finish(script.byte() & 1);
            break;
        case 2: {
            const uint8_t which = script.byte() % 5;
            // The whole word is consumed whichever field is chosen, so this operation takes 10
            // bytes of script. The 32-bit fields keep its low half.
            const uint64_t value = script.word();
            if (which == 0)
                consumer.taken.store(value);
            else if (which == 1)
                consumer.freed.store(value);
            else if (which == 2)
                consumer.delivered.store(static_cast<int64_t>(value));
            else if (which == 3)
                consumer.sleeping.store(static_cast<uint32_t>(value));
            else
                consumer.inFlight.store(static_cast<uint32_t>(value));
            break;
        }
        case 3: {
            const uint64_t entry = script.byte() % slots;
            // Only the position is kept in range; the stored value is arbitrary and may name no
            // slot at all.
            ring.freedQueue()[entry].store(static_cast<uint32_t>(script.word()));
            break;
        }
        case 4: {
            const uint8_t which = script.byte() % 4;
            const uint64_t value = script.word();
            if (which == 0)
                producer.published.store(value);
            else if (which == 1)
                producer.dropped.store(static_cast<int64_t>(value));
            else if (which == 2)
                producer.highWater.store(static_cast<int32_t>(value));
            else
                producer.closed.store(static_cast<uint32_t>(value));
            break;
        }
        case 5: {
            const uint64_t entry = script.byte() % slots;
            // Corrupts the queue from the host's side, so the consumer may meet an entry that
            // names no slot or repeats one.
            ring.publishedQueue()[entry].store(static_cast<uint32_t>(script.word()));
            break;
        }
        case 6: {
            SharedSlotRecord &record = ring.records()[script.byte() % slots];
            // One word fills both counts: 0x00000002FFFFFFFF gives byteCount -1 and frameCount 2.
            const uint64_t value = script.word();
            record.byteCount = static_cast<int32_t>(value);
            record.frameCount = static_cast<int32_t>(value >> 32);
            break;
        }
        case 7:
            ring.producer.timing().push(static_cast<int64_t>(script.word()), static_cast<int64_t>(script.word()));
            break;
        case 8: {
            // Any 8-byte word of the timing run and pairs.
            const uint64_t offset = kSharedTimingRunOffset + (script.word() % ((kSharedRingFixedBytes - kSharedTimingRunOffset) / 8)) * 8;
            // The offset advances in steps of 8, and the division drops any partial word at the
            // end, so the store ends no later than kSharedRingFixedBytes.
            reinterpret_cast<std::atomic<uint64_t> *>(ring.block + offset)->store(script.word());
            break;
        }
        case 9:
            // The results are dropped: what counts is that reading damaged timing and counters
            // neither hangs nor leaves the block.
            ring.consumer.timing().estimate(script.byte() & 1);
            ring.producer.statistics();
            ring.consumer.statistics();
            break;
        case 10:
            ring.producer.countDriverLost(script.byte() % 3);
            break;
        default:
            // The wait is 0 because no other thread exists that could publish a buffer and end it.
            ring.consumer.waitForData(0);
            // The rate runs from 0 to 199999 while the second argument stays at the value for
            // 48000, so the two can disagree.
            ring.producer.timing().reset(static_cast<double>(script.word() % 200000), 1e7 / 48000.0,
                                         static_cast<int32_t>(script.byte()));
            break;
        }
    }
    // Finds stray writes even in a build without AddressSanitizer; a stray read leaves the guard
    // bytes unchanged.
    if (!ring.guardsIntact())
        __builtin_trap();
    return 0;
}
