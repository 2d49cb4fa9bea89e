// Driver sessions: one driver object per driver and process, opened on all of its inputs,
// and the capture records (subscribers) that take their channels from it.
//
// Overview of operation. A fixed table holds kMaxSessions sessions; a session's index in the
// table chooses its set of the four host callbacks (callback_trampolines.h), since the
// driver's callbacks carry no context. Each session holds its own driver object and what the
// driver's thread needs of the session (SessionStream, realtime/session_stream.h), and talks
// to that driver only. The first record that starts capture from a driver opens a session for
// it: it creates, initialises and configures its own object of the driver, creates buffers
// for every input the driver has (at most kMaxInputBuffers) and starts it; a restart inside
// the run takes the same steps (session_runs.cpp). Later records on the same driver join the
// running session: each gets a place among the subscribers, its own conversion plan for its
// own range of inputs and output format, and its own ring; the driver is neither created nor
// restarted for them. The last subscriber to leave stops, disposes of and releases the
// driver.
//
// Threads and locks. Each session has its own mutex (driverMutex), held by whoever opens,
// joins, leaves, restarts or closes it, for the whole of that step, including every call to
// its driver (creation, init, the settings, createBuffers, start, stop, disposeBuffers and the
// last Release), which can take long: a driver that blocks there holds up its own session
// only. The engine's mutex (engineMutex) guards the table and the driver list: what other
// threads read of a session (its name, driver, state, subscribers, rate) is written with both
// held, and the list is read under it to find a driver's class. A probe of a driver without a
// session talks to its driver without the engine's lock too, under the probes' own mutex
// (capture_engine.cpp), and a session opening on that driver waits until the probe has
// released its object. Order: a session's mutex before the engine's, and the probes' mutex
// before the engine's, never the other way. The driver's thread reads the subscriber places
// (atomic pointers) and the plans; a record's plan is written while its place is empty, and a
// leaving record empties its place and then waits for the buffer switch in progress, so the
// driver's thread never uses a record that has left.
#pragma once

#include "ASIOSource/realtime/session_stream.h"
#include "ASIOSource/session/capture_monitor.h"
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/conversion/conversion_plan.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Sessions open at once (one per driver).
inline constexpr int32_t kMaxSessions = 8;
// A driver that asks for a restart again and again (a reset request on every buffer) gets at
// most kRestartLimit restarts within kRestartWindow; the next request ends the run.
inline constexpr int32_t kRestartLimit = 5;
inline constexpr std::chrono::seconds kRestartWindow{10};

class DriverSession {
public:
    DriverSession() = default;
    DriverSession(const DriverSession &) = delete;
    DriverSession &operator=(const DriverSession &) = delete;

    // Fixed for the process: the session's index in the table and its sets of callbacks, one
    // per generation (packed records, kept on the alignment of their pointers).
    int32_t tableIndex = 0;
    alignas(void *) ASIOCallbacks callbackSets[kCallbackGenerations]{};

    bool generationTaken = false;  // a driver was given the current generation's callbacks
    ASIOCallbacks *currentCallbacks() { return &callbackSets[stream.generation.load()]; }

    // Held for each step that changes the session (driver_session.h's overview).
    std::mutex driverMutex;
    // Under the engine's mutex, written with driverMutex held too.
    char driverName[256] = "";
    // A step holds the session for driverName (opening, restarting or closing); others that
    // find it wait for driverMutex and look again.
    bool claimed = false;
    bool restarting = false;
    DriverInfo probeFacts{};    // what a probe reads, as the session's opening read it
    bool initialised = false;   // init succeeded: the driver's buffers are disposed of with it
    bool started = false;       // the driver runs (from its start until its stop)
    bool monitorToJoin = false; // the monitor has to be joined before the session is used again
    double runRate = 0.0;
    int32_t runInputBuffers = 0;
    // The subscribers' records by place, for the host threads (the driver's thread reads
    // stream.subscribers).
    CaptureState *records[kMaxSubscribers] = {};
    int32_t subscriberCount = 0;
    // Failure reports of the monitor on their way to the subscribers (made without the lock);
    // a leaving subscriber waits for them, so that none reaches a record that has gone.
    int32_t reportsInFlight = 0;
    // How often the session created and started its driver since it opened (restarts count).
    int64_t driverCreations = 0;
    int64_t driverStarts = 0;
    // When the last kRestartLimit restarts inside the run began, oldest first once full.
    std::chrono::steady_clock::time_point restartTimes[kRestartLimit] = {};
    int32_t restartsKept = 0;

    // What the driver's thread reads and writes: the session's driver and its facts, the
    // subscribers' places and plans, the switch state, the timing, the callback generation.
    SessionStream stream;
    RunMonitor monitor;

    // Control panels of the session's driver open now: a restart waits until they return,
    // since the panel runs on the object the session holds.
    std::atomic<int32_t> panelsOpen{0};

    // No driver, no subscriber, no monitor left to join, no step under way: the table entry
    // may open a session.
    bool idle() const
    {
        return stream.driver == nullptr && subscriberCount == 0 && !monitorToJoin && !started && !claimed;
    }
};

// With the session's mutex and the engine's lock held, before a driver object of the session
// gets its callbacks (createBuffers): moves the session on to the next generation, unless no driver had the
// current one yet, and waits until no caller is inside another generation's callbacks, so
// that a late caller of an earlier driver never reaches this driver's run.
void takeNextCallbackGeneration(DriverSession &session);

// The session at `tableIndex` (0 .. kMaxSessions-1).
DriverSession &sessionAt(int32_t tableIndex);
// Guards every session's host-side state and the module's driver list.
std::mutex &engineMutex();
// Signalled, with engineMutex, when a session's reports in flight have been made.
std::condition_variable &reportsMade();

// A probe of a driver that no session holds makes its object without a session: while it
// has that object, a session that opens on the driver waits for the probe to release it, so
// that a driver never has two objects (single-instance drivers refuse a second). Engine lock
// held for all three; waitUntilNotProbed releases it while it waits.
void holdForProbe(const char *driverName);
void endProbeHold();
void waitUntilNotProbed(const char *driverName, std::unique_lock<std::mutex> &engine);

// The rates the last probe of the named driver found it accepts (standardRateBit bits), kept
// for the probes that a session answers; 0 when it was never probed. Engine lock held.
void rememberAcceptedRates(const char *driverName, uint32_t acceptedRates);
uint32_t rememberedAcceptedRates(const char *driverName);
