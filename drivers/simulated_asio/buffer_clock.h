// The simulated driver's own thread: it calls a tick function once per buffer period, paced
// by the monotonic clock, until it is stopped.
//
// Tick n (counting from 0) is due at start + (n + 1) * period, when the buffer it reports
// has been filled. The deadlines are absolute, so the rate does not drift with the time that
// ticks take. How late ticks are handled depends on the pacing:
//   waitForHost  a late tick runs at once and none is skipped, so that the frame count of the
//                stream stays continuous (a host can never lose audio);
//   hardware     as a sound card's buffers: the clock runs on whatever the host does. When a
//                tick returns more than a period after it was called, the buffers that
//                became due meanwhile, beyond the first, are overwritten: the clock goes on
//                with the newest of them (its index jumps) and counts the skipped ones as
//                lost. A delay of this thread before a tick (the machine's scheduling) is not
//                the host's doing and loses nothing; the late ticks follow at once.
// With a jitter set, each tick runs at its deadline moved by a random amount within +-jitter
// (never before the previous tick), as a host's callback thread wakes; the ideal instant
// stays the deadline.
// stop() wakes a waiting
// thread and returns only after the tick in progress, if any, has returned; after that no
// tick begins. Called from a tick itself, stop() only asks the thread to end after that tick
// (a thread cannot wait for itself); the next start() or the destructor joins it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class BufferClock {
public:
    using Tick = void (*)(void *context, int64_t tickIndex);
    enum class Pacing { waitForHost, hardware };

    BufferClock() = default;
    BufferClock(const BufferClock &) = delete;
    BufferClock &operator=(const BufferClock &) = delete;
    ~BufferClock();

    // Starts the thread; false when it is already running or could not be started.
    bool start(double periodSeconds, Tick tick, void *context, Pacing pacing = Pacing::waitForHost);
    void stop();
    bool running() const;
    // Random displacement of each tick's instant, up to +-seconds; applies from the next start.
    void setJitter(double seconds) { m_jitterSeconds = seconds > 0.0 ? seconds : 0.0; }
    // The deadline of tick n of the current run; called from a tick.
    std::chrono::steady_clock::time_point idealInstant(int64_t tickIndex) const;
    // Ticks skipped since the last start because the host returned too late (hardware pacing).
    int64_t lostTicks() const { return m_lostTicks.load(std::memory_order_relaxed); }

private:
    void run(double periodSeconds, Tick tick, void *context, Pacing pacing);
    void joinFinishedThread();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_running = false;
    bool m_stopRequested = false;
    std::atomic<int64_t> m_lostTicks{0};
    double m_jitterSeconds = 0.0;
    // Set by the thread before its first tick; read by ticks.
    std::chrono::steady_clock::time_point m_begin;
    double m_periodSeconds = 0.0;
};
