#include "ASIOSource/asio/capture_engine.h"

#include "ASIOSource/asio/driver_lifecycle.h"
#include "ASIOSource/asio/driver_list.h"

#include <new>

CaptureState *createCaptureState()
{
    CaptureState *capture = new (std::nothrow) CaptureState{};
    if (capture != nullptr && !captureIsRunning())
        currentCaptureState = capture;
    return capture;
}

void destroyCaptureState(CaptureState *capture)
{
    if (capture == nullptr)
        return;
    // A record is never freed under a driver that is still streaming into it.
    if (runningCaptureState() == capture)
        stopCapture(capture);
    if (currentCaptureState == capture)
        currentCaptureState = nullptr;
    resetCaptureState(capture);
    delete capture;
}

bool ensureDriverList()
{
    if (driverList == nullptr)
        driverList = new (std::nothrow) DriverList();
    return driverList != nullptr;
}
