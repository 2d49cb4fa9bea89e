// WakeSignal: lets one thread sleep until another says there is work, without the signalling
// side ever taking a lock, waiting, or making a system call that can block. An address wait
// (WaitOnAddress and WakeByAddressSingle) on a count of posts: the wake stays in the process,
// with no kernel object between the two threads, so under Wine it is no request to Wine's
// server either, and a post while nobody sleeps costs two atomic operations and no call at all.
// post() from any thread, wait() on the one sleeping thread. Posts that arrive while nobody
// waits are kept (as one), so a wait after them returns at once; a wait may also return early,
// so the waiter re-checks its condition after every wake.
#pragma once

#include <atomic>
#include <cstdint>

class WakeSignal {
public:
    WakeSignal() = default;
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;

    // Always: an address wait needs nothing from the system to exist.
    bool valid() const { return true; }
    void post();
    void wait();

private:
    std::atomic<uint32_t> m_posts{0};
    std::atomic<bool> m_sleeping{false};
    uint32_t m_seen = 0;  // the waiter's: posts that a wait already returned for
};
