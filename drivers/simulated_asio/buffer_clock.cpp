#include "drivers/simulated_asio/buffer_clock.h"

#include <chrono>
#include <system_error>

BufferClock::~BufferClock() {
    stop();
    joinFinishedThread();
}

bool BufferClock::start(double periodSeconds, Tick tick, void *context) {
    joinFinishedThread();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running || !(periodSeconds > 0.0) || !tick) return false;
    m_stopRequested = false;
    try {
        m_thread = std::thread(&BufferClock::run, this, periodSeconds, tick, context);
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

void BufferClock::run(double periodSeconds, Tick tick, void *context) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    const std::chrono::duration<double> period(periodSeconds);
    for (int64_t n = 0;; ++n) {
        const Clock::time_point due = begin + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(n + 1));
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_until(lock, due, [&] { return m_stopRequested; });
            if (m_stopRequested) return;
        }
        tick(context, n);
    }
}
