/*
 * Forwards hand-driven calls to the engine's overloads that take a SessionStream, with the stream
 * of session slot 0 for each of them, and reads counts from the sessions for assertions. The
 * forwarding calls take no lock here, while the two counting functions hold the engine mutex as
 * they walk the slots.
 */
#include "tests/support/engine_test_hooks.h"

#include "ASIOSource/driver/driver_lifecycle.h"
#include "ASIOSource/realtime/buffer_switch.h"
#include "ASIOSource/session/driver_session.h"

#include <cstring>
#include <mutex>

namespace {

SessionStream &firstStream()
{
    return sessionAt(0).stream;
}

} // namespace

void beginCaptureRun()
{
    beginCaptureRun(firstStream());
}

void prepareBufferPlans(const DriverInfo &info, OutputSampleFormat output)
{
    prepareSessionBuffers(firstStream(), info);
    // The count is brought into 0 to kMaxCapturedInputs, so a negative one from `info` plans no
    // input at all.
    const int32_t inputs = info.numInputBuffers < kMaxCapturedInputs ? info.numInputBuffers : kMaxCapturedInputs;
    planSubscriber(firstStream(), 0, 0, inputs < 0 ? 0 : inputs, output);
}

void endCaptureRun()
{
    endCaptureRun(firstStream());
}

void processBuffer(int32_t index)
{
    processBuffer(firstStream(), index);
}

bool takeUnsupportedFormatNotice()
{
    return takeUnsupportedFormatNotice(firstStream());
}

bool restartRequested()
{
    return restartRequested(firstStream());
}

SessionCounts sessionCounts(const char *driverName)
{
    std::lock_guard<std::mutex> hold(engineMutex());
    for (int32_t slot = 0; slot < kMaxSessions; ++slot) {
        const DriverSession &session = sessionAt(slot);
        // A slot without a driver is passed over before its name is compared, so a name left in a
        // closed session cannot match.
        if (session.stream.driver != nullptr && std::strcmp(session.driverName, driverName) == 0)
            return SessionCounts{session.subscriberCount, session.driverCreations, session.driverStarts, session.started};
    }
    return SessionCounts{};
}

int32_t openSessionCount()
{
    std::lock_guard<std::mutex> hold(engineMutex());
    int32_t open = 0;
    for (int32_t slot = 0; slot < kMaxSessions; ++slot)
        open += sessionAt(slot).stream.driver != nullptr ? 1 : 0;
    return open;
}

ASIOError createDriverBuffers(CaptureState *capture, DriverInfo *info)
{
    // A request that names no count takes all inputs from its first one, at most 32.
    const int32_t asked = capture->request.inputCount;
    // Zero and negative counts both mean that none was named.
    const int32_t count = asked <= 0 ? kDefaultInputBuffers : asked < kMaxCapturedInputs ? asked : kMaxCapturedInputs;
    return createDriverBuffers(sessionAt(0).currentCallbacks(), info, capture->request.firstInput, count);
}
