// DriverWatchdog: the bound on how long a driver may hold a host thread in its stop,
// disposeBuffers or release. A driver that hangs there holds only the session host, never a
// filter; the watchdog then ends the host, so that every filter it served sees its pipe end
// and reports the host as lost, and the next start makes a new host with a new driver object.
//
// A host thread arms it (Guard) around each call that ends a driver's run; the watchdog's own
// thread calls `expired` with what was being done once a guard has been armed for longer than
// the bound. `expired` does not return (it ends the process).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace host_program {

class DriverWatchdog {
public:
    DriverWatchdog(std::chrono::milliseconds bound, std::function<void(const char *what)> expired);
    ~DriverWatchdog();
    DriverWatchdog(const DriverWatchdog &) = delete;
    DriverWatchdog &operator=(const DriverWatchdog &) = delete;

    class Guard {
    public:
        Guard(DriverWatchdog &watchdog, const char *what) : m_watchdog(watchdog), m_ticket(watchdog.arm(what)) {}
        ~Guard() { m_watchdog.disarm(m_ticket); }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;

    private:
        DriverWatchdog &m_watchdog;
        const uint64_t m_ticket;
    };

private:
    struct Armed {
        std::chrono::steady_clock::time_point deadline;
        const char *what;
    };
    uint64_t arm(const char *what);
    void disarm(uint64_t ticket);
    void watch();

    const std::chrono::milliseconds m_bound;
    const std::function<void(const char *)> m_expired;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<uint64_t, Armed> m_armed;  // by ticket, so the oldest comes first
    uint64_t m_lastTicket = 0;
    bool m_ending = false;
    std::thread m_thread;
};

}  // namespace host_program
