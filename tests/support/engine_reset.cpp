#include "tests/support/engine_reset.h"

#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/driver/driver_list.h"
#include "ASIOSource/realtime/buffer_switch.h"
#include "ASIOSource/session/callback_trampolines.h"
#include "ASIOSource/session/capture_monitor.h"
#include "ASIOSource/session/driver_session.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

void resetCaptureEngine()
{
    stopEveryCapture();
    for (int32_t slot = 0; slot < kMaxSessions; ++slot) {
        DriverSession &session = sessionAt(slot);
        SessionStream &stream = session.stream;
        endCaptureRun(stream);
        for (std::atomic<CaptureState *> &place : stream.subscribers)
            place.store(nullptr);
        // A driver that a test put into a session by hand is the test's own.
        stream.driver = nullptr;
        // Tests that drive the first place by hand call its first generation's callbacks.
        stream.generation.store(0);
        session.generationTaken = false;
    }
    delete driverList;
    driverList = nullptr;
    currentDriver = nullptr;
    currentCaptureState = nullptr;
    std::memset(&activeDriverInfo, 0, sizeof activeDriverInfo);
    callbackMode = 0;
    setSilentDriverWatchdog(false);
    // A box of the last run is shown on a thread of its own; under the test hook it returns
    // at once, and no test may end while it still records its call.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (unsupportedFormatBoxOpen() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
