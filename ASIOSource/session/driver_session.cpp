#include "ASIOSource/session/driver_session.h"

#include "ASIOSource/session/callback_trampolines.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

DriverSession sessionTable[kMaxSessions];

// Each place's number and callbacks, fixed before anything can open a session.
const bool tableNumbered = [] {
    for (int32_t slot = 0; slot < kMaxSessions; ++slot) {
        sessionTable[slot].slot = slot;
        for (int32_t generation = 0; generation < kCallbackGenerations; ++generation)
            sessionTable[slot].callbackSets[generation] = sessionCallbacks(slot, generation);
    }
    return true;
}();

std::mutex engineLock;
std::condition_variable reportsDone;

struct ProbedRates {
    char name[256];
    uint32_t rates;
};
ProbedRates probedRates[kMaxSessions * 2] = {};
size_t nextProbedRates = 0;

}  // namespace

IASIO *currentDriver = nullptr;
DriverInfo &activeDriverInfo = sessionTable[0].info;
std::atomic<CaptureState *> &currentCaptureState = sessionTable[0].subscribers[0];
int32_t &callbackMode = sessionTable[0].path.callbackMode;

void takeNextCallbackGeneration(DriverSession &session)
{
    const int32_t current = session.generation.load();
    const int32_t next = session.generationTaken ? (current + 1) % kCallbackGenerations : current;
    session.generationTaken = true;
    session.generation.store(next);
    for (int32_t generation = 0; generation < kCallbackGenerations; ++generation) {
        while (generation != next && session.callersInside[generation].load() != 0)
            std::this_thread::yield();
    }
}

DriverSession &sessionAt(int32_t slot)
{
    return sessionTable[slot >= 0 && slot < kMaxSessions ? slot : 0];
}

std::mutex &engineMutex()
{
    return engineLock;
}

std::condition_variable &reportsMade()
{
    return reportsDone;
}

SessionCounts sessionCounts(const char *driverName)
{
    std::lock_guard<std::mutex> hold(engineLock);
    for (const DriverSession &session : sessionTable) {
        if (session.driver != nullptr && std::strcmp(session.driverName, driverName) == 0)
            return SessionCounts{session.memberCount, session.driverCreations, session.driverStarts, session.started};
    }
    return SessionCounts{};
}

int32_t openSessionCount()
{
    std::lock_guard<std::mutex> hold(engineLock);
    int32_t open = 0;
    for (const DriverSession &session : sessionTable)
        open += session.driver != nullptr ? 1 : 0;
    return open;
}

void rememberAcceptedRates(const char *driverName, uint32_t acceptedRates)
{
    for (ProbedRates &entry : probedRates) {
        if (std::strcmp(entry.name, driverName) == 0) {
            entry.rates = acceptedRates;
            return;
        }
    }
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
