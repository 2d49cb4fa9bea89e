/*
 * Runs a caller's body on a current thread and ends it with a flag, a wake-up of the ring and a
 * join. Identity rests on m_current: a thread whose id no longer matches it reads as stopped and
 * retired, whatever m_stopRequested says. The end of a body is recorded under m_mutex and
 * announced on m_changed, where stop and waitUntilEmpty wait. Joins are made with m_mutex
 * released, because run needs it to finish.
 */
#include "ASIOSource/filter/delivery_thread.h"

#include "ASIOSource/asio/buffer_ring.h"

#include <new>
#include <system_error>

DeliveryThread::~DeliveryThread()
{
    join();
    joinRetired(true);
}

bool DeliveryThread::onThread() const { return m_thread.joinable() && m_current == std::this_thread::get_id(); }

void DeliveryThread::retireCurrent()
{
    // The list's node is made before the thread moves into it, so that a refused allocation
    // leaves the thread where it was: it ends at once (it is asked to), and the next start
    // from another thread joins it.
    try {
        m_retired.emplace_back();
    } catch (const std::bad_alloc &) {
        m_thread.detach();
        m_current = std::thread::id();
        return;
    }
    m_retired.back().thread = std::move(m_thread);
    m_current = std::thread::id();
}

void DeliveryThread::joinRetired(bool all)
{
    // Entries move here under the lock and are joined after it; splice moves the nodes without
    // allocating. The successor is taken first, since a spliced iterator would walk this list
    // instead.
    std::list<Retired> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_retired.begin(); it != m_retired.end();) {
            auto next = std::next(it);
            if (it->thread.get_id() != std::this_thread::get_id() && (all || it->finished))
                ended.splice(ended.end(), m_retired, it);
            it = next;
        }
    }
    for (Retired &r : ended)
        r.thread.join();
    if (!all)
        return;
    // The destruction on a retired thread itself: it cannot be joined, and ends on its own.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Retired &r : m_retired)
        r.thread.detach();
    m_retired.clear();
}

bool DeliveryThread::start(Body body, void *context, BufferRing *ring)
{
    join();
    joinRetired(false);
    // Held across the creation of the thread, so that its first stopRequested waits until
    // m_current holds its id; otherwise it could take itself for retired.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ring = ring;
    m_stopRequested = false;
    m_finished = false;
    try {
        m_thread = std::thread(&DeliveryThread::run, this, body, context);
    } catch (const std::system_error &) {
        m_finished = true;
        m_current = std::thread::id();
        return false;
    }
    m_current = m_thread.get_id();
    return true;
}

void DeliveryThread::run(Body body, void *context)
{
    body(context);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A thread retired during its body marks its own list entry, because m_finished now
        // belongs to the newer run.
        if (m_current == std::this_thread::get_id()) {
            m_finished = true;
        } else {
            for (Retired &r : m_retired)
                if (r.thread.get_id() == std::this_thread::get_id())
                    r.finished = true;
        }
    }
    m_changed.notify_all();
}

void DeliveryThread::requestStop()
{
    BufferRing *ring;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
        ring = m_ring;
    }
    if (ring != nullptr)
        ring->wake();
}

void DeliveryThread::stop(std::chrono::milliseconds limit)
{
    if (!m_thread.joinable())
        return;
    requestStop();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (onThread())
        return;
    // On a timeout m_thread stays joinable, which lets a later start or the destructor join it.
    if (!m_changed.wait_for(lock, limit, [this] { return m_finished; }))
        return;
    lock.unlock();
    m_thread.join();
    forgetCurrent();
}

void DeliveryThread::join()
{
    if (!m_thread.joinable())
        return;
    requestStop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (onThread()) {
            retireCurrent();
            return;
        }
    }
    m_thread.join();
    forgetCurrent();
}

void DeliveryThread::forgetCurrent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = std::thread::id();
}

bool DeliveryThread::stopRequested() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopRequested || m_current != std::this_thread::get_id();
}

bool DeliveryThread::retired() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current != std::this_thread::get_id();
}

bool DeliveryThread::waitUntilEmpty(const BufferRing &ring, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable() || onThread())
        return ring.statistics().queued == 0;
    // The wait also ends when the thread does, so the queue is looked at again: a thread that
    // ended with 3 buffers queued gives false.
    return m_changed.wait_for(lock, limit, [&] { return m_finished || ring.statistics().queued == 0; }) &&
           ring.statistics().queued == 0;
}

void DeliveryThread::notifyProgress()
{
    {
        // The empty locked block prevents a lost wake-up: a waiter that has just found the queue
        // non-empty holds m_mutex until it sleeps, so the notification cannot fall in between.
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_changed.notify_all();
}
