#include "drivers/simulated_asio/buffer_clock.h"

#include <chrono>
#include <system_error>

BufferClock::~BufferClock() {
    stop();
    joinFinishedThread();
}

bool BufferClock::start(double periodSeconds, Tick tick, void *context, Pacing pacing) {
    joinFinishedThread();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running || !(periodSeconds > 0.0) || !tick) return false;
    m_stopRequested = false;
    m_lostTicks.store(0, std::memory_order_relaxed);
    try {
        m_thread = std::thread(&BufferClock::run, this, periodSeconds, tick, context, pacing);
    } catch (const std::system_error &) {
        return false;
    }
    m_running = true;
    return true;
}

void BufferClock::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return;
        m_stopRequested = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
}

bool BufferClock::running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running && !m_stopRequested;
}

void BufferClock::joinFinishedThread() {
    // Only a thread that was told to stop from within its own tick is left to join here.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            stopping = m_stopRequested;
        }
        if (!stopping) return;
        m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
}

void BufferClock::run(double periodSeconds, Tick tick, void *context, Pacing pacing) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    const std::chrono::duration<double> period(periodSeconds);
    int64_t skipped = 0;  // lost before tick n, counted once it runs
    for (int64_t n = 0;;) {
        const Clock::time_point due = begin + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(n + 1));
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_until(lock, due, [&] { return m_stopRequested; });
            if (m_stopRequested) return;
        }
        if (skipped > 0) m_lostTicks.fetch_add(skipped, std::memory_order_relaxed);
        tick(context, n);
        int64_t next = n + 1;
        skipped = 0;
        if (pacing == Pacing::hardware) {
            // The newest buffer whose deadline has passed: tick m is due at (m + 1) periods.
            const std::chrono::duration<double> elapsed = Clock::now() - begin;
            const int64_t newest = static_cast<int64_t>(elapsed / period) - 1;
            if (newest > next) {
                skipped = newest - next;
                next = newest;
            }
        }
        n = next;
    }
}
