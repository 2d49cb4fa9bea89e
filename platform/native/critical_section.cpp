// Critical sections over recursive POSIX mutexes.

#include "platform/native/kernel.h"

namespace {

// Keeps the owning thread and nesting depth of each section next to a recursive mutex. Entering
// takes the mutex first and counts afterwards, so both fields change only under the lock; leaving
// does the reverse. Only the first entry records the owner, because nested entries come from the
// same thread. A section must be initialized before use.
void noteEntered(LPCRITICAL_SECTION section)
{
    if (++section->RecursionCount == 1)
        section->OwningThread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
}

} // namespace

extern "C" {

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lpCriticalSection->Mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    lpCriticalSection->RecursionCount = 0;
    lpCriticalSection->OwningThread = nullptr;
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD)
{
    InitializeCriticalSection(lpCriticalSection);
    return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutex_lock(&lpCriticalSection->Mutex);
    noteEntered(lpCriticalSection);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (pthread_mutex_trylock(&lpCriticalSection->Mutex) != 0)
        return FALSE;
    noteEntered(lpCriticalSection);
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    // Both fields are updated before the unlock, since another thread may record itself right
    // after it. After two nested entries the count goes 2, 1, 0, and the owner is cleared at 0.
    if (--lpCriticalSection->RecursionCount == 0)
        lpCriticalSection->OwningThread = nullptr;
    pthread_mutex_unlock(&lpCriticalSection->Mutex);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutex_destroy(&lpCriticalSection->Mutex);
}

} // extern "C"
