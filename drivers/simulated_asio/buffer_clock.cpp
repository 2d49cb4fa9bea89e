/*
 * Runs a callback on a dedicated thread at absolute deadlines until told to stop. The mutex guards
 * the running and stop flags, and the condition variable cuts a wait short when a stop is
 * requested. A stop from inside a tick leaves the thread unjoined, so start and the destructor
 * first collect such a thread.
 */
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
    // Written as a negated comparison so that a NaN period is refused as well. The lock is held
    // until m_running is set, and the new thread needs it before its first tick, so no tick sees
    // the clock as not running.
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
    // The lock is released by now because the thread needs it to see the request and leave;
    // joining while holding it would deadlock.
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
        // No stop was requested, so the clock is still live; joining would block, and start then
        // refuses through m_running.
        if (!stopping) return;
        m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
}

std::chrono::steady_clock::time_point BufferClock::idealInstant(int64_t tickIndex) const {
    const std::chrono::duration<double> period(m_periodSeconds);
    return m_begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * static_cast<double>(tickIndex + 1));
}

void BufferClock::run(double periodSeconds, Tick tick, void *context, Pacing pacing) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    m_begin = begin;
    m_periodSeconds = periodSeconds;
    const std::chrono::duration<double> period(periodSeconds);
    const std::chrono::duration<double> jitter(m_jitterSeconds);
    uint64_t random = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(begin.time_since_epoch().count());
    Clock::time_point previous = begin;
    int64_t skipped = 0;  // lost before tick n, counted once it runs
    for (int64_t n = 0;;) {
        Clock::time_point due = idealInstant(n);
        if (jitter.count() > 0.0) {
            // xorshift64*: a uniform displacement in [-jitter, +jitter].
            random ^= random >> 12;
            random ^= random << 25;
            random ^= random >> 27;
            // The top 53 bits divided by 2^53 give a value in [0, 1); 0.25, for example, moves the
            // deadline by -0.5 * jitter.
            const double unit = static_cast<double>((random * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0;
            due += std::chrono::duration_cast<Clock::duration>(jitter * (2.0 * unit - 1.0));
            if (due < previous) due = previous;
            previous = due;
        }
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_until(lock, due, [&] { return m_stopRequested; });
            if (m_stopRequested) return;
        }
        if (skipped > 0) m_lostTicks.fetch_add(skipped, std::memory_order_relaxed);
        const Clock::time_point called = Clock::now();
        tick(context, n);
        skipped = 0;
        if (pacing == Pacing::hardware) {
            // The host held this callback for `held` periods: the first period is the double
            // buffer's grace, the buffers due in the others are overwritten.
            const int64_t held = static_cast<int64_t>((Clock::now() - called) / period);
            // With a 10 ms period, a tick that took 35 ms gives held = 3 and skipped = 2, so index
            // 5 is followed by 8. The two are added to m_lostTicks just before tick 8 runs.
            if (held > 1) skipped = held - 1;
        }
        n += 1 + skipped;
    }
}
