/*
 * Builds the semaphore per platform, as a Win32 handle or as a POSIX sem_t inside the object's own
 * bytes, with m_valid guarding its later use.
 */
#include "ASIOSource/asio/wake_signal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <semaphore.h>
#endif

#ifdef _WIN32

WakeSignal::WakeSignal()
{
    // The count starts at 0, so a first wait sleeps until a post.
    m_handle = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
    m_valid = m_handle != nullptr;
}

WakeSignal::~WakeSignal()
{
    if (m_valid)
        CloseHandle(m_handle);
}

void WakeSignal::post()
{
    if (m_valid)
        ReleaseSemaphore(m_handle, 1, nullptr);
}

void WakeSignal::wait()
{
    if (m_valid)
        WaitForSingleObject(m_handle, INFINITE);
}

#else

// A larger sem_t would overrun the header's raw byte array.
static_assert(sizeof(sem_t) <= 64, "the semaphore fits its storage");

namespace {
sem_t *semaphoreIn(unsigned char *storage) { return reinterpret_cast<sem_t *>(storage); }
} // namespace

WakeSignal::WakeSignal() { m_valid = sem_init(semaphoreIn(m_semaphore), 0, 0) == 0; }

WakeSignal::~WakeSignal()
{
    if (m_valid)
        sem_destroy(semaphoreIn(m_semaphore));
}

void WakeSignal::post()
{
    if (m_valid)
        sem_post(semaphoreIn(m_semaphore));
}

void WakeSignal::wait()
{
    if (!m_valid)
        return;
    // A signal handler can interrupt sem_wait without a post, so EINTR waits again; any other
    // error returns.
    while (sem_wait(semaphoreIn(m_semaphore)) != 0 && errno == EINTR) {
    }
}

#endif
