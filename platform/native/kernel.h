// Kernel functions: critical sections, interlocked operations, thread error
// state, modules and the OpenFile existence test.
#pragma once

#include <pthread.h>

#include "platform/native/errors.h"
#include "platform/native/types.h"

// A re-entrant lock. RecursionCount and OwningThread (the owner's thread id)
// are kept current for the owning thread to read, as on Windows.
typedef struct _RTL_CRITICAL_SECTION {
    pthread_mutex_t Mutex;
    // Reading this is meaningful only while holding the lock, since other threads change it.
    LONG RecursionCount;
    HANDLE OwningThread;
} CRITICAL_SECTION, RTL_CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define OFS_MAXPATHNAME 128
typedef struct _OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    WORD Reserved1;
    WORD Reserved2;
    CHAR szPathName[OFS_MAXPATHNAME];
} OFSTRUCT, *LPOFSTRUCT, *POFSTRUCT;
// The sum is 1 + 1 + 3 * 2 + 128 = 136, with no padding. Changing a field or OFS_MAXPATHNAME
// breaks the build here.
static_assert(sizeof(OFSTRUCT) == 136, "OFSTRUCT has the Windows layout");

#define OF_READ 0x00000000
#define OF_WRITE 0x00000001
#define OF_READWRITE 0x00000002
// Zero, like OF_READ, so it cannot be detected with a bitwise AND.
#define OF_SHARE_COMPAT 0x00000000
#define OF_SHARE_EXCLUSIVE 0x00000010
#define OF_SHARE_DENY_WRITE 0x00000020
// The sharing values form one field, not independent bits: 0x30 is also 0x10 | 0x20. Mask the
// whole field before comparing.
#define OF_SHARE_DENY_READ 0x00000030
#define OF_SHARE_DENY_NONE 0x00000040
#define OF_PARSE 0x00000100
#define OF_DELETE 0x00000200
#define OF_VERIFY 0x00000400
#define OF_CANCEL 0x00000800
#define OF_CREATE 0x00001000
#define OF_PROMPT 0x00002000
// The one action OpenFile supports; a call without it, or with another action flag added, fails
// with ERROR_NOT_SUPPORTED.
#define OF_EXIST 0x00004000
#define OF_REOPEN 0x00008000

extern "C" {

PLATFORM_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
PLATFORM_API BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                               DWORD dwSpinCount);
PLATFORM_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// Returns FALSE at once when another thread owns the lock. Each success needs a matching
// LeaveCriticalSection.
PLATFORM_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
PLATFORM_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
PLATFORM_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

PLATFORM_API DWORD WINAPI GetLastError();
PLATFORM_API void WINAPI SetLastError(DWORD dwErrCode);
PLATFORM_API void WINAPI Sleep(DWORD dwMilliseconds);
PLATFORM_API DWORD WINAPI GetCurrentThreadId();

// A name without a slash is tried beside the executable first, then handed to the loader's own
// search. Each success adds a reference that FreeLibrary must release.
PLATFORM_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
PLATFORM_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// Looks up by name only: a null name or an ordinal below 0x10000 gives ERROR_PROC_NOT_FOUND. A
// null module means the executable.
PLATFORM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Accepts only handles with an outstanding LoadLibrary reference. One obtained from
// PlatformModuleFromAddress alone fails with ERROR_MOD_NOT_FOUND.
PLATFORM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// Returns 0 on failure and the length without terminator on success. A result equal to nSize means
// the name was cut: a 10-character path needs nSize of at least 11.
PLATFORM_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
PLATFORM_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
PLATFORM_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

// Success returns 1, which is not an open descriptor and must not be read from or closed. The
// absolute path, including terminator, has to fit in szPathName.
PLATFORM_API HFILE WINAPI OpenFile(LPCSTR lpFileName, LPOFSTRUCT lpReOpenBuff, UINT uStyle);

// Native only: the handle of the loaded module (executable or shared library)
// that contains `address`, null if none does. Module handles are the modules'
// load addresses, as on Windows.
PLATFORM_API HMODULE PlatformModuleFromAddress(const void *address);

} // extern "C"

// Returns the new value, so a reference count can be tested without reading it again.
inline LONG InterlockedIncrement(LONG volatile *addend)
{
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

inline LONG InterlockedDecrement(LONG volatile *addend)
{
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

inline LONG InterlockedExchange(LONG volatile *target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// Returns the value from before the addition, unlike InterlockedIncrement: adding 3 to 5 stores 8
// and returns 5.
inline LONG InterlockedExchangeAdd(LONG volatile *addend, LONG value)
{
    return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}

inline LONG InterlockedCompareExchange(LONG volatile *destination, LONG exchange, LONG comparand)
{
    // On a mismatch the builtin writes the current value into the local comparand; on a match
    // comparand already equals the old value. Returning it therefore gives the prior value either
    // way. With comparand 5 and exchange 9, a destination of 5 becomes 9 and 5 is returned, while
    // a destination of 7 stays and 7 is returned.
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

inline PVOID InterlockedExchangePointer(PVOID volatile *target, PVOID value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

inline PVOID InterlockedCompareExchangePointer(PVOID volatile *destination, PVOID exchange, PVOID comparand)
{
    // Comparand receives the prior pointer here too, so the exchange took place exactly when the
    // result equals the comparand passed in.
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
