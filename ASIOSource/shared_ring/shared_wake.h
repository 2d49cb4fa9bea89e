// SharedWake: the wake-up of a ring's consumer by a producer in another process.
//
// Today's in-process WakeSignal waits on an address (WaitOnAddress), which Windows keeps within
// one process: a thread of another process that maps the same memory is never woken by it. So
// across processes the wake-up is a kernel object that both can name: on Windows a named
// auto-reset event that the host creates and the consumer opens; natively a futex on the
// ring's wake word (SharedRingProducerState::wakeWord), without the private flag, so that the
// kernel keys it on the shared page and not on the process's address.
//
// Either way the word counts posts: a waiter reads it (seen()), says it sleeps, checks its
// condition once more, then waits only while the word still equals what it read; a post in
// between ends the wait at once. Waits may return early and always end after `milliseconds`.
// post() from any thread of either process; wait() on the one consumer thread. The producer
// calls post() only when the consumer said it sleeps: it is the one system call the driver's
// thread makes on the ring.
#pragma once

#include <atomic>
#include <cstdint>

class SharedWake {
public:
    SharedWake() = default;
    ~SharedWake() { close(); }
    SharedWake(const SharedWake &) = delete;
    SharedWake &operator=(const SharedWake &) = delete;

    // Host side: the word in the block and, on Windows, the event named `name` (created here;
    // `securityAttributes` is a SECURITY_ATTRIBUTES* or null). Natively the name is not used.
    bool create(std::atomic<uint32_t> *word, const char *name, void *securityAttributes = nullptr);
    // Consumer side: the same word in its own mapping and the event the host created.
    bool open(std::atomic<uint32_t> *word, const char *name);
    void close();
    bool valid() const;

    uint32_t seen() const { return m_word->load(std::memory_order_seq_cst); }
    void post();
    void wait(uint32_t seen, uint32_t milliseconds);

private:
    std::atomic<uint32_t> *m_word = nullptr;
#ifdef _WIN32
    void *m_event = nullptr;  // the event's handle
#endif
};
