#pragma once
// CBaseReferenceClock: IReferenceClock over a time source, with the advise requests served by
// a thread of the clock's own.
//
// GetTime never returns less than it returned before, whatever the source does: a source may
// step back (a new estimate of a driver's timing) and the clock then holds still until the
// source has caught up. GetTime takes no lock.
//
// AdviseTime and AdvisePeriodic enter requests into a list under the clock's mutex; the advise
// thread, started at the first request, sleeps until the earliest one is due in the clock's
// time, signals its event or semaphore and goes back to sleep. The clock's time may run at
// another pace than the system's, so the thread sleeps a little less than the distance it
// computes and looks again. Once Unadvise has returned, its request is never signalled. The
// destructor ends the thread; the time source must outlive the clock.

#include "baseclasses/unknown.h"
#include "platform/platform.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Where a clock's time comes from, in 100 ns units. Called from any thread, at any time, so it
// must be safe to call concurrently; it need not be monotonic.
struct ReferenceTimeSource {
    virtual REFERENCE_TIME now() = 0;

protected:
    ~ReferenceTimeSource() = default;
};

// The system's monotonic counter (the performance counter on Windows) in 100 ns units.
REFERENCE_TIME systemCounterTime();

class CBaseReferenceClock : public CUnknown, public IReferenceClock {
public:
    // `source` null: the clock runs on systemCounterTime.
    CBaseReferenceClock(const TCHAR *name, LPUNKNOWN outer, ReferenceTimeSource *source = nullptr);
    ~CBaseReferenceClock() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    // S_FALSE when the time is the one returned last.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME *time) override;
    // Sets `event` once, when the clock reaches baseTime + streamTime.
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                         DWORD_PTR *cookie) override;
    // Releases `semaphore` once at startTime and once per periodTime after it; a period the
    // thread could not keep is released late, never skipped.
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                             HSEMAPHORE semaphore, DWORD_PTR *cookie) override;
    // S_FALSE for a cookie that names no request (any more).
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) override;

    // Wakes the advise thread to look at the clock again, for a source whose pace changed.
    void TriggerThread();
    // Requests not yet removed; one-shot requests leave once signalled.
    size_t PendingAdviseCount();

private:
    struct Advise {
        DWORD_PTR cookie;
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0 for a one-shot request
        HANDLE handle;
    };

    HRESULT addAdvise(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle, DWORD_PTR *cookie);
    void adviseThread();
    // Signals what is due at `time` and returns the earliest time still pending, or -1.
    REFERENCE_TIME signalDue(REFERENCE_TIME time);

    ReferenceTimeSource *m_source;
    std::atomic<REFERENCE_TIME> m_lastTime{INT64_MIN};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Advise> m_advises;
    DWORD_PTR m_nextCookie = 1;
    bool m_changed = false;
    bool m_ending = false;
    std::thread m_thread;
};
