// The capture engine's entry points (capture_engine.h), on the host's and graph's threads.
#include "ASIOSource/session/capture_engine.h"

#include "ASIOSource/driver/driver_lifecycle.h"
#include "ASIOSource/driver/driver_list.h"
#include "ASIOSource/session/driver_session.h"
#include "ASIOSource/session/session_runs.h"

#include <mutex>
#include <new>

namespace {

// Probes of drivers that no session holds run one at a time: they share the list's loaded
// driver and currentDriver, which the lifecycle steps talk to. Taken before the engine's lock.
std::mutex &probeMutex()
{
    static std::mutex probes;
    return probes;
}

// Takes the probe's object out of the list under the engine's lock and releases it without
// it; only then may a session that waits for the driver make its own object.
void endProbe()
{
    IASIO *driver = nullptr;
    {
        std::lock_guard<std::mutex> hold(engineMutex());
        driver = driverList->takeCurrentDriver();
    }
    if (driver != nullptr)
        driver->Release();
    currentDriver = nullptr;
    std::lock_guard<std::mutex> hold(engineMutex());
    endProbeHold();
}

// The probe of a driver that no session holds. Its driver's init, settings, facts and release
// run without the engine's lock, so that a driver that takes long there holds up no other
// filter; only the list's reads and writes take it.
bool probeLoadedDriver(const char *name, DriverInfo *info)
{
    if (initDriver(info) != 0) {
        endProbe();
        return false;
    }
    requestRate(0.0);
    printIdentity(info->identity);
    int32_t result = queryStaticData(info);
    if (result == 0 && currentDriver != nullptr) {
        readOfferedFacts(info);
        std::lock_guard<std::mutex> hold(engineMutex());
        rememberAcceptedRates(name, info->acceptedRates);
    }
    endProbe();
    return result == 0;
}

} // namespace

bool probeDriver(const char *name, DriverInfo *info, HRESULT *creation)
{
    if (creation != nullptr)
        *creation = S_OK;
    // The driver of a session is never loaded again, released or reconfigured by a probe; a
    // session being opened, restarted or closed is waited for.
    for (;;) {
        std::unique_lock<std::mutex> own;
        if (DriverSession *session = settledSessionOn(name, own)) {
            std::lock_guard<std::mutex> hold(engineMutex());
            *info = session->probeFacts;
            return true;
        }
        std::lock_guard<std::mutex> probes(probeMutex());
        {
            std::lock_guard<std::mutex> hold(engineMutex());
            // A session that took the driver meanwhile answers instead.
            if (sessionOn(name) != nullptr)
                continue;
            if (!ensureDriverList())
                return false;
            holdForProbe(name);
            if (!driverList->loadDriver(name)) {
                if (creation != nullptr)
                    *creation = driverList->lastCreation.result;
                endProbeHold();
                return false;
            }
        }
        return probeLoadedDriver(name, info);
    }
}

namespace {

ControlPanelOutcome panelOutcome(ASIOError answer)
{
    switch (answer) {
    case ASE_OK:
        return ControlPanelOutcome::shown;
    case ASE_NotPresent:
        return ControlPanelOutcome::noPanel;
    default:
        return ControlPanelOutcome::refused;
    }
}

} // namespace

ControlPanelOutcome openDriverControlPanel(const char *name)
{
    std::unique_lock<std::mutex> own;
    if (DriverSession *session = settledSessionOn(name, own)) {
        // Asked on a reference of its own, so that a stop meanwhile does not free the driver
        // under it; a restart waits until the panel has returned, so that it never makes a
        // second object of the driver while the first is inside its panel.
        IASIO *running = nullptr;
        {
            std::lock_guard<std::mutex> table(engineMutex());
            running = session->stream.driver;
            running->AddRef();
            session->panelsOpen.fetch_add(1);
        }
        own.unlock();
        const ASIOError answer = running->controlPanel();
        // Released before the restart may go on: it then holds the only object again.
        running->Release();
        session->panelsOpen.fetch_sub(1);
        return panelOutcome(answer);
    }
    // An object of its own, as a session's: only the driver's class is read from the list
    // under the lock.
    GUID classId{};
    {
        std::lock_guard<std::mutex> hold(engineMutex());
        if (!ensureDriverList() || !driverList->findDriverClass(name, &classId))
            return ControlPanelOutcome::unavailable;
    }
    IASIO *loaded = nullptr;
    createDriver(classId, &loaded);
    if (loaded == nullptr)
        return ControlPanelOutcome::unavailable;
    ASIODriverInfo identity{};
    ControlPanelOutcome outcome = ControlPanelOutcome::unavailable;
    if (loaded->init(identity.sysRef) != ASIOFalse)
        outcome = panelOutcome(loaded->controlPanel());
    loaded->Release();
    return outcome;
}

CaptureError startCapture(CaptureState *capture, const char *name)
{
    // A record starting again (a Pause after one that failed) leaves its session first.
    if (captureSubscribed(capture))
        stopCapture(capture);
    RunFailure failure = subscribe(capture, name);
    if (failure.error != CaptureError::none && capture->events != nullptr)
        capture->events->captureFailed(failure.error, failure.text);
    return failure.error;
}

int32_t stopCapture(CaptureState *capture)
{
    DriverSession *left = nullptr;
    {
        std::lock_guard<std::mutex> hold(engineMutex());
        left = capture->session;
    }
    DriverSession *closed = unsubscribe(capture);
    // A failure report of the session's monitor may still be on its way to this record, which
    // its owner may free once this returns; a stop from inside that report has it already.
    if (left != nullptr && !reportingOnThisThread(left)) {
        std::unique_lock<std::mutex> hold(engineMutex());
        reportsMade().wait(hold, [left] { return left->reportsInFlight == 0; });
    }
    closeMonitor(closed);
    return 0;
}

bool captureIsRunning()
{
    std::lock_guard<std::mutex> hold(engineMutex());
    for (int32_t tableIndex = 0; tableIndex < kMaxSessions; ++tableIndex) {
        if (sessionAt(tableIndex).started || sessionAt(tableIndex).restarting)
            return true;
    }
    return false;
}

bool captureIsRunning(const CaptureState *capture)
{
    std::lock_guard<std::mutex> hold(engineMutex());
    return capture->session != nullptr && (capture->session->started || capture->session->restarting);
}

bool captureSubscribed(const CaptureState *capture)
{
    std::lock_guard<std::mutex> hold(engineMutex());
    return capture->session != nullptr;
}

double sessionRate(const char *name)
{
    std::lock_guard<std::mutex> hold(engineMutex());
    // A restart keeps the session's rate: the pins go on listing it meanwhile.
    const DriverSession *session = sessionOn(name);
    return session != nullptr && (session->started || session->restarting) ? session->runRate : 0.0;
}

void stopEveryCapture()
{
    for (int32_t tableIndex = 0; tableIndex < kMaxSessions; ++tableIndex) {
        for (int32_t place = 0; place < kMaxSubscribers; ++place) {
            CaptureState *record = nullptr;
            {
                std::lock_guard<std::mutex> hold(engineMutex());
                record = sessionAt(tableIndex).records[place];
            }
            if (record != nullptr)
                stopCapture(record);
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
