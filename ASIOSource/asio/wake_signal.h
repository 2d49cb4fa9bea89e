// WakeSignal: lets one thread sleep until another says there is work, without the signalling
// side ever taking a lock or waiting. A counting semaphore of the system (POSIX sem_t, a
// Win32 semaphore): post() from any thread, wait() on the one sleeping thread. Posts that
// arrive while nobody waits are kept, so a wait after them returns at once; the waiter
// therefore re-checks its condition after every wake.
#pragma once

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;

    // False when the system could not create the semaphore; post and wait then do nothing.
    bool valid() const { return m_valid; }
    void post();
    void wait();

private:
#ifdef _WIN32
    void *m_handle = nullptr;
#else
    alignas(16) unsigned char m_semaphore[64];
#endif
    bool m_valid = false;
};
