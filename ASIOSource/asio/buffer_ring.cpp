/*
 * Moves slot indices, not audio, between two threads: a claimed slot is filled in place, publish
 * queues its index, and take sends the index back for a later claim to reuse. Positions are
 * running counts that are masked only when an array is indexed, so equal counts mean empty and a
 * full queue needs no spare entry. Each side stores its own count with release order or stronger
 * after writing the entry, and the other side loads it with acquire before reading that entry.
 * Allocation builds a complete new set of slots before it lets go of the old one. When a reader is
 * set, the consumer's calls go to it instead.
 */
#include "ASIOSource/asio/buffer_ring.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Each slot starts on a cache line of its own: the conversion kernels' whole-vector stores then
// never split one, which costs them about a tenth at 8 channels x 256 frames.
constexpr int64_t kSlotAlignment = 64;

// The index queues hold a power of two of entries, at least `slots`: a position is its count
// masked, not divided, on both threads' paths.
uint64_t queueCapacityFor(int64_t slots)
{
    // Five slots give a capacity of 8 and a mask of 7; eight slots give 8 as well.
    uint64_t capacity = 1;
    while (capacity < static_cast<uint64_t>(slots))
        capacity <<= 1;
    return capacity;
}

} // namespace

BufferRing::~BufferRing() { release(); }

void BufferRing::configure(int32_t bytesPerFrame, int32_t framesPerSecond, uint32_t milliseconds)
{
    // Only recorded here: slots already allocated keep their shape until the next allocation.
    // Negative values become 0, which shapeFor handles.
    m_bytesPerFrame = bytesPerFrame > 0 ? bytesPerFrame : 0;
    m_framesPerSecond = framesPerSecond > 0 ? framesPerSecond : 0;
    m_milliseconds = milliseconds;
}

BufferRing::Shape BufferRing::shapeFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame) const
{
    // The wider of the two frame sizes wins, so a slot fits whichever layout the producer writes.
    const int32_t bytesPerFrame = producerBytesPerFrame > m_bytesPerFrame ? producerBytesPerFrame : m_bytesPerFrame;
    if (framesPerBuffer <= 0 || bytesPerFrame <= 0)
        return Shape{0, 0};
    // Rounded up, so the ring holds at least the configured time: 48000 frames per second for 500
    // ms is 24000 frames, and buffers of 256 frames then need 94 slots. The 64-bit arithmetic
    // keeps the product from overflowing.
    const int64_t framesHeld = int64_t{m_framesPerSecond} * m_milliseconds / 1000;
    const int64_t slots = (framesHeld + framesPerBuffer - 1) / framesPerBuffer;
    return Shape{slots < 2 ? 2 : slots, int64_t{framesPerBuffer} * bytesPerFrame};
}

bool BufferRing::allocateSlots(Shape shape)
{
    // Both factors are bounded before they are multiplied, so the product cannot overflow. The
    // empty shape that shapeFor returns for unusable sizes is refused here too.
    if (shape.slots <= 0 || shape.slotBytes > INT32_MAX || shape.slots > INT32_MAX ||
        shape.slots * shape.slotBytes > (int64_t{1} << 34))
        return false;
    const size_t count = static_cast<size_t>(shape.slots);
    const uint64_t capacity = queueCapacityFor(shape.slots);
    // Rounds the slot size up to whole cache lines: 1000 bytes take a stride of 1024.
    const int64_t stride = (shape.slotBytes + kSlotAlignment - 1) / kSlotAlignment * kSlotAlignment;
    // A 32-bit process cannot address what the limit above still admits.
    if (static_cast<uint64_t>(shape.slots * stride) > std::numeric_limits<size_t>::max())
        return false;
    Slot *slots = new (std::nothrow) Slot[count];
    // One array holds all three index lists: capacity entries for the published queue, capacity
    // for the returned queue, then one per slot for the free stack.
    int32_t *indices = new (std::nothrow) int32_t[2 * capacity + count];
    uint8_t *memory = static_cast<uint8_t *>(
        ::operator new[](static_cast<size_t>(shape.slots * stride), std::align_val_t{kSlotAlignment}, std::nothrow));
    // Nothing of the old ring has been touched yet, so a failure leaves it usable as it was.
    if (slots == nullptr || indices == nullptr || memory == nullptr) {
        delete[] slots;
        delete[] indices;
        ::operator delete[](memory, std::align_val_t{kSlotAlignment});
        return false;
    }
    for (int64_t i = 0; i < shape.slots; ++i)
        slots[i] = Slot{AudioFrame{memory + i * stride, 0, 0, 0}, false};
    // What is queued moves along, in order, into the first new slots; when the new slots are
    // fewer, the oldest go.
    const uint64_t head = m_head.load();
    // Example: with head 10, tail 2 and five new slots, eight buffers are queued, so three are
    // discarded and the tail becomes 5. Positions 5 to 9 go into slots 0 to 4, and the first of
    // them is marked for the gap.
    uint64_t tail = m_tail.load();
    if (head - tail > static_cast<uint64_t>(shape.slots)) {
        m_discarded.store(m_discarded.load() + static_cast<int64_t>(head - tail - shape.slots));
        tail = head - static_cast<uint64_t>(shape.slots);
        slots[0].discontinuity = true;
    }
    int32_t *order = indices;
    const uint64_t oldCount = static_cast<uint64_t>(m_slotCount.load());
    int32_t kept = 0;
    // Positions keep their running numbers and only the slot indices start again from 0, so the
    // head need not change. Without old slots there is nothing to read, and the tail is set to the
    // head below.
    for (uint64_t n = tail; n != head && oldCount > 0; ++n, ++kept) {
        const Slot &from = m_slots[m_order[n & m_queueMask]];
        Slot &to = slots[kept];
        // Copying the record also copies the old slot's data pointer, so the new slot's own
        // pointer is saved and put back; otherwise it would point into memory that freeSlots is
        // about to release.
        uint8_t *data = to.buffer.data;
        to.buffer = from.buffer;
        to.buffer.data = data;
        // Keeps a mark set above for discarded buffers as well as one the old slot carried.
        to.discontinuity = to.discontinuity || from.discontinuity;
        if (from.buffer.byteCount > 0)
            std::memcpy(data, from.buffer.data, static_cast<size_t>(from.buffer.byteCount));
        order[n & (capacity - 1)] = kept;
    }
    m_tail.store(oldCount > 0 ? tail : head);
    // Must come after the copies, which read the old slots, and before the new pointers are
    // stored, because it clears the members.
    freeSlots();
    m_slots = slots;
    m_memory = memory;
    m_order = order;
    m_returned = indices + capacity;
    m_free = indices + 2 * capacity;
    m_queueMask = capacity - 1;
    m_slotCount.store(static_cast<int32_t>(shape.slots));
    m_slotBytes.store(static_cast<int32_t>(shape.slotBytes));
    refillFreeSlots(kept);
    return true;
}

void BufferRing::refillFreeSlots(int32_t queued)
{
    const int32_t slots = m_slotCount.load();
    m_freeCount = 0;
    // Pushed from the highest index down: with five slots and two queued, the stack is 4, 3, 2,
    // and slot 2 is used next.
    for (int32_t index = slots - 1; index >= queued; --index)
        m_free[m_freeCount++] = index;
    m_returnedHead.store(0);
    m_returnedTail = 0;
}

void BufferRing::freeSlots()
{
    delete[] m_slots;
    // This also frees the returned queue and the free stack, which lie in the same array.
    delete[] m_order;
    ::operator delete[](m_memory, std::align_val_t{kSlotAlignment});
    m_slots = nullptr;
    m_memory = nullptr;
    m_order = nullptr;
    m_returned = nullptr;
    m_free = nullptr;
    m_queueMask = 0;
    m_freeCount = 0;
    m_slotCount.store(0);
    m_slotBytes.store(0);
}

bool BufferRing::allocateFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame)
{
    // The old memory goes first, so both sets are never held at once, and a failed allocation
    // leaves an empty ring without slots.
    release();
    return allocateSlots(shapeFor(framesPerBuffer, producerBytesPerFrame));
}

bool BufferRing::ensureSlotsFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame)
{
    const Shape shape = shapeFor(framesPerBuffer, producerBytesPerFrame);
    if (shape.slotBytes <= m_slotBytes.load())
        return true;
    // The producer is stopped; the consumer waits for the lock between two slots.
    std::lock_guard<std::mutex> reading(m_readMutex);
    return allocateSlots(shape);
}

void BufferRing::reset()
{
    // Every slot becomes free again, including queued ones, so neither thread may be using the
    // ring.
    refillFreeSlots(0);
    m_head.store(0);
    m_tail.store(0);
    m_dropped.store(0);
    m_discarded.store(0);
    // -1 means that the driver has reported nothing yet, as distinct from a report of no loss.
    m_driverLost.store(-1);
    m_highWater.store(0);
    m_delivered.store(0);
    m_inFlight.store(0);
    m_dropBeforeNext = false;
}

void BufferRing::release()
{
    freeSlots();
    reset();
}

void BufferRing::collectReturnedSlots()
{
    // In the order the consumer freed them, so that the one freed last ends on top.
    const uint64_t returned = m_returnedHead.load(std::memory_order_acquire);
    for (; m_returnedTail != returned; ++m_returnedTail)
        m_free[m_freeCount++] = m_returned[m_returnedTail & m_queueMask];
}

BufferRing::Slot *BufferRing::claim(int32_t byteCount)
{
    if (m_slotCount.load(std::memory_order_relaxed) > 0)
        collectReturnedSlots();
    // A negative or oversized request counts as a drop just like a full ring. The plain load and
    // store suffice for the count because only the producer changes it while streaming.
    if (m_freeCount == 0 || byteCount < 0 || byteCount > m_slotBytes.load(std::memory_order_relaxed)) {
        m_dropped.store(m_dropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        m_dropBeforeNext = true;
        return nullptr;
    }
    // The slot stays on the free stack until publish, so a claim that is never published leaks
    // nothing: the next claim hands out the same slot.
    return &m_slots[m_free[m_freeCount - 1]];
}

void BufferRing::publish(Slot *slot)
{
    slot->discontinuity = m_dropBeforeNext;
    m_dropBeforeNext = false;

    const int32_t index = static_cast<int32_t>(slot - m_slots);
    // Takes the claimed slot off the stack. It is still on top because only claim adds returned
    // slots.
    if (m_freeCount > 0 && m_free[m_freeCount - 1] == index)
        --m_freeCount;
    const uint64_t head = m_head.load(std::memory_order_relaxed);
    m_order[head & m_queueMask] = index;
    // Sequentially consistent, paired with the consumer's store of its sleeping flag before it
    // looks at the head: either it sees this slot or this side sees it sleeping.
    m_head.store(head + 1, std::memory_order_seq_cst);
    const int32_t queued = static_cast<int32_t>(head + 1 - m_tail.load(std::memory_order_relaxed));
    if (queued > m_highWater.load(std::memory_order_relaxed))
        m_highWater.store(queued, std::memory_order_relaxed);
    if (m_consumerSleeping.load(std::memory_order_seq_cst))
        m_signal.post();
}

void BufferRing::countDriverLost(int64_t count)
{
    const int64_t known = m_driverLost.load(std::memory_order_relaxed);
    // The first report turns -1 into a real count: a report of 0 gives 0, and a later one of 3
    // gives 3.
    m_driverLost.store((known < 0 ? 0 : known) + count, std::memory_order_relaxed);
    if (count > 0)
        m_dropBeforeNext = true;
}

bool BufferRing::empty() const
{
    if (RingReader *reader = m_reader.load(std::memory_order_acquire))
        return reader->empty();
    return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_relaxed);
}

const BufferRing::Slot *BufferRing::front() const
{
    if (RingReader *reader = m_reader.load(std::memory_order_acquire))
        return reader->front();
    const uint64_t tail = m_tail.load(std::memory_order_relaxed);
    if (m_head.load(std::memory_order_acquire) == tail)
        return nullptr;
    // The slot stays the consumer's until take returns its index; after that the producer may
    // overwrite it.
    return &m_slots[m_order[tail & m_queueMask]];
}

void BufferRing::take()
{
    if (RingReader *reader = m_reader.load(std::memory_order_acquire))
        return reader->take();
    const uint64_t tail = m_tail.load(std::memory_order_relaxed);
    if (m_head.load(std::memory_order_acquire) == tail)
        return;
    const uint64_t returned = m_returnedHead.load(std::memory_order_relaxed);
    // Cannot overwrite an unread entry: there are never more returned indices than slots, and the
    // queue has at least that many entries.
    m_returned[returned & m_queueMask] = m_order[tail & m_queueMask];
    // Set before the tail moves, so statistics, which reads the tail first, does not miss a buffer
    // that has just left the queue.
    m_inFlight.store(1, std::memory_order_relaxed);
    // The tail first: a producer that finds the slot returned also finds it no longer queued.
    m_tail.store(tail + 1, std::memory_order_release);
    m_returnedHead.store(returned + 1, std::memory_order_release);
}

void BufferRing::finish(bool delivered)
{
    if (RingReader *reader = m_reader.load(std::memory_order_acquire))
        return reader->finish(delivered);
    if (delivered)
        m_delivered.store(m_delivered.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    m_inFlight.store(0, std::memory_order_release);
}

void BufferRing::waitForData()
{
    if (RingReader *reader = m_reader.load(std::memory_order_acquire))
        return reader->waitForData();
    m_consumerSleeping.store(true, std::memory_order_seq_cst);
    // Checked again after the flag is raised, since a slot published just before would have posted
    // no signal. The wait is not repeated, so the caller must check for data itself.
    if (m_head.load(std::memory_order_seq_cst) == m_tail.load(std::memory_order_relaxed))
        m_signal.wait();
    m_consumerSleeping.store(false, std::memory_order_relaxed);
}

void BufferRing::wake()
{
    if (RingReader *reader = m_reader.load(std::memory_order_acquire))
        reader->wake();
    // Posted even when a reader was woken, so a consumer asleep on this ring's own signal wakes
    // too.
    m_signal.post();
}

BufferRing::Statistics BufferRing::statistics() const
{
    if (RingReader *reader = m_reader.load(std::memory_order_acquire))
        return reader->statistics();
    Statistics s;
    const int64_t refused = m_dropped.load(std::memory_order_relaxed);
    // Discarded buffers were published once and are already in the head count, so they add only to
    // the drops: 100 published, 5 refused and 3 discarded give 105 captured and 8 dropped.
    s.captured = static_cast<int64_t>(m_head.load(std::memory_order_relaxed)) + refused;
    s.dropped = refused + m_discarded.load(std::memory_order_relaxed);
    s.delivered = m_delivered.load(std::memory_order_relaxed);
    s.driverLost = m_driverLost.load(std::memory_order_relaxed);
    s.slots = m_slotCount.load(std::memory_order_relaxed);
    s.highWater = m_highWater.load(std::memory_order_relaxed);
    // The tail is read before the head, which only grows while streaming, so the difference cannot
    // be negative. A buffer being taken at this moment may briefly count twice.
    const uint64_t tail = m_tail.load(std::memory_order_acquire);
    s.queued = static_cast<int32_t>(m_head.load(std::memory_order_acquire) - tail) +
               m_inFlight.load(std::memory_order_acquire);
    return s;
}
