/*
 * Lets a shared ring be attached and detached while other threads read it. Attach and detach
 * change the state under m_lock held exclusively; the reading calls share it, and find an empty
 * ring when nothing is attached.
 */
#include "ASIOSource/host_client/shared_ring_reader.h"

#include <mutex>

bool SharedRingReader::attach(void *block, uint64_t mappedBytes, const char *wakeName)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_attached = m_consumer.attach(block, mappedBytes, wakeName);
    return m_attached;
}

void SharedRingReader::detach(BufferRing *ring)
{
    // The order matters: the ring is turned away from this reader first, so that no new read
    // starts here while the old ones are waited out.
    if (ring != nullptr)
        ring->readFrom(nullptr);
    // Ends a bounded wait at once, then waits out every read in progress.
    m_consumer.wake();
    // front returns a pointer that outlives its shared lock, so m_lock alone would not protect a
    // slot still being copied; the ring's read mutex does.
    std::unique_lock<std::mutex> copying;
    if (ring != nullptr)
        copying = std::unique_lock<std::mutex>(ring->readMutex());
    std::unique_lock<std::shared_mutex> lock(m_lock);
    if (!m_attached)
        return;
    // Saved before the consumer lets go of the block, since statistics answers from m_last
    // afterwards.
    m_last = m_consumer.statistics();
    m_consumer.detach();
    m_attached = false;
}

bool SharedRingReader::attached()
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_attached;
}

bool SharedRingReader::empty()
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return !m_attached || m_consumer.empty();
}

const RingSlot *SharedRingReader::front()
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_attached ? m_consumer.front() : nullptr;
}

void SharedRingReader::take()
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    if (m_attached)
        m_consumer.take();
}

void SharedRingReader::finish(bool delivered)
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    if (m_attached)
        m_consumer.finish(delivered);
}

void SharedRingReader::waitForData()
{
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        if (m_attached && !m_consumer.faulty() && !m_consumer.closed()) {
            // Sleeps with the shared lock held, which is why detach wakes the consumer before it
            // asks for the exclusive lock.
            m_consumer.waitForData(kWaitMs);
            return;
        }
    }
    // Nothing more comes: the consumer would not sleep, and the delivery thread would spin
    // until its run is stopped.
    std::unique_lock<std::mutex> idle(m_idleLock);
    // The flag keeps a wake that came before this wait, which then returns at once.
    m_idle.wait_for(idle, std::chrono::milliseconds(kWaitMs), [this] { return m_woken; });
    m_woken = false;
}

void SharedRingReader::wake()
{
    {
        std::lock_guard<std::mutex> idle(m_idleLock);
        m_woken = true;
    }
    m_idle.notify_all();
    // Skipped while detach holds the lock: it wakes the consumer itself.
    std::shared_lock<std::shared_mutex> lock(m_lock, std::try_to_lock);
    if (lock.owns_lock() && m_attached)
        m_consumer.wake();
}

RingStatistics SharedRingReader::statistics() const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_attached ? m_consumer.statistics() : m_last;
}
