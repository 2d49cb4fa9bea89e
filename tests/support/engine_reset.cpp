#include "tests/support/engine_reset.h"

#include "ASIOSource/asio/buffer_switch.h"
#include "ASIOSource/asio/capture_engine.h"
#include "ASIOSource/asio/capture_monitor.h"
#include "ASIOSource/asio/driver_list.h"

#include <cstdlib>
#include <cstring>

void resetCaptureEngine()
{
    if (CaptureState *owner = captureOwner())
        stopCapture(owner);
    endCaptureRun();
    delete driverList;
    driverList = nullptr;
    currentDriver = nullptr;
    currentCaptureState = nullptr;
    std::memset(&activeDriverInfo, 0, sizeof activeDriverInfo);
    callbackMode = 0;
    captureMalloc = std::malloc;
    setSilentDriverWatchdog(false);
}
