// A thread whose calls are counted while it is inside the sections it marks: the heap and lock
// calls of counted_calls.h, and every system call it makes. The system calls are seen by a
// seccomp filter that the thread installs on itself alone (no other thread of the process is
// filtered) and that hands each call to a supervisor thread; the supervisor counts the calls
// made inside a section and lets every call go on unchanged. Futex calls are told apart by
// their operation: a wake is what the ring's signal may cost the driver's thread, a wait is a
// lock wait like any other.
#pragma once

#include "tests/driver_thread_rules/counted_calls.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <sys/types.h>
#include <vector>

struct RuleCounts {
    int64_t heapCalls = 0;
    int64_t lockCalls = 0;      // the lock functions' calls and futex waits
    int64_t futexWakes = 0;
    int64_t otherSystemCalls = 0;
    std::vector<long> otherNumbers;  // the first few of those, by system call number
    int64_t sections = 0;
};

class WatchedThread {
public:
    // Runs `body` on a new thread with the filter installed and returns when it has ended. An
    // empty result, or why the system calls cannot be watched here (then `body` did not run).
    static std::string run(const std::function<void(WatchedThread &)> &body, RuleCounts *counts);

    // On the watched thread: runs `section` with every call it makes counted.
    template <class Section> void inside(Section &&section)
    {
        ++m_sections;
        m_counting.store(true, std::memory_order_seq_cst);
        countedSectionBegin(&m_calls);
        section();
        countedSectionEnd();
        m_counting.store(false, std::memory_order_seq_cst);
    }

private:
    WatchedThread() = default;
    void supervise(int listener);

    CountedCalls m_calls{};
    int64_t m_sections = 0;
    std::atomic<bool> m_counting{false};
    std::atomic<bool> m_watchedEnded{false};
    std::atomic<int64_t> m_wakes{0};
    std::atomic<int64_t> m_waits{0};
    std::atomic<int64_t> m_others{0};
    std::vector<long> m_otherNumbers;  // the supervisor's until it has ended
};

// Whether thread `thread` of this process sleeps in a futex wait now (its current system call),
// as a delivery thread does that has told its ring it sleeps. False for 0.
bool threadWaitsInFutex(pid_t thread);

// " 1 2 3": the system call numbers of RuleCounts::otherNumbers, for a failure's message.
std::string systemCallNumbers(const std::vector<long> &numbers);

// Waits until every reader (anything with asleep()) sleeps; false after ten seconds.
template <class Readers> bool waitUntilAsleep(const Readers &readers)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const auto &reader : readers) {
        while (!reader->asleep()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return true;
}
