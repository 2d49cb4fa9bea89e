// Waits on an address (WaitOnAddress, WakeByAddressSingle, WakeByAddressAll), as Windows offers
// them from Windows 8: a thread sleeps while a value in memory equals the one it expects, and
// another wakes it without any kernel object between them. As on Windows, a wait may return
// although the value still matches, so callers re-check; waking an address nobody waits on
// costs no system call.
#pragma once

#include "platform/native/export.h"
#include "platform/native/types.h"

#include <cstddef>

extern "C" {

// `size` is 1, 2, 4 or 8; `milliseconds` INFINITE or a limit, after which it returns FALSE with
// ERROR_TIMEOUT.
PLATFORM_API BOOL WINAPI WaitOnAddress(volatile void *address, void *compareAddress, size_t size,
                                       DWORD milliseconds);
PLATFORM_API void WINAPI WakeByAddressSingle(void *address);
PLATFORM_API void WINAPI WakeByAddressAll(void *address);

} // extern "C"
