// The calling thread's last error, its identifier, and Sleep.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/native/kernel.h"

namespace {
// Keeps the Win32 last error in a thread-local variable, so one thread's failure never overwrites
// another's, and takes sleeping and thread identifiers from the host.
thread_local DWORD lastError = ERROR_SUCCESS;
}

extern "C" {

DWORD WINAPI GetLastError()
{
    return lastError;
}

void WINAPI SetLastError(DWORD dwErrCode)
{
    lastError = dwErrCode;
}

void WINAPI Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

DWORD WINAPI GetCurrentThreadId()
{
    // Initialised once per thread, so later calls on that thread skip the system call.
    static thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
    return id;
}

} // extern "C"
