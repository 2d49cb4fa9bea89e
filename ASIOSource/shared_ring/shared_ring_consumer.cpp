/*
 * Reads a ring of audio slots that another process fills, without letting a wild value from that
 * process move a read out of the mapping. attach() checks the header and works out every offset
 * itself. After that, front() turns the next published index into a checked m_front, take() hands
 * the slot back through the freed queue, and finish() closes the delivery that take() opened.
 * m_taken is this side's position in the published queue and m_freed its position in the freed
 * queue; both only grow, and the block receives copies of them. A failed check sets the faulty
 * flag, after which readPublished() refuses and the ring looks empty.
 */
#include "ASIOSource/shared_ring/shared_ring_consumer.h"

namespace {

// A count from the host's words, within what any stream reaches, so that sums of counts
// cannot overflow.
int64_t plausibleCount(uint64_t count)
{
    // Two capped counts add up to at most 2^62, which int64_t still holds, so statistics() can sum
    // published and dropped without overflow.
    constexpr uint64_t kLargest = uint64_t{1} << 61;
    return static_cast<int64_t>(count < kLargest ? count : kLargest);
}

}  // namespace

bool SharedRingConsumer::attach(void *block, uint64_t mappedBytes, const char *wakeName)
{
    // Runs before any check, so a failed attach leaves the object detached rather than still
    // pointing at an earlier block.
    detach();
    uint8_t *base = static_cast<uint8_t *>(block);
    // The fixed part must be mapped before the header in it may be read; whether the whole block
    // fits can only be checked once the layout is known.
    if (base == nullptr || mappedBytes < kSharedRingFixedBytes)
        return false;
    // A copy, so the values checked below are the very ones stored afterwards, even if the block
    // changes meanwhile.
    const SharedRingHeader header = sharedRingHeader(base);
    const SharedRingLayout layout = sharedRingLayout(header.slotCount, header.slotBytes);
    if (header.magic != kSharedRingMagic || header.layoutVersion != kSharedRingLayoutVersion || !layout.valid ||
        header.blockBytes != layout.blockBytes || mappedBytes < layout.blockBytes || header.bytesPerFrame <= 0 ||
        header.bytesPerFrame > header.slotBytes || header.framesPerSecond < 0 || header.channels <= 0)
        return false;
    // Opened before any member is set: on failure m_block is still null and the other methods
    // treat the ring as detached.
    if (!m_wake.open(&sharedRingProducer(base).wakeWord, wakeName))
        return false;
    m_block = base;
    m_layout = layout;
    m_slotCount = header.slotCount;
    m_slotBytes = header.slotBytes;
    m_format = SharedRingFormat{header.bytesPerFrame, header.framesPerSecond, header.channels, header.sampleFormat,
                                header.bitsPerSample};
    m_publishedQueue = reinterpret_cast<const std::atomic<uint32_t> *>(base + layout.publishedQueue);
    m_freedQueue = reinterpret_cast<std::atomic<uint32_t> *>(base + layout.freedQueue);
    m_records = reinterpret_cast<const SharedSlotRecord *>(base + layout.slotRecords);
    // A consumer joins at the start of the stream: the counts it keeps begin where the block's do.
    const SharedRingConsumerState &shared = sharedRingConsumer(base);
    m_taken = shared.taken.load(std::memory_order_relaxed);
    m_freed = shared.freed.load(std::memory_order_relaxed);
    const int64_t delivered = shared.delivered.load(std::memory_order_relaxed);
    // A delivered count that is negative or above the taken count cannot be right, so counting
    // restarts from 0 instead of refusing the block.
    m_delivered = delivered >= 0 && static_cast<uint64_t>(delivered) <= m_taken ? delivered : 0;
    m_haveFront = false;
    // detach() leaves the flag as it was, so a faulty ring stays faulty until an attach succeeds.
    m_faulty.store(false);
    m_timing.attach(base);
    return true;
}

void SharedRingConsumer::detach()
{
    m_wake.close();
    m_block = nullptr;
    m_slotCount = 0;
    m_slotBytes = 0;
    m_publishedQueue = nullptr;
    m_freedQueue = nullptr;
    m_records = nullptr;
    m_haveFront = false;
}

// Loads the host's count and accepts it only from m_taken up to m_taken plus the slot count. With
// 4 slots and m_taken at 10, 10 to 14 pass and 15 marks the ring faulty. The lower bound is tested
// first because the unsigned subtraction would wrap below it. False means detached or faulty, and
// the output must not be used then.
bool SharedRingConsumer::readPublished(uint64_t &published)
{
    if (m_block == nullptr || faulty())
        return false;
    published = sharedRingProducer(m_block).published.load(std::memory_order_seq_cst);
    if (published < m_taken || published - m_taken > static_cast<uint64_t>(m_slotCount)) {
        markFaulty();
        return false;
    }
    return true;
}

// A detached or faulty ring also reports empty, so a caller that has to tell these apart must ask
// faulty() as well.
bool SharedRingConsumer::empty()
{
    uint64_t published = 0;
    return !readPublished(published) || published == m_taken;
}

const SharedRingConsumer::Slot *SharedRingConsumer::front()
{
    // Repeated calls return the record already checked; reading the block again could give
    // different values for the same slot.
    if (m_haveFront)
        return &m_front;
    uint64_t published = 0;
    if (!readPublished(published) || published == m_taken)
        return nullptr;
    // Relaxed is enough: the host stores the entry before the count that readPublished() loaded,
    // and that load orders the two. With 4 slots and m_taken at 10, the entry is number 2.
    const uint32_t index = m_publishedQueue[m_taken % static_cast<uint64_t>(m_slotCount)].load(std::memory_order_relaxed);
    if (index >= static_cast<uint32_t>(m_slotCount)) {
        markFaulty();
        return nullptr;
    }
    // A copy, checked: the host may not change what was checked afterwards.
    const SharedSlotRecord record = m_records[index];
    // A frame takes at least one byte, so a frame count above the byte count is wild.
    if (record.byteCount < 0 || record.byteCount > m_slotBytes || record.frameCount < 0 ||
        record.frameCount > record.byteCount) {
        markFaulty();
        return nullptr;
    }
    AudioFrame &frame = m_front.buffer;
    // The index is below the slot count and the byte count within the slot's capacity, so the span
    // stays inside the size attach() checked.
    frame.data = m_block + m_layout.slotData + static_cast<uint64_t>(index) * m_layout.slotStride;
    frame.byteCount = record.byteCount;
    frame.startTime = record.startTime;
    frame.stopTime = record.stopTime;
    frame.firstFrame = record.firstFrame;
    frame.timingEpoch = record.timingEpoch;
    frame.frameCount = record.frameCount;
    m_front.discontinuity = record.discontinuity != 0;
    m_frontIndex = index;
    m_haveFront = true;
    return &m_front;
}

// Calls front() itself, so it also works without an earlier front() and does nothing on an empty
// ring. Once freed is stored the host may refill the slot, so its bytes must have been copied
// before this call.
void SharedRingConsumer::take()
{
    if (front() == nullptr)
        return;
    SharedRingConsumerState &shared = sharedRingConsumer(m_block);
    m_freedQueue[m_freed % static_cast<uint64_t>(m_slotCount)].store(m_frontIndex, std::memory_order_relaxed);
    // Set before taken is released: a host that sees the new taken count also sees the slot in
    // flight and keeps counting it as queued.
    shared.inFlight.store(1, std::memory_order_relaxed);
    // Taken first: a host that finds the slot freed also finds it no longer queued.
    shared.taken.store(++m_taken, std::memory_order_release);
    shared.freed.store(++m_freed, std::memory_order_release);
    m_haveFront = false;
}

// Belongs after a take(): a delivered count above the taken count makes the host mark this
// consumer faulty. A failed delivery only clears the in-flight mark.
void SharedRingConsumer::finish(bool delivered)
{
    if (m_block == nullptr)
        return;
    SharedRingConsumerState &shared = sharedRingConsumer(m_block);
    if (delivered)
        shared.delivered.store(++m_delivered, std::memory_order_release);
    shared.inFlight.store(0, std::memory_order_release);
}

void SharedRingConsumer::waitForData(uint32_t milliseconds)
{
    if (m_block == nullptr || faulty())
        return;
    SharedRingConsumerState &shared = sharedRingConsumer(m_block);
    // Read before the count is checked, so a post that lands between the check and the wait leaves
    // the wake word different from the value handed to wait().
    const uint32_t seen = m_wake.seen();
    // The flag is stored before the count is loaded, while the host stores the count before it
    // loads the flag. With both sides sequentially consistent, at least one sees the other, so a
    // publication is not slept through.
    shared.sleeping.store(1, std::memory_order_seq_cst);
    uint64_t published = 0;
    if (readPublished(published) && published == m_taken && !closed())
        m_wake.wait(seen, milliseconds);
    // Relaxed will do: a host that still reads 1 merely posts a wake-up nobody needs.
    shared.sleeping.store(0, std::memory_order_relaxed);
}

void SharedRingConsumer::wake()
{
    if (m_wake.valid())
        m_wake.post();
}

// Says nothing about what is still queued: slots published before the close can still be taken.
bool SharedRingConsumer::closed() const
{
    return m_block != nullptr && sharedRingProducer(m_block).closed.load(std::memory_order_seq_cst) != 0;
}

bool SharedRingConsumer::hostFoundUsFaulty() const
{
    return m_block != nullptr && sharedRingProducer(m_block).consumerFaulty.load(std::memory_order_acquire) != 0;
}

BufferRing::Statistics SharedRingConsumer::statistics() const
{
    BufferRing::Statistics s{};
    if (m_block == nullptr)
        return s;
    const SharedRingProducerState &producer = sharedRingProducer(m_block);
    const SharedRingConsumerState &consumer = sharedRingConsumer(m_block);
    // Counts only: out-of-range ones are shown as nothing rather than trusted.
    const uint64_t taken = consumer.taken.load(std::memory_order_acquire);
    // Read after taken, so a slot published and taken between the two loads cannot make taken look
    // larger than published.
    const uint64_t published = producer.published.load(std::memory_order_acquire);
    const int64_t dropped = producer.dropped.load(std::memory_order_relaxed);
    const int64_t driverLost = producer.driverLost.load(std::memory_order_relaxed);
    const int32_t highWater = producer.highWater.load(std::memory_order_relaxed);
    s.dropped = dropped > 0 ? plausibleCount(static_cast<uint64_t>(dropped)) : 0;
    s.captured = plausibleCount(published) + s.dropped;
    s.delivered = consumer.delivered.load(std::memory_order_relaxed);
    s.driverLost = driverLost >= 0 ? plausibleCount(static_cast<uint64_t>(driverLost)) : -1;
    s.slots = m_slotCount;
    // A mark outside the range is shown as the slot count.
    s.highWater = highWater >= 0 && highWater <= m_slotCount ? highWater : m_slotCount;
    const uint64_t queued = published >= taken ? published - taken : 0;
    // With 12 published, 10 taken and one in flight this gives 3. The slot in flight is added
    // after the limit, so the result can reach the slot count plus one.
    s.queued = static_cast<int32_t>(queued <= static_cast<uint64_t>(m_slotCount) ? queued : m_slotCount) +
               static_cast<int32_t>(consumer.inFlight.load(std::memory_order_relaxed) != 0);
    return s;
}
