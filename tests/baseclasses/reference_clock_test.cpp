// CBaseReferenceClock: a time that never goes back, and advise requests signalled by the
// clock's own thread in the clock's time.
//
// Most cases drive the clock from a source that the test sets by hand, so that "not yet due"
// and "due" are exact. The cases on the system counter bound how late the thread signals:
// never before the due time, and never still unsignalled at a check that the test's thread
// began more than kLateBound after it (generous: on a busy machine the clock's thread may
// wait long to be scheduled; how late the test's own thread comes to look is left out).

#include <gtest/gtest.h>

#include "baseclasses/baseclasses.h"
#include "tests/baseclasses/waiting.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "tests/support/thread_count.h"
#endif

namespace {

constexpr REFERENCE_TIME kMillisecond = 10000;
constexpr REFERENCE_TIME kLateBound = 250 * kMillisecond;

struct ManualSource final : ReferenceTimeSource {
    std::atomic<REFERENCE_TIME> time{1000 * kMillisecond};
    REFERENCE_TIME now() override { return time.load(); }
};

// The system counter at a pace of its own, from where it stood when made.
struct PacedSource final : ReferenceTimeSource {
    explicit PacedSource(double pace) : pace(pace), origin(systemCounterTime()) {}
    REFERENCE_TIME now() override
    {
        return origin + static_cast<REFERENCE_TIME>(static_cast<double>(systemCounterTime() - origin) * pace);
    }
    double pace;
    REFERENCE_TIME origin;
};

class ClockRef {
public:
    explicit ClockRef(ReferenceTimeSource *source) : m_clock(new CBaseReferenceClock("clock", nullptr, source))
    {
        m_clock->AddRef();
    }
    ~ClockRef() { m_clock->Release(); }
    CBaseReferenceClock *operator->() const { return m_clock; }
    CBaseReferenceClock *get() const { return m_clock; }

private:
    CBaseReferenceClock *m_clock;
};

class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { CloseHandle(m_handle); }
    HANDLE get() const { return m_handle; }
    HEVENT asEvent() const { return reinterpret_cast<HEVENT>(m_handle); }
    HSEMAPHORE asSemaphore() const { return reinterpret_cast<HSEMAPHORE>(m_handle); }
    bool signalledWithin(DWORD milliseconds) const { return WaitForSingleObject(m_handle, milliseconds) == WAIT_OBJECT_0; }

private:
    HANDLE m_handle;
};

Handle newEvent() { return Handle(CreateEventA(nullptr, FALSE, FALSE, nullptr)); }
Handle newSemaphore() { return Handle(CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr)); }

// How many times a semaphore has been released since it was last drained.
int drain(const Handle &semaphore)
{
    int count = 0;
    while (semaphore.signalledWithin(0))
        ++count;
    return count;
}

void advanceTo(ManualSource &source, CBaseReferenceClock *clock, REFERENCE_TIME time)
{
    source.time = time;
    clock->TriggerThread();
}

TEST(ReferenceClock, AnswersIReferenceClockAndIUnknown)
{
    ManualSource source;
    ClockRef clock(&source);
    IReferenceClock *asClock = nullptr;
    ASSERT_EQ(clock->QueryInterface(IID_IReferenceClock, reinterpret_cast<void **>(&asClock)), S_OK);
    EXPECT_EQ(asClock, static_cast<IReferenceClock *>(clock.get()));
    asClock->Release();
    void *other = reinterpret_cast<void *>(1);
    EXPECT_EQ(clock->QueryInterface(IID_IMediaFilter, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST(ReferenceClock, GetTimeHoldsStillWhileItsSourceStepsBack)
{
    ManualSource source;
    ClockRef clock(&source);
    EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);

    REFERENCE_TIME time = 0;
    source.time = 500;
    EXPECT_EQ(clock->GetTime(&time), S_OK);
    EXPECT_EQ(time, 500);
    EXPECT_EQ(clock->GetTime(&time), S_FALSE) << "the same time again";
    source.time = 300;
    EXPECT_EQ(clock->GetTime(&time), S_FALSE);
    EXPECT_EQ(time, 500) << "never less than before";
    source.time = 501;
    EXPECT_EQ(clock->GetTime(&time), S_OK);
    EXPECT_EQ(time, 501);
}

TEST(ReferenceClock, GetTimeIsMonotonicAcrossThreadsOnAJitteringSource)
{
    // A source that jumps back and forth by up to a millisecond around the system counter.
    struct JitteringSource final : ReferenceTimeSource {
        std::atomic<uint32_t> state{12345};
        REFERENCE_TIME now() override
        {
            uint32_t s = state.fetch_add(2654435761u);
            return systemCounterTime() + static_cast<REFERENCE_TIME>(s % 20000) - 10000;
        }
    } source;
    ClockRef clock(&source);
    std::atomic<bool> backwards{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            REFERENCE_TIME last = INT64_MIN;
            for (int i = 0; i < 20000; ++i) {
                REFERENCE_TIME time = 0;
                clock->GetTime(&time);
                if (time < last)
                    backwards = true;
                last = time;
            }
        });
    }
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_FALSE(backwards);
}

struct BadAdvise {
    const char *what;
    REFERENCE_TIME base;
    REFERENCE_TIME stream;
    bool nullHandle;
    bool nullCookie;
    HRESULT expected;
};

TEST(ReferenceClock, RefusesAdviseRequestsThatCannotBeKept)
{
    const BadAdvise cases[] = {
        {"no cookie", 10, 10, false, true, E_POINTER},
        {"no handle", 10, 10, true, false, E_INVALIDARG},
        {"negative stream time", 100, -1, false, false, E_INVALIDARG},
        {"due at zero", 0, 0, false, false, E_INVALIDARG},
        {"due before zero", -20, 10, false, false, E_INVALIDARG},
    };
    ManualSource source;
    ClockRef clock(&source);
    Handle event = newEvent();
    Handle semaphore = newSemaphore();
    for (const BadAdvise &c : cases) {
        SCOPED_TRACE(c.what);
        DWORD_PTR cookie = 77;
        DWORD_PTR *cookieOut = c.nullCookie ? nullptr : &cookie;
        EXPECT_EQ(clock->AdviseTime(c.base, c.stream, c.nullHandle ? 0 : event.asEvent(), cookieOut), c.expected);
        if (!c.nullCookie) {
            EXPECT_EQ(cookie, 0u) << "the cookie is cleared on failure";
        }
        // The same numbers as start and period of a periodic request.
        cookie = 77;
        EXPECT_EQ(clock->AdvisePeriodic(c.base + c.stream, c.stream > 0 ? c.stream : -1,
                                        c.nullHandle ? 0 : semaphore.asSemaphore(), cookieOut),
                  c.expected == E_POINTER ? E_POINTER : E_INVALIDARG);
    }
    DWORD_PTR cookie = 0;
    EXPECT_EQ(clock->AdvisePeriodic(100, 0, semaphore.asSemaphore(), &cookie), E_INVALIDARG) << "no period";
    EXPECT_EQ(clock->PendingAdviseCount(), 0u);
}

TEST(ReferenceClock, OneShotRequestsFireInTheOrderOfTheirTimesAndOnlyWhenDue)
{
    ManualSource source;
    source.time = 1000;
    ClockRef clock(&source);
    Handle early = newEvent(), middle = newEvent(), late = newEvent();
    DWORD_PTR cookies[3] = {};
    ASSERT_EQ(clock->AdviseTime(2000, 1000, late.asEvent(), &cookies[0]), S_OK);
    ASSERT_EQ(clock->AdviseTime(1000, 1000, early.asEvent(), &cookies[1]), S_OK);
    ASSERT_EQ(clock->AdviseTime(1500, 1000, middle.asEvent(), &cookies[2]), S_OK);
    EXPECT_NE(cookies[0], cookies[1]);
    EXPECT_NE(cookies[1], cookies[2]);

    EXPECT_FALSE(early.signalledWithin(50)) << "not due yet";
    advanceTo(source, clock.get(), 1999);
    EXPECT_FALSE(early.signalledWithin(50)) << "one unit before its time";
    advanceTo(source, clock.get(), 2000);
    EXPECT_TRUE(early.signalledWithin(10000));
    EXPECT_FALSE(middle.signalledWithin(50));
    advanceTo(source, clock.get(), 2700);
    EXPECT_TRUE(middle.signalledWithin(10000));
    EXPECT_FALSE(late.signalledWithin(50));
    advanceTo(source, clock.get(), 5000);
    EXPECT_TRUE(late.signalledWithin(10000));

    // One shot each: they are gone once signalled.
    EXPECT_EQ(clock->PendingAdviseCount(), 0u);
    EXPECT_EQ(clock->Unadvise(cookies[0]), S_FALSE);
    EXPECT_FALSE(early.signalledWithin(50));
}

TEST(ReferenceClock, PeriodicRequestsReleaseOncePerPeriodAndCatchUpMissedPeriods)
{
    ManualSource source;
    source.time = 100;
    ClockRef clock(&source);
    Handle semaphore = newSemaphore();
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdvisePeriodic(1000, 100, semaphore.asSemaphore(), &cookie), S_OK);
    EXPECT_FALSE(semaphore.signalledWithin(50));

    advanceTo(source, clock.get(), 1000);
    ASSERT_TRUE(semaphore.signalledWithin(10000)) << "at its start";
    EXPECT_EQ(drain(semaphore), 0);
    advanceTo(source, clock.get(), 1099);
    EXPECT_FALSE(semaphore.signalledWithin(50));
    // Three periods at once: 1100, 1200 and 1300, and no fourth.
    advanceTo(source, clock.get(), 1350);
    int released = 0;
    for (int waited = 0; released < 3 && waited < 1000; ++waited)
        released += semaphore.signalledWithin(10) ? 1 : 0;
    EXPECT_EQ(released, 3);
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(drain(semaphore), 0);

    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    advanceTo(source, clock.get(), 5000);
    EXPECT_FALSE(semaphore.signalledWithin(100)) << "nothing after Unadvise";
    EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
    EXPECT_EQ(clock->Unadvise(0x7777), S_FALSE);
}

struct Pace {
    const char *what;
    double pace;
};

TEST(ReferenceClock, SignalsOnTimeInItsOwnTimeOnARealClock)
{
    // A clock 1 % faster or slower than the system keeps its requests in its own time.
    const Pace paces[] = {{"system pace", 1.0}, {"1 % fast", 1.01}, {"1 % slow", 0.99}};
    for (const Pace &p : paces) {
        SCOPED_TRACE(p.what);
        PacedSource source(p.pace);
        ClockRef clock(&source);
        Handle event = newEvent();
        Handle semaphore = newSemaphore();
        REFERENCE_TIME now = 0;
        clock->GetTime(&now);
        const REFERENCE_TIME due = now + 150 * kMillisecond;
        const REFERENCE_TIME period = 20 * kMillisecond;
        DWORD_PTR oneShot = 0, periodic = 0;
        ASSERT_EQ(clock->AdviseTime(now, 150 * kMillisecond, event.asEvent(), &oneShot), S_OK);
        ASSERT_EQ(clock->AdvisePeriodic(now + period, period, semaphore.asSemaphore(), &periodic), S_OK);

        // The clock's time before the last check that found the event unsignalled: it fired
        // after that.
        REFERENCE_TIME unsignalledAt = INT64_MIN;
        bool signalled = false;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             !signalled && std::chrono::steady_clock::now() < end;) {
            REFERENCE_TIME before = 0;
            clock->GetTime(&before);
            signalled = event.signalledWithin(1);
            if (!signalled)
                unsignalledAt = before;
        }
        ASSERT_TRUE(signalled);
        REFERENCE_TIME fired = 0;
        clock->GetTime(&fired);
        EXPECT_GE(fired, due) << "never early";
        EXPECT_LE(unsignalledAt, due + kLateBound) << "still unsignalled then";

        // The periods released by now: none before its time in the clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const REFERENCE_TIME origin = due - 150 * kMillisecond;
        const int released = drain(semaphore);
        REFERENCE_TIME after = 0;
        clock->GetTime(&after);
        EXPECT_LE(released, static_cast<int>((after - origin) / period)) << "never early";
        // The thread signals all that is due in one pass, in the order of the times: the seven
        // periods due before the one-shot (20 ms to 140 ms) went out with it at the latest.
        EXPECT_GE(released, 7);
        EXPECT_EQ(clock->Unadvise(periodic), S_OK);
    }
}

#ifndef _WIN32
TEST(ReferenceClock, ReleaseEndsTheAdviseThread)
{
    const int before = threadCount();
    {
        ManualSource source;
        ClockRef clock(&source);
        Handle event = newEvent();
        DWORD_PTR cookie = 0;
        ASSERT_EQ(clock->AdviseTime(0, source.now() + kMillisecond, event.asEvent(), &cookie), S_OK);
        EXPECT_EQ(threadCount(), before + 1);
    }
    // A joined thread may stay listed for a moment while the system reaps it.
    int after = threadCount();
    for (int waited = 0; after != before && waited < 200; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = threadCount();
    }
    EXPECT_EQ(after, before) << "a pending request does not keep the thread";
}
#endif

}  // namespace
