/*
 * Passes event frames from the posting threads to one writer thread, which sends them in queue
 * order. post starts that thread with the first frame. m_lock guards the queue and the flags but
 * is released during the pipe write, so a slow client does not block post.
 */
#include "ASIOSource/host_program/event_outlet.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace host_program {

void EventOutlet::post(std::vector<uint8_t> frame)
{
    bool overflowed = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopped)
            return;
        // With 256 frames waiting, the next one is dropped and the channel closed.
        if (m_queue.size() >= kMaxQueuedEvents) {
            overflowed = true;
        } else {
            m_queue.push_back(std::move(frame));
            if (!m_writer.joinable()) {
                try {
                    m_writer = std::thread([this] { writeQueued(); });
                } catch (const std::system_error &) {
                    overflowed = true;  // no way to send it: the connection cannot be served
                }
            }
        }
    }
    if (overflowed)
        m_channel.close();
    m_changed.notify_all();
}

bool EventOutlet::drain(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> hold(m_lock);
    // m_writing counts too, because the frame being written has already left the queue.
    return m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds),
                              [this] { return m_stopped || (m_queue.empty() && !m_writing); });
}

void EventOutlet::stop()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopped = true;
    }
    m_changed.notify_all();
    // A second stop, such as the destructor's, finds nothing left to join.
    if (m_writer.joinable())
        m_writer.join();
}

void EventOutlet::writeQueued()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_changed.wait(hold, [this] { return m_stopped || !m_queue.empty(); });
        if (m_stopped)
            return;
        std::vector<uint8_t> frame = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        hold.unlock();
        const bool written = m_channel.write(frame.data(), frame.size());
        hold.lock();
        m_writing = false;
        if (!written)
            m_queue.clear();
        m_changed.notify_all();
    }
}

}  // namespace host_program
