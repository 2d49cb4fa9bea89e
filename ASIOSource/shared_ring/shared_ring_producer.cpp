/*
 * Fills the ring's slots for a consumer in another process and takes them back once freed. claim()
 * collects freed slots and offers the top of a private free stack, the caller fills that slot, and
 * publish() writes its record, queues its index and wakes the consumer if it sleeps. Which slot is
 * free or published is kept in this process's own arrays, so the consumer's words are only claims
 * to be checked against them. A wild word makes the ring faulty, after which claim() refuses and
 * each refusal counts as a dropped buffer.
 */
#include "ASIOSource/shared_ring/shared_ring_producer.h"

#include <new>

// The block must come fresh from formatSharedRing(): the private positions restart at 0 while the
// shared ones are left alone, so an old taken count above the new published count would make the
// consumer look faulty.
bool SharedRingProducer::attach(void *block, uint64_t bytes, const char *wakeName, void *securityAttributes)
{
    detach();
    uint8_t *base = static_cast<uint8_t *>(block);
    if (base == nullptr || bytes < sizeof(SharedRingHeader))
        return false;
    const SharedRingHeader &header = sharedRingHeader(base);
    const SharedRingLayout layout = sharedRingLayout(header.slotCount, header.slotBytes);
    if (header.magic != kSharedRingMagic || header.layoutVersion != kSharedRingLayoutVersion || !layout.valid ||
        header.blockBytes != layout.blockBytes || bytes < layout.blockBytes)
        return false;
    const size_t slots = static_cast<size_t>(header.slotCount);
    m_slots.reset(new (std::nothrow) Slot[slots]);
    m_free.reset(new (std::nothrow) int32_t[slots]);
    m_states.reset(new (std::nothrow) SlotState[slots]);
    m_publishedAt.reset(new (std::nothrow) uint64_t[slots]);
    // The wake-up is created last, only once all four arrays exist; detach() then undoes whatever
    // part succeeded.
    if (!m_slots || !m_free || !m_states || !m_publishedAt || !m_wake.create(&sharedRingProducer(base).wakeWord, wakeName, securityAttributes)) {
        detach();
        return false;
    }
    m_block = base;
    m_layout = layout;
    m_slotCount = header.slotCount;
    m_slotBytes = header.slotBytes;
    m_publishedQueue = reinterpret_cast<std::atomic<uint32_t> *>(base + layout.publishedQueue);
    m_freedQueue = reinterpret_cast<const std::atomic<uint32_t> *>(base + layout.freedQueue);
    m_records = reinterpret_cast<SharedSlotRecord *>(base + layout.slotRecords);
    for (int32_t index = 0; index < m_slotCount; ++index) {
        // Each slot's data pointer is set once here, so claim() can hand out a slot without
        // computing an address.
        m_slots[index] = Slot{AudioFrame{base + layout.slotData + static_cast<uint64_t>(index) * layout.slotStride, 0, 0, 0}, false};
        m_states[index] = SlotState::free;
        m_publishedAt[index] = 0;
    }
    // Lowest index on top.
    m_freeCount = 0;
    // With 4 slots the stack is filled 3, 2, 1, 0, and slot 0 is claimed first.
    for (int32_t index = m_slotCount - 1; index >= 0; --index)
        m_free[m_freeCount++] = index;
    m_freedCollected = 0;
    m_dropBeforeNext = false;
    m_published.store(0);
    m_taken.store(0);
    m_dropped.store(0);
    m_driverLost.store(-1);
    m_highWater.store(0);
    m_faulty.store(false);
    m_timing.attach(base);
    return true;
}

// The word is stored before the post, so a consumer woken by it finds the ring closed. The post
// does not depend on the sleeping flag. detach() does not store the word, so the consumer learns
// of the end only if this runs first.
void SharedRingProducer::close()
{
    if (m_block == nullptr)
        return;
    sharedRingProducer(m_block).closed.store(1, std::memory_order_seq_cst);
    m_wake.post();
}

// The counters are kept, so statistics() can still report captured and dropped buffers after the
// block is gone.
void SharedRingProducer::detach()
{
    m_wake.close();
    m_block = nullptr;
    m_slotCount = 0;
    m_slotBytes = 0;
    m_publishedQueue = nullptr;
    m_freedQueue = nullptr;
    m_records = nullptr;
    m_slots.reset();
    m_free.reset();
    m_states.reset();
    m_publishedAt.reset();
    m_freeCount = 0;
}

// The exchange lets only the first caller write the shared word. Needs an attached block, as
// m_block is used unchecked.
void SharedRingProducer::markFaulty() const
{
    if (m_faulty.exchange(true))
        return;
    sharedRingProducer(m_block).consumerFaulty.store(1, std::memory_order_release);
}

// Accepts the consumer's count only between the last accepted one and this side's published count:
// after 10 with 13 published, 10 to 13 pass. A rejected value leaves m_taken at the last good one.
bool SharedRingProducer::readTaken()
{
    const uint64_t taken = sharedRingConsumer(m_block).taken.load(std::memory_order_acquire);
    if (taken < m_taken.load(std::memory_order_relaxed) || taken > m_published.load(std::memory_order_relaxed)) {
        markFaulty();
        return false;
    }
    m_taken.store(taken, std::memory_order_release);
    return true;
}

// Moves newly freed indices from the shared queue to the private stack, checking each against this
// side's own records. False means the consumer was marked faulty.
bool SharedRingProducer::collectFreedSlots()
{
    // freed before taken: the consumer stores taken first, so the taken read after a freed
    // count covers every slot that count frees.
    const uint64_t freed = sharedRingConsumer(m_block).freed.load(std::memory_order_acquire);
    if (freed == m_freedCollected)
        return true;
    if (!readTaken())
        return false;
    const uint64_t taken = m_taken.load(std::memory_order_relaxed);
    const uint64_t slots = static_cast<uint64_t>(m_slotCount);
    // A slot must be taken before it is freed, and no more slots can come back at once than the
    // ring has.
    if (freed < m_freedCollected || freed > taken || freed - m_freedCollected > slots) {
        markFaulty();
        return false;
    }
    // In the order the consumer freed them, so that the one freed last ends on top.
    for (; m_freedCollected != freed; ++m_freedCollected) {
        const uint32_t index = m_freedQueue[m_freedCollected % slots].load(std::memory_order_relaxed);
        // A slot published at position 7 can only be freed once taken is at least 8. Requiring the
        // published state also stops an index from being freed twice, which would push more
        // entries than the stack has room for.
        if (index >= slots || m_states[index] != SlotState::published || m_publishedAt[index] >= taken) {
            markFaulty();
            return false;
        }
        m_states[index] = SlotState::free;
        m_free[m_freeCount++] = static_cast<int32_t>(index);
    }
    return true;
}

// Counts a buffer that could not be queued and marks the next published one as discontinuous. The
// private count goes on when detached or faulty; the block's copy does not. Load and store are
// separate steps, so this relies on a single writing thread.
void SharedRingProducer::refuse()
{
    m_dropped.store(m_dropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    m_dropBeforeNext = true;
    if (m_block != nullptr && !faulty())
        sharedRingProducer(m_block).dropped.store(m_dropped.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// The slot stays on the stack until publish() removes it, so an abandoned claim needs no undoing
// and the next claim may return the same slot.
SharedRingProducer::Slot *SharedRingProducer::claim(int32_t byteCount)
{
    // The order matters: collecting comes before the test for an empty stack, so a slot freed a
    // moment ago can still serve this buffer.
    if (m_block == nullptr || faulty() || !collectFreedSlots() || m_freeCount == 0 || byteCount < 0 ||
        byteCount > m_slotBytes) {
        refuse();
        return nullptr;
    }
    return &m_slots[m_free[m_freeCount - 1]];
}

// Expects a slot from claim() with its data and frame fields filled in. The record, the queue
// entry and the private state must all be in place before the shared count is stored, since the
// consumer may read the slot from then on.
void SharedRingProducer::publish(Slot *slot)
{
    const int32_t index = static_cast<int32_t>(slot - m_slots.get());
    if (faulty() || index < 0 || index >= m_slotCount || m_states[index] != SlotState::free) {
        refuse();
        return;
    }
    if (m_freeCount > 0 && m_free[m_freeCount - 1] == index)
        --m_freeCount;
    SharedSlotRecord &record = m_records[index];
    const AudioFrame &frame = slot->buffer;
    record.byteCount = frame.byteCount;
    record.frameCount = frame.frameCount;
    record.startTime = frame.startTime;
    record.stopTime = frame.stopTime;
    record.firstFrame = frame.firstFrame;
    // The epoch of the pairs this ring carries: the consumer's estimate numbers its lines
    // from this ring's timing, not from the session's own feed, which a subscriber that joined
    // later or a restart numbers differently.
    record.timingEpoch = m_timing.epoch();
    // Only the first buffer after a gap carries the mark; it is cleared right after.
    record.discontinuity = m_dropBeforeNext ? 1 : 0;
    slot->discontinuity = m_dropBeforeNext;
    m_dropBeforeNext = false;

    const uint64_t published = m_published.load(std::memory_order_relaxed);
    m_states[index] = SlotState::published;
    m_publishedAt[index] = published;
    // This cannot overwrite an entry still waiting: with 4 slots, position 9 reuses the entry of
    // position 5, and if that were not taken yet, positions 5 to 8 would hold all four slots and
    // none would have been free.
    m_publishedQueue[published % static_cast<uint64_t>(m_slotCount)].store(static_cast<uint32_t>(index), std::memory_order_relaxed);
    // The private count goes first. Were the shared one first, a consumer could take the slot
    // before statistics() on another thread saw the count, and a sound consumer would be marked
    // faulty.
    m_published.store(published + 1, std::memory_order_release);
    SharedRingProducerState &shared = sharedRingProducer(m_block);
    // Sequentially consistent, paired with the consumer's store of its sleeping flag before it
    // looks at the count: either it sees this slot or this side sees it sleeping.
    shared.published.store(published + 1, std::memory_order_seq_cst);
    if (!readTaken())
        return;
    // With position 9 just published and 7 taken, 3 are queued.
    const int32_t queued = static_cast<int32_t>(published + 1 - m_taken.load(std::memory_order_relaxed));
    if (queued > m_highWater.load(std::memory_order_relaxed)) {
        m_highWater.store(queued, std::memory_order_relaxed);
        shared.highWater.store(queued, std::memory_order_relaxed);
    }
    // Posting only when the consumer says it sleeps avoids a needless wake-up per buffer. The flag
    // is only ever 0 or 1, so anything larger is wild.
    const uint32_t sleeping = sharedRingConsumer(m_block).sleeping.load(std::memory_order_seq_cst);
    if (sleeping > 1)
        markFaulty();
    else if (sleeping == 1)
        m_wake.post();
}

// The first report replaces the -1: a count of 0 turns "not reported" into "none lost". A positive
// count also marks the next published buffer as discontinuous.
void SharedRingProducer::countDriverLost(int64_t count)
{
    const int64_t known = m_driverLost.load(std::memory_order_relaxed);
    m_driverLost.store((known < 0 ? 0 : known) + count, std::memory_order_relaxed);
    if (count > 0)
        m_dropBeforeNext = true;
    if (m_block != nullptr && !faulty())
        sharedRingProducer(m_block).driverLost.store(m_driverLost.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

BufferRing::Statistics SharedRingProducer::statistics() const
{
    BufferRing::Statistics s{};
    s.slots = m_slotCount;
    s.dropped = m_dropped.load(std::memory_order_relaxed);
    s.driverLost = m_driverLost.load(std::memory_order_relaxed);
    s.highWater = m_highWater.load(std::memory_order_relaxed);
    // Detached, there are no consumer words to read, so delivered and queued stay 0.
    if (m_block == nullptr) {
        s.captured = static_cast<int64_t>(m_published.load(std::memory_order_acquire)) + s.dropped;
        return s;
    }
    // The consumer's words first, delivered before taken: the consumer counts a slot taken
    // before it counts it delivered, and both were published before this side's count is
    // read, so a sound consumer passes neither.
    const SharedRingConsumerState &consumer = sharedRingConsumer(m_block);
    const int64_t delivered = consumer.delivered.load(std::memory_order_acquire);
    const uint64_t taken = consumer.taken.load(std::memory_order_acquire);
    const uint32_t inFlight = consumer.inFlight.load(std::memory_order_relaxed);
    const uint64_t published = m_published.load(std::memory_order_acquire);
    s.captured = static_cast<int64_t>(published) + s.dropped;
    // (Whether taken went back is the driver thread's check: its own count may pass this read.)
    if (taken > published || delivered < 0 || static_cast<uint64_t>(delivered) > taken || inFlight > 1) {
        markFaulty();
        // The consumer's own count is unusable here, so the last one readTaken() accepted stands
        // in, and delivered stays 0.
        s.queued = static_cast<int32_t>(published - m_taken.load(std::memory_order_acquire));
        return s;
    }
    s.delivered = delivered;
    // With 12 published, 10 taken and one in flight this gives 3: a slot being delivered still
    // counts as queued.
    s.queued = static_cast<int32_t>(published - taken + inFlight);
    return s;
}
