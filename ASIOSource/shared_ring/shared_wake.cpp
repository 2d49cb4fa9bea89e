#include "ASIOSource/shared_ring/shared_wake.h"

#ifdef _WIN32
#include "platform/platform.h"
#else
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#ifdef _WIN32

bool SharedWake::create(std::atomic<uint32_t> *word, const char *name, void *securityAttributes)
{
    close();
    HANDLE event = CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), FALSE, FALSE, name);
    // An event of that name that someone made before is not this ring's: its access list and
    // its state are the other maker's.
    if (event != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        return false;
    }
    if (event == nullptr)
        return false;
    m_word = word;
    m_event = event;
    return true;
}

bool SharedWake::open(std::atomic<uint32_t> *word, const char *name)
{
    close();
    HANDLE event = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
    if (event == nullptr)
        return false;
    m_word = word;
    m_event = event;
    return true;
}

void SharedWake::close()
{
    if (m_event != nullptr)
        CloseHandle(static_cast<HANDLE>(m_event));
    m_event = nullptr;
    m_word = nullptr;
}

bool SharedWake::valid() const { return m_word != nullptr && m_event != nullptr; }

void SharedWake::post()
{
    m_word->fetch_add(1, std::memory_order_seq_cst);
    SetEvent(static_cast<HANDLE>(m_event));
}

void SharedWake::wait(uint32_t seen, uint32_t milliseconds)
{
    // An auto-reset event keeps a post that came while nobody waited, so a wait after it
    // returns at once; the word spares the call when the post is already visible.
    if (m_word->load(std::memory_order_seq_cst) == seen)
        WaitForSingleObject(static_cast<HANDLE>(m_event), milliseconds);
}

#else

namespace {

long futex(std::atomic<uint32_t> *word, int operation, uint32_t value, const timespec *timeout)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex is the word itself");
    return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), operation, value, timeout, nullptr, 0);
}

}  // namespace

bool SharedWake::create(std::atomic<uint32_t> *word, const char *, void *)
{
    m_word = word;
    return word != nullptr;
}

bool SharedWake::open(std::atomic<uint32_t> *word, const char *)
{
    m_word = word;
    return word != nullptr;
}

void SharedWake::close() { m_word = nullptr; }

bool SharedWake::valid() const { return m_word != nullptr; }

void SharedWake::post()
{
    m_word->fetch_add(1, std::memory_order_seq_cst);
    futex(m_word, FUTEX_WAKE, 1, nullptr);
}

void SharedWake::wait(uint32_t seen, uint32_t milliseconds)
{
    const timespec timeout{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // Returns at once when the word no longer holds `seen`; EINTR is an early return too.
    futex(m_word, FUTEX_WAIT, seen, &timeout);
}

#endif
