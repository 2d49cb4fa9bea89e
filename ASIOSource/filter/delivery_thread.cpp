/*
 * Runs a body on one worker thread and limits how long others wait for it. Ending is cooperative:
 * a flag is set and the ring is woken, and the body has to notice and return. One condition
 * variable reports both the body's end and each finished buffer.
 */
#include "ASIOSource/filter/delivery_thread.h"

#include "ASIOSource/asio/frame_ring.h"

#include <system_error>

bool DeliveryThread::start(Body body, void *context, FrameRing *ring)
{
    // Before taking the mutex, because the old thread needs it to finish. Assigning to a
    // std::thread that is still joinable would terminate the process.
    join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ring = ring;
    m_stopRequested = false;
    m_finished = false;
    try {
        m_thread = std::thread(&DeliveryThread::run, this, body, context);
    } catch (const std::system_error &) {
        m_finished = true;
        return false;
    }
    return true;
}

void DeliveryThread::run(Body body, void *context)
{
    body(context);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

void DeliveryThread::requestStop()
{
    FrameRing *ring;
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
    // On timeout the thread stays joinable, so a later start() or join() collects it.
    if (!m_changed.wait_for(lock, limit, [this] { return m_finished; }))
        return;
    lock.unlock();
    m_thread.join();
}

void DeliveryThread::join()
{
    if (!m_thread.joinable())
        return;
    requestStop();
    m_thread.join();
}

bool DeliveryThread::stopRequested() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopRequested;
}


bool DeliveryThread::waitUntilEmpty(const FrameRing &ring, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // With no thread to drain the ring, waiting could not help.
    if (!m_thread.joinable())
        return ring.statistics().queued == 0;
    return m_changed.wait_for(lock, limit, [&] { return m_finished || ring.statistics().queued == 0; }) &&
           ring.statistics().queued == 0;
}

void DeliveryThread::notifyProgress()
{
    {
        // The ring's count changes outside this mutex. Passing through it keeps the notification
        // from falling between a waiter's check and its sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_changed.notify_all();
}
