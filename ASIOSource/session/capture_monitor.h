// A session's monitor: a thread of the module that lives from a successful driver start until
// the session's last subscriber leaves, and does for the run what the driver's callback
// thread must not:
//   - it has "Unsupported ASIO format" shown, on a thread of its own, since the box is modal
//     and the run must neither wait for it nor keep it from ending;
//   - it restarts the driver when the driver asks (reset or resync request, a rate change),
//     once no control panel of the driver is open;
//   - it restarts a driver that has stopped calling back for max(1 s, 10 buffer periods),
//     once per run, and ends the run when that does not bring the buffers back.
//
// Thread contract: the monitor wakes every few milliseconds and at once when the run ends;
// between wakes it reads only the lock-free flags and counts of the buffer-switch path.
// Restarts take the session's mutex (session_runs.cpp); failures are reported to the
// session's subscribers after it is released. stop is called without any lock, so a restart
// in progress finishes before it returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class DriverSession;

class RunMonitor {
public:
    // A process that ends with a run still open (its owner never stopped) does not wait for
    // the monitor, nor end in std::terminate for it.
    ~RunMonitor();
    // Starts the monitor of `session`, whose driver has just started; with the session's mutex
    // and the engine lock held.
    void start(DriverSession *session);
    // Ends the monitor and waits for it; on the monitor's own thread, lets it end by itself.
    // Does nothing when none runs. Never with the session's mutex or the engine lock.
    void stop();

private:
    bool sleep(uint64_t run);
    void watch(uint64_t run);
    void watchRun(uint64_t run);

    DriverSession *m_session = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    uint64_t m_run = 0;  // counts starts and stops: a thread watches while its start is the last
};

// Shows "Unsupported ASIO format" on a thread of its own that nobody waits for. The module
// counts as busy until the box is dismissed.
void showUnsupportedFormatBox();
// True while a box shown so is open (or its thread has not yet come to it).
bool unsupportedFormatBoxOpen();

// Whether a silent driver is restarted; on by default. Tests that pace a driver by hand, and
// so leave it silent as long as they like, switch it off.
void setSilentDriverWatchdog(bool enabled);
