/*
 * Holds the process's fixed table of driver sessions and the state their host threads share under
 * one engine lock. Opening a session first waits out a probe of the same driver, then moves to a
 * callback generation that no earlier caller is still inside. Accepted rates found by probes are
 * kept here by driver name, apart from the sessions, so they outlast each probe.
 */
#include "ASIOSource/session/driver_session.h"

#include "ASIOSource/session/callback_trampolines.h"
#include "ASIOSource/realtime/buffer_timing.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

DriverSession sessionTable[kMaxSessions];

// Each session's table index and callbacks, fixed before anything can open a session.
const bool tableNumbered = [] {
    for (int32_t tableIndex = 0; tableIndex < kMaxSessions; ++tableIndex) {
        sessionTable[tableIndex].tableIndex = tableIndex;
        for (int32_t generation = 0; generation < kCallbackGenerations; ++generation)
            sessionTable[tableIndex].callbackSets[generation] = sessionCallbacks(tableIndex, generation);
    }
    return true;
}();

}  // namespace

// These three are aliases into table entry 0, not copies: a write through them changes that
// session and no other.
DriverInfo &activeDriverInfo = sessionTable[0].stream.info;
std::atomic<CaptureState *> &currentCaptureState = sessionTable[0].stream.subscribers[0];
int32_t &callbackMode = sessionTable[0].stream.path.callbackMode;

namespace {

std::mutex engineLock;
std::condition_variable reportsDone;

// The driver that a probe holds an object of; `probing` false when none.
bool probing = false;
char probedName[256] = "";
std::condition_variable probeReleased;

struct ProbedRates {
    char name[256];
    uint32_t rates;
};
// Used as a ring of 16 names (8 sessions times 2); an entry whose name is empty is unused.
ProbedRates probedRates[kMaxSessions * 2] = {};
size_t nextProbedRates = 0;

}  // namespace

void takeNextCallbackGeneration(DriverSession &session)
{
    SessionStream &stream = session.stream;
    const int32_t current = stream.generation.load();
    // The first call keeps the current generation, since no driver had it yet; later calls step on
    // and wrap from the last back to 0.
    const int32_t next = session.generationTaken ? (current + 1) % kCallbackGenerations : current;
    session.generationTaken = true;
    stream.generation.store(next);
    // The new generation is stored before this wait; the loop yields until every other
    // generation's count of callers is zero.
    for (int32_t generation = 0; generation < kCallbackGenerations; ++generation) {
        while (generation != next && stream.callersInside[generation].load() != 0)
            std::this_thread::yield();
    }
}

DriverSession &sessionAt(int32_t tableIndex)
{
    // An index outside the table yields session 0, so the reference is always valid.
    return sessionTable[tableIndex >= 0 && tableIndex < kMaxSessions ? tableIndex : 0];
}

std::mutex &engineMutex()
{
    return engineLock;
}

std::condition_variable &reportsMade()
{
    return reportsDone;
}

void rememberAcceptedRates(const char *driverName, uint32_t acceptedRates)
{
    for (ProbedRates &entry : probedRates) {
        if (std::strcmp(entry.name, driverName) == 0) {
            entry.rates = acceptedRates;
            return;
        }
    }
    // A known name was updated in place above; a new one takes the next slot, so the 17th distinct
    // name overwrites the first.
    ProbedRates &entry = probedRates[nextProbedRates++ % (sizeof probedRates / sizeof probedRates[0])];
    std::snprintf(entry.name, sizeof entry.name, "%s", driverName);
    entry.rates = acceptedRates;
}

uint32_t rememberedAcceptedRates(const char *driverName)
{
    for (const ProbedRates &entry : probedRates) {
        if (entry.name[0] != '\0' && std::strcmp(entry.name, driverName) == 0)
            return entry.rates;
    }
    return 0;
}

void holdForProbe(const char *driverName)
{
    probing = true;
    std::snprintf(probedName, sizeof probedName, "%s", driverName);
}

void endProbeHold()
{
    probing = false;
    probedName[0] = '\0';
    // Wakes all waiters, as each checks its own driver name.
    probeReleased.notify_all();
}

void waitUntilNotProbed(const char *driverName, std::unique_lock<std::mutex> &engine)
{
    // A probe of a different driver does not block; the condition is checked again under the lock
    // after each wake.
    probeReleased.wait(engine, [driverName] { return !probing || std::strcmp(probedName, driverName) != 0; });
}
