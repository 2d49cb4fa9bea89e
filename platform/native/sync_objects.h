// Kernel event and semaphore objects, waits on them, and the millisecond system timer: what a
// reference clock needs to signal its advise requests and what drivers stamp their time with.
#pragma once

#include "platform/native/export.h"
#include "platform/native/types.h"

typedef struct _SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define ERROR_TOO_MANY_POSTS 298

extern "C" {

// Names are not supported: a named object is refused with a null handle.
PLATFORM_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                                        LPCSTR name);
PLATFORM_API BOOL WINAPI SetEvent(HANDLE event);
PLATFORM_API BOOL WINAPI ResetEvent(HANDLE event);
PLATFORM_API HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                                            LPCSTR name);
PLATFORM_API BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG *previousCount);
PLATFORM_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Closes event and semaphore handles made here.
PLATFORM_API BOOL WINAPI CloseHandle(HANDLE handle);

// Milliseconds on the monotonic clock, wrapping at 2^32.
PLATFORM_API DWORD WINAPI timeGetTime();

} // extern "C"
