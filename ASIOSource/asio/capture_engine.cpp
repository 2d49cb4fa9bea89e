// The capture engine's entry points for the filter, on the host's and graph's threads.
#include "ASIOSource/asio/capture_engine.h"

#include "ASIOSource/asio/driver_lifecycle.h"
#include "ASIOSource/asio/driver_list.h"
#include "ASIOSource/asio/driver_session.h"
#include "ASIOSource/asio/session_runs.h"

#include <mutex>
#include <new>

bool probeDriver(const char *name, DriverInfo *info, HRESULT *creation)
{
    if (creation != nullptr)
        *creation = S_OK;
    std::lock_guard<std::mutex> hold(engineMutex());
    // The driver of a session is never loaded again, released or reconfigured by a probe.
    if (DriverSession *session = sessionOn(name)) {
        *info = session->probeFacts;
        return true;
    }
    if (!ensureDriverList())
        return false;
    if (!driverList->loadDriver(name)) {
        if (creation != nullptr)
            *creation = driverList->lastCreation.result;
        return false;
    }
    if (initDriver(info) != 0) {
        driverList->removeCurrentDriver();
        return false;
    }
    requestRate(0.0);
    printIdentity(info->identity);
    int32_t result = queryStaticData(info);
    if (result == 0 && currentDriver != nullptr) {
        readOfferedFacts(info);
        rememberAcceptedRates(name, info->acceptedRates);
    }
    if (currentDriver != nullptr)
        driverList->removeCurrentDriver();
    currentDriver = nullptr;
    return result == 0;
}

ASIOError openDriverControlPanel(const char *name)
{
    std::unique_lock<std::mutex> hold(engineMutex());
    if (DriverSession *session = sessionOn(name)) {
        // The panel may stay open for long: it is asked without the lock, on a reference of
        // its own, so that a restart or a stop meanwhile does not free the driver under it.
        IASIO *running = session->driver;
        running->AddRef();
        hold.unlock();
        ASIOError result = running->controlPanel();
        running->Release();
        return result;
    }
    // No session opens a driver meanwhile: the lock is held while the panel is open.
    if (!ensureDriverList() || !driverList->loadDriver(name))
        return ASE_NotPresent;
    DriverInfo *info = new (std::nothrow) DriverInfo{};
    if (info == nullptr) {
        driverList->removeCurrentDriver();
        currentDriver = nullptr;
        return ASE_NoMemory;
    }
    ASIOError result = initDriver(info) == 0 ? currentDriver->controlPanel() : ASE_NotPresent;
    delete info;
    driverList->removeCurrentDriver();
    currentDriver = nullptr;
    return result;
}

CaptureError startCaptureRun(CaptureState *capture, const char *name)
{
    // A record starting again (a Pause after one that failed) leaves its session first.
    if (captureSubscribed(capture))
        stopCapture(capture);
    RunFailure failure;
    {
        std::lock_guard<std::mutex> hold(engineMutex());
        failure = subscribe(capture, name);
    }
    if (failure.error != CaptureError::none && capture->events != nullptr)
        capture->events->captureFailed(failure.error, failure.text);
    return failure.error;
}

int32_t startCapture(CaptureState *capture, const char *name)
{
    startCaptureRun(capture, name);
    return 0;
}

int32_t stopCapture(CaptureState *capture)
{
    std::unique_lock<std::mutex> hold(engineMutex());
    DriverSession *left = capture->session;
    DriverSession *closed = unsubscribe(capture);
    // A failure report of the session's monitor may still be on its way to this record, which
    // its owner may free once this returns.
    if (left != nullptr)
        reportsMade().wait(hold, [left] { return left->reportsInFlight == 0; });
    hold.unlock();
    closeMonitor(closed);
    return 0;
}

bool captureIsRunning()
{
    std::lock_guard<std::mutex> hold(engineMutex());
    for (int32_t slot = 0; slot < kMaxSessions; ++slot) {
        if (sessionAt(slot).started)
            return true;
    }
    return false;
}

bool captureIsRunning(const CaptureState *capture)
{
    std::lock_guard<std::mutex> hold(engineMutex());
    return capture->session != nullptr && capture->session->started;
}

bool captureSubscribed(const CaptureState *capture)
{
    std::lock_guard<std::mutex> hold(engineMutex());
    return capture->session != nullptr;
}

double sessionRate(const char *name)
{
    std::lock_guard<std::mutex> hold(engineMutex());
    const DriverSession *session = sessionOn(name);
    return session != nullptr && session->started ? session->runRate : 0.0;
}

void stopEveryCapture()
{
    for (int32_t slot = 0; slot < kMaxSessions; ++slot) {
        for (int32_t place = 0; place < kMaxSubscribers; ++place) {
            CaptureState *member = nullptr;
            {
                std::lock_guard<std::mutex> hold(engineMutex());
                member = sessionAt(slot).members[place];
            }
            if (member != nullptr)
                stopCapture(member);
        }
    }
}

CaptureState *createCaptureState()
{
    return new (std::nothrow) CaptureState{};
}

void destroyCaptureState(CaptureState *capture)
{
    if (capture == nullptr)
        return;
    // A record is never freed under a driver that is still streaming into it.
    stopCapture(capture);
    resetCaptureState(capture);
    delete capture;
}
