// What the driver's thread needs of one driver session: its driver and the driver's facts,
// the subscribers' places and plans, the buffer-switch state, the timing, and the callback
// generations that a driver's call is checked against. A driver session (session/) holds one
// and fills it on a host or graph thread; the driver's thread only reads the facts, places and
// plans, and writes the switch state, the timing and the subscribers' stream fields
// (buffer_switch.h states that thread's contract).
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/conversion/conversion_plan.h"
#include "ASIOSource/realtime/buffer_timing.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Subscribers of one session.
inline constexpr int32_t kMaxSubscribers = 16;
// Sets of callbacks per session: each driver object that the session takes gets the next set,
// so a driver that calls back after another one replaced it calls into a set that is no
// longer current, and is ignored.
inline constexpr int32_t kCallbackGenerations = 4;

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

struct SessionStream {
    SessionStream() = default;
    SessionStream(const SessionStream &) = delete;
    SessionStream &operator=(const SessionStream &) = delete;

    // The session's own reference to its driver, null while it holds none; the driver's thread
    // calls its outputReady. Written under the engine's lock.
    IASIO *driver = nullptr;
    DriverInfo info{};  // the driver's facts and its buffers

    // The subscribers' places: a record's plan is written while its place is empty.
    std::atomic<CaptureState *> subscribers[kMaxSubscribers] = {};
    // One past the highest place filled since the session opened: the driver's thread looks
    // at no place beyond it (nor beyond the first while none was filled).
    std::atomic<int32_t> placesUsed{0};
    SubscriberPlan plans[kMaxSubscribers] = {};
    SwitchState path;
    BufferTiming timing;

    // The generation whose callbacks the session's current driver was given; the driver's
    // threads read it, the session changes it before a driver gets its callbacks.
    std::atomic<int32_t> generation{0};
    // Callers inside each generation's callbacks now, on any driver's thread.
    std::atomic<int32_t> callersInside[kCallbackGenerations] = {};
};

// A driver's call into generation `generation` of a session's callbacks: counted while it
// lasts, and current only while the session's driver is the one given that generation. Lock
// free, for the driver's threads.
class CallbackEntry {
public:
    CallbackEntry(SessionStream &stream, int32_t generation) : m_inside(stream.callersInside[generation])
    {
        // Counted before the generation is read: a session that moves on to the next
        // generation changes it before it waits for the count, so either it waits for this
        // call or the call sees the new generation.
        m_inside.fetch_add(1);
        m_current = stream.generation.load() == generation;
    }
    ~CallbackEntry() { m_inside.fetch_sub(1); }
    CallbackEntry(const CallbackEntry &) = delete;
    CallbackEntry &operator=(const CallbackEntry &) = delete;
    bool current() const { return m_current; }

private:
    std::atomic<int32_t> &m_inside;
    bool m_current = false;
};
