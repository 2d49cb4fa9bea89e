/*
 * Turns a time source that may step back into a clock that does not, and signals advise requests
 * from one background thread. GetTime works on a single atomic, while the request list and the two
 * flags belong to the mutex. Callers change the list, set m_changed and notify; the thread then
 * reads the clock, signals what is due and sleeps until the next request or change.
 */
#include "baseclasses/reference_clock.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

namespace {

struct SystemCounterSource final : ReferenceTimeSource {
    REFERENCE_TIME now() override { return systemCounterTime(); }
};

// Holds no state, so all clocks without a source of their own can share it.
SystemCounterSource systemCounterSource;

// Of the distance the thread computes it sleeps this fraction less, so that a clock running
// up to this much faster than the system still finds the thread awake in time; it looks again
// on waking and sleeps the remainder.
constexpr REFERENCE_TIME kPaceMarginDivisor = 64;
// Below this distance the thread sleeps the whole of it.
constexpr REFERENCE_TIME kExactSleep = 10000;  // 1 ms

}  // namespace

REFERENCE_TIME systemCounterTime()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10000000>>>(now).count();
}

CBaseReferenceClock::CBaseReferenceClock(const TCHAR *name, LPUNKNOWN outer, ReferenceTimeSource *source)
    : CUnknown(name, outer), m_source(source != nullptr ? source : &systemCounterSource)
{
}

CBaseReferenceClock::~CBaseReferenceClock()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that the thread cannot miss it between testing its condition and
        // going to sleep. The lock is dropped before the join because the thread needs it to wake
        // and leave its loop.
        m_ending = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

HRESULT STDMETHODCALLTYPE CBaseReferenceClock::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IReferenceClock))
        return GetInterface(static_cast<IReferenceClock *>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE CBaseReferenceClock::GetTime(REFERENCE_TIME *time)
{
    if (time == nullptr)
        return E_POINTER;
    REFERENCE_TIME now = m_source->now();
    REFERENCE_TIME last = m_lastTime.load(std::memory_order_acquire);
    // A failed exchange reloads `last`, so the loop ends when this time is published or another
    // thread has published one at least as late. With 1000 stored, a reading of 1010 that loses to
    // 1020 returns 1020 and S_FALSE.
    while (now > last && !m_lastTime.compare_exchange_weak(last, now, std::memory_order_acq_rel))
        ;
    if (now <= last) {
        *time = last;
        return S_FALSE;
    }
    *time = now;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                                          HEVENT event, DWORD_PTR *cookie)
{
    if (cookie == nullptr)
        return E_POINTER;
    *cookie = 0;
    if (event == 0 || streamTime < 0 || baseTime + streamTime <= 0)
        return E_INVALIDARG;
    return addAdvise(baseTime + streamTime, 0, reinterpret_cast<HANDLE>(event), cookie);
}

HRESULT STDMETHODCALLTYPE CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                                              HSEMAPHORE semaphore, DWORD_PTR *cookie)
{
    if (cookie == nullptr)
        return E_POINTER;
    *cookie = 0;
    if (semaphore == 0 || startTime <= 0 || periodTime <= 0)
        return E_INVALIDARG;
    return addAdvise(startTime, periodTime, reinterpret_cast<HANDLE>(semaphore), cookie);
}

HRESULT CBaseReferenceClock::addAdvise(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle, DWORD_PTR *cookie)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        // The new thread first blocks on the mutex held here, so it starts with this request
        // already in the list. If the insertion fails, it finds the list empty and waits.
        if (!m_thread.joinable())
            m_thread = std::thread(&CBaseReferenceClock::adviseThread, this);
        m_advises.push_back(Advise{m_nextCookie, due, period, handle});
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (const std::system_error &) {
        return E_OUTOFMEMORY;
    }
    *cookie = m_nextCookie++;
    m_changed = true;
    m_wake.notify_all();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseReferenceClock::Unadvise(DWORD_PTR cookie)
{
    // The thread signals only while holding this mutex, so no signal for the request can be under
    // way once it is erased.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = std::find_if(m_advises.begin(), m_advises.end(), [cookie](const Advise &a) { return a.cookie == cookie; });
    if (found == m_advises.end())
        return S_FALSE;
    m_advises.erase(found);
    m_changed = true;
    m_wake.notify_all();
    return S_OK;
}

void CBaseReferenceClock::TriggerThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed = true;
    }
    m_wake.notify_all();
}

size_t CBaseReferenceClock::PendingAdviseCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_advises.size();
}

// The caller must hold m_mutex. Entries that stay are moved to the front of the list in place, and
// signalled one-shot requests drop out.
REFERENCE_TIME CBaseReferenceClock::signalDue(REFERENCE_TIME time)
{
    // Earliest first, so that requests due together are signalled in the order of their times
    // and, at equal times, of their entry.
    std::stable_sort(m_advises.begin(), m_advises.end(),
                     [](const Advise &a, const Advise &b) { return a.due < b.due; });
    size_t kept = 0;
    for (Advise &advise : m_advises) {
        if (advise.due <= time) {
            if (advise.period == 0) {
                SetEvent(advise.handle);
                continue;
            }
            // Catches up one release per period: due 100, period 50 and time 220 give releases for
            // 100, 150 and 200 and leave 250 as the next.
            while (advise.due <= time) {
                ReleaseSemaphore(advise.handle, 1, nullptr);
                advise.due += advise.period;
            }
        }
        m_advises[kept++] = advise;
    }
    m_advises.resize(kept);
    // Periodic entries have moved on, so the sorted order may no longer hold and the whole list is
    // searched. -1 can mean "none" because due times are checked to be positive on entry.
    REFERENCE_TIME earliest = -1;
    for (const Advise &advise : m_advises)
        earliest = earliest < 0 ? advise.due : std::min(earliest, advise.due);
    return earliest;
}

void CBaseReferenceClock::adviseThread()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_ending) {
        // Cleared before the list is read, with the mutex held from here until a wait releases it,
        // so a later change is seen by the wait's condition.
        m_changed = false;
        REFERENCE_TIME now = 0;
        GetTime(&now);
        const REFERENCE_TIME earliest = signalDue(now);
        if (earliest < 0) {
            m_wake.wait(lock, [this] { return m_ending || m_changed; });
            continue;
        }
        // Positive, since signalDue leaves only times after `now`. A distance of 640000 (64 ms)
        // becomes a sleep of 63 ms; the remaining 1 ms is then slept whole.
        REFERENCE_TIME distance = earliest - now;
        if (distance > kExactSleep)
            distance -= distance / kPaceMarginDivisor;
        // Rounds up to whole microseconds, so a distance of 5 units sleeps 1 microsecond instead
        // of spinning on a zero wait.
        m_wake.wait_for(lock, std::chrono::microseconds((distance + 9) / 10), [this] { return m_ending || m_changed; });
    }
}
