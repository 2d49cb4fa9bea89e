#pragma once
// CCritSec, a re-entrant lock over a CRITICAL_SECTION, and CAutoLock, which holds one for a scope.

#include <atomic>

#include "platform/platform.h"

class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&m_section); }
    ~CCritSec() { DeleteCriticalSection(&m_section); }
    CCritSec(const CCritSec &) = delete;
    CCritSec &operator=(const CCritSec &) = delete;

    void Lock()
    {
        EnterCriticalSection(&m_section);
        m_owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
        ++m_depth;
    }

    void Unlock()
    {
        if (--m_depth == 0)
            m_owner.store(0, std::memory_order_relaxed);
        LeaveCriticalSection(&m_section);
    }

    // Lets tests check that an operation runs under the lock. Only the holder writes m_owner,
    // so a thread that finds its own id there holds the lock.
    bool IsHeldByCurrentThread() const
    {
        return m_owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
    }

private:
    CRITICAL_SECTION m_section;
    std::atomic<DWORD> m_owner{0};
    LONG m_depth = 0;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec *lock) : m_lock(lock) { m_lock->Lock(); }
    ~CAutoLock() { m_lock->Unlock(); }
    CAutoLock(const CAutoLock &) = delete;
    CAutoLock &operator=(const CAutoLock &) = delete;

private:
    CCritSec *m_lock;
};
