/*
 * Runs one thread that sleeps until the oldest armed ticket is due and then calls m_expired. arm
 * and disarm edit the ticket map under m_lock. The destructor sets m_ending, wakes the thread and
 * joins it.
 */
#include "ASIOSource/host_program/driver_watchdog.h"

#include <utility>

namespace host_program {

// m_thread is the last member declared, so everything watch() uses is built before the thread
// starts.
DriverWatchdog::DriverWatchdog(std::chrono::milliseconds bound, std::function<void(const char *what)> expired)
    : m_bound(bound), m_expired(std::move(expired)), m_thread([this] { watch(); })
{
}

DriverWatchdog::~DriverWatchdog()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

uint64_t DriverWatchdog::arm(const char *what)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const uint64_t ticket = ++m_lastTicket;
    m_armed[ticket] = Armed{std::chrono::steady_clock::now() + m_bound, what};
    m_changed.notify_all();
    return ticket;
}

void DriverWatchdog::disarm(uint64_t ticket)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // No notify is needed: the thread wakes at the old deadline at the latest, looks at the map
    // again and waits on.
    m_armed.erase(ticket);
}

void DriverWatchdog::watch()
{
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_ending) {
        if (m_armed.empty()) {
            m_changed.wait(hold);
            continue;
        }
        // Tickets grow with time and every guard has the same bound: the oldest is due first.
        const Armed oldest = m_armed.begin()->second;
        if (std::chrono::steady_clock::now() < oldest.deadline) {
            m_changed.wait_until(hold, oldest.deadline);
            continue;
        }
        hold.unlock();
        m_expired(oldest.what);
        hold.lock();
    }
}

}  // namespace host_program
