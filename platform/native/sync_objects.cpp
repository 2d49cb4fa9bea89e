// Events and semaphores as one kind of object: a count guarded by a mutex. An event's count is
// 0 or 1; a manual-reset event keeps it at 1 through waits, an auto-reset event and a
// semaphore take one from it per satisfied wait.
#include "platform/native/sync_objects.h"

#include "platform/native/errors.h"
#include "platform/native/kernel.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

// Win32 events and semaphores are built here from a count, a mutex and a condition variable. The
// create functions allocate a SyncObject and give out its address as the HANDLE, and objectOf
// turns a handle back and checks its tag. Setting or releasing raises the count under the mutex
// and then notifies, while WaitForSingleObject sleeps until the count is positive and takes one
// from it unless the object is manual-reset. A handle that fails the check gives FALSE or
// WAIT_FAILED.
enum class Kind : uint32_t { event = 0x45564e54, semaphore = 0x53454d41 };

struct SyncObject {
    Kind kind;
    bool manualReset;
    LONG count;
    LONG maximum;
    std::mutex mutex;
    std::condition_variable changed;
};

SyncObject *objectOf(HANDLE handle)
{
    auto *object = static_cast<SyncObject *>(handle);
    // Both kinds pass, because waits and CloseHandle serve both; SetEvent, ResetEvent and
    // ReleaseSemaphore narrow the result to their own kind.
    if (object == nullptr || (object->kind != Kind::event && object->kind != Kind::semaphore)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

HANDLE makeObject(Kind kind, bool manualReset, LONG count, LONG maximum, LPCSTR name)
{
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // The nothrow form gives null, so running out of memory does not send an exception through the
    // extern "C" callers.
    auto *object = new (std::nothrow) SyncObject{kind, manualReset, count, maximum, {}, {}};
    if (object == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return object;
}

} // namespace

extern "C" {

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return makeObject(Kind::event, manualReset != FALSE, initialState ? 1 : 0, 1, name);
}

BOOL WINAPI SetEvent(HANDLE event)
{
    SyncObject *object = objectOf(event);
    if (object == nullptr || object->kind != Kind::event)
        return FALSE;
    {
        std::lock_guard<std::mutex> lock(object->mutex);
        // Assigned, not added: two SetEvent calls before a wait leave one wake-up, not two.
        object->count = 1;
    }
    // All waiters wake and test the count again under the mutex. An auto-reset event lets one
    // through and the rest sleep on.
    object->changed.notify_all();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event)
{
    SyncObject *object = objectOf(event);
    if (object == nullptr || object->kind != Kind::event)
        return FALSE;
    std::lock_guard<std::mutex> lock(object->mutex);
    object->count = 0;
    return TRUE;
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    // Establishes 0 <= count <= maximum, which the subtraction in ReleaseSemaphore relies on.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return makeObject(Kind::semaphore, false, initialCount, maximumCount, name);
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG *previousCount)
{
    SyncObject *object = objectOf(semaphore);
    if (object == nullptr || object->kind != Kind::semaphore)
        return FALSE;
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(object->mutex);
        // Comparing with the room left avoids overflow in count + releaseCount. With a maximum of
        // 5 and a count of 3, releasing 3 exceeds the room of 2 and changes nothing, not even
        // *previousCount.
        if (releaseCount > object->maximum - object->count) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        if (previousCount != nullptr)
            *previousCount = object->count;
        object->count += releaseCount;
    }
    object->changed.notify_all();
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    SyncObject *object = objectOf(handle);
    if (object == nullptr)
        return WAIT_FAILED;
    std::unique_lock<std::mutex> lock(object->mutex);
    auto signalled = [object] { return object->count > 0; };
    // INFINITE needs its own branch: taken as a number it would be a timeout of about 49.7 days.
    if (milliseconds == INFINITE)
        object->changed.wait(lock, signalled);
    else if (!object->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled))
        return WAIT_TIMEOUT;
    // The wait returns with the mutex held again, so two waiters cannot take the same unit.
    if (!object->manualReset)
        --object->count;
    return WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    SyncObject *object = objectOf(handle);
    if (object == nullptr)
        return FALSE;
    object->kind = Kind{0};
    delete object;
    return TRUE;
}

DWORD WINAPI timeGetTime()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits. Unsigned subtraction still measures across the wrap:
    // 0x00000010 - 0xFFFFFFF0 is 0x20, or 32 ms.
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // extern "C"
