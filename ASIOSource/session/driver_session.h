// Driver sessions: one driver object per driver and process, opened on all of its inputs,
// and the capture records (subscribers) that take their channels from it.
//
// Overview of operation. A fixed table holds kMaxSessions sessions; the place of a session in
// the table chooses its set of the four host callbacks (callback_trampolines.h), since the
// driver's callbacks carry no context. The first record that starts capture from a driver
// opens a session for it: it loads, initialises and configures the driver as a single capture
// always did, creates buffers for every input the driver has (at most kMaxInputBuffers) and
// starts it. Later records on the same driver join the running session: each gets a place
// among the subscribers, its own conversion plan for its own range of inputs and output
// format, and its own ring; the driver is neither created nor restarted for them. The last
// subscriber to leave stops, disposes of and releases the driver.
//
// Threads and locks. Each session has its own mutex (driverMutex), held by whoever opens,
// joins, leaves, restarts or closes it, for the whole of that step, including the driver's
// start, stop, disposeBuffers and last Release, which can take long: a driver that blocks
// there holds up its own session only. The engine's mutex (engineMutex) guards the table:
// what other threads read of a session (its name, driver, state, members, rate, facts) is
// written with both held, and the steps that go through the module's single driver handle
// (loading, init, the settings, createBuffers) hold it too. Order: a session's mutex before
// the engine's, never the other way. The driver's thread reads the subscriber places (atomic
// pointers) and the plans; a record's plan is written while its place is empty, and a leaving
// record empties its place and then waits for the buffer switch in progress, so the driver's
// thread never uses a record that has left.
#pragma once

#include "ASIOSource/realtime/buffer_timing.h"
#include "ASIOSource/session/capture_monitor.h"
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/conversion/conversion_plan.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Sessions open at once (one per driver), and subscribers of one session.
inline constexpr int32_t kMaxSessions = 8;
inline constexpr int32_t kMaxSubscribers = 16;
// Sets of callbacks per place: each driver object that takes the place gets the next set, so
// a driver that calls back after another one took its place calls into a set that is no
// longer current, and is ignored.
inline constexpr int32_t kCallbackGenerations = 4;
// A driver that asks for a restart again and again (a reset request on every buffer) gets at
// most kRestartLimit restarts within kRestartWindow; the next request ends the run.
inline constexpr int32_t kRestartLimit = 5;
inline constexpr std::chrono::seconds kRestartWindow{10};

// What the driver's thread needs of one subscriber, fixed while its place is empty.
struct SubscriberPlan {
    int32_t firstBuffer;  // the subscriber's first input among the session's input buffers
    ConversionPlan conversion;
};

// The buffer-switch path's state of one session (buffer_switch.cpp).
struct SwitchState {
    // The output halves that bufferSwitchTimeInfo clears, fixed when the buffers exist.
    struct OutputSilence {
        void *halves[2];
        size_t bytes;
    };
    // The two halves from which each input is gathered. An input whose halves the driver did
    // not hand out is read from silentInput instead, zeros wide enough for any sample type.
    struct InputHalves {
        const void *halves[2];
    };
    OutputSilence silence[kMaxOutputBuffers];
    int32_t silenceCount = 0;
    InputHalves inputs[kMaxInputBuffers];
    int32_t plannedInputs = 0;
    void *silentInput = nullptr;

    // Whether buffer switches are admitted now, and whether one is in progress.
    std::atomic<bool> runOpen{false};
    std::atomic<bool> busy{false};
    // Buffers of the callback family that owns the run, since the run began, and whether one
    // is in progress: what the silent-driver watchdog counts as the driver's progress.
    std::atomic<int64_t> admitted{0};
    std::atomic<bool> owning{false};
    // Which callback family owns the stream: 0 undecided, 1 bufferSwitchTimeInfo, 2 bufferSwitch.
    int32_t callbackMode = 0;
    // Flags for the session's monitor thread.
    bool unsupportedFormatShown = false;  // driver's thread only
    std::atomic<bool> unsupportedFormatPending{false};
    std::atomic<bool> restartPending{false};
    // The rate the run started at, in whole Hz: sampleRateDidChange compares against it.
    std::atomic<int32_t> runRateHz{0};
    // Where the driver's next buffer should start, from the last sample position; -1 until
    // the run's first position.
    int64_t nextSamplePosition = -1;
};

class DriverSession {
public:
    DriverSession() = default;
    DriverSession(const DriverSession &) = delete;
    DriverSession &operator=(const DriverSession &) = delete;

    // Fixed for the process: the session's place in the table and its sets of callbacks, one
    // per generation (packed records, kept on the alignment of their pointers).
    int32_t slot = 0;
    alignas(void *) ASIOCallbacks callbackSets[kCallbackGenerations]{};

    // The generation whose callbacks the place's current driver was given; the driver's
    // threads read it, the engine's lock guards its change (takeNextCallbackGeneration).
    std::atomic<int32_t> generation{0};
    // Callers inside each generation's callbacks now, on any driver's thread.
    std::atomic<int32_t> callersInside[kCallbackGenerations] = {};
    bool generationTaken = false;  // a driver was given the current generation's callbacks
    ASIOCallbacks *currentCallbacks() { return &callbackSets[generation.load()]; }

    // Held for each step that changes the session (driver_session.h's overview).
    std::mutex driverMutex;
    // Under the engine's mutex, written with driverMutex held too.
    char driverName[256] = "";
    // A step holds the place for driverName (opening, restarting or closing); others that
    // find it wait for driverMutex and look again.
    bool claimed = false;
    bool restarting = false;
    IASIO *driver = nullptr;    // the session's own reference; null while it holds none
    DriverInfo info{};          // the driver's facts and its buffers
    DriverInfo probeFacts{};    // what a probe reads, as the session's opening read it
    bool initialised = false;   // init succeeded: the driver's buffers are disposed of with it
    bool started = false;       // the driver runs (from its start until its stop)
    bool monitorToJoin = false; // the monitor has to be joined before the place is used again
    double runRate = 0.0;
    int32_t runInputBuffers = 0;
    CaptureState *members[kMaxSubscribers] = {};
    int32_t memberCount = 0;
    // Failure reports of the monitor on their way to the subscribers (made without the lock);
    // a leaving subscriber waits for them, so that none reaches a record that has gone.
    int32_t reportsInFlight = 0;
    // How often the session created and started its driver since it opened (restarts count).
    int64_t driverCreations = 0;
    int64_t driverStarts = 0;
    // When the last kRestartLimit restarts inside the run began, oldest first once full.
    std::chrono::steady_clock::time_point restartTimes[kRestartLimit] = {};
    int32_t restartsKept = 0;

    // The driver's thread reads these.
    std::atomic<CaptureState *> subscribers[kMaxSubscribers] = {};
    // One past the highest place filled since the session opened: the driver's thread looks
    // at no place beyond it (nor beyond the first while none was filled).
    std::atomic<int32_t> placesUsed{0};
    SubscriberPlan plans[kMaxSubscribers] = {};
    SwitchState path;
    BufferTiming timing;
    RunMonitor monitor;

    // Control panels of the session's driver open now: a restart waits until they return,
    // since the panel runs on the object the session holds.
    std::atomic<int32_t> panelsOpen{0};

    // No driver, no subscriber, no monitor left to join, no step under way: the place may
    // open a session.
    bool idle() const
    {
        return driver == nullptr && memberCount == 0 && !monitorToJoin && !started && !claimed;
    }
};

// A driver's call into generation `generation` of a session's callbacks: counted while it
// lasts, and current only while the place's driver is the one given that generation. Lock
// free, for the driver's threads.
class CallbackEntry {
public:
    CallbackEntry(DriverSession &session, int32_t generation) : m_inside(session.callersInside[generation])
    {
        // Counted before the generation is read: takeNextCallbackGeneration changes the
        // generation before it waits for the count, so either it waits for this call or the
        // call sees the new generation.
        m_inside.fetch_add(1);
        m_current = session.generation.load() == generation;
    }
    ~CallbackEntry() { m_inside.fetch_sub(1); }
    CallbackEntry(const CallbackEntry &) = delete;
    CallbackEntry &operator=(const CallbackEntry &) = delete;
    bool current() const { return m_current; }

private:
    std::atomic<int32_t> &m_inside;
    bool m_current = false;
};

// With the engine's lock held, before a driver object of the session gets its callbacks
// (createBuffers): moves the place on to the next generation, unless no driver had the
// current one yet, and waits until no caller is inside another generation's callbacks, so
// that a late caller of an earlier driver never reaches this driver's run.
void takeNextCallbackGeneration(DriverSession &session);

// The session at `slot` (0 .. kMaxSessions-1).
DriverSession &sessionAt(int32_t slot);
// Guards every session's host-side state and the module's driver list.
std::mutex &engineMutex();
// Signalled, with engineMutex, when a session's reports in flight have been made.
std::condition_variable &reportsMade();

// What a test can read of the session on the named driver: how many subscribers it has, and
// how often it created and started the driver since it opened. All zero when no session is
// open on that driver.
struct SessionCounts {
    int32_t subscribers;
    int64_t driverCreations;
    int64_t driverStarts;
    bool running;
};
SessionCounts sessionCounts(const char *driverName);
// Sessions with a driver now.
int32_t openSessionCount();

// The rates the last probe of the named driver found it accepts (standardRateBit bits), kept
// for the probes that a session answers; 0 when it was never probed. Engine lock held.
void rememberAcceptedRates(const char *driverName, uint32_t acceptedRates);
uint32_t rememberedAcceptedRates(const char *driverName);
