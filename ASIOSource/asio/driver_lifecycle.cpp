// Probing, starting and stopping the process's one driver, on the host's and graph's
// threads. The driver calls back only between a successful start and the return of its
// stop, so everything the callbacks read is prepared before start and freed after stop.
#include "ASIOSource/asio/driver_lifecycle.h"

#include "ASIOSource/asio/buffer_switch.h"
#include "ASIOSource/asio/capture_engine.h"
#include "ASIOSource/asio/capture_events.h"
#include "ASIOSource/asio/capture_monitor.h"
#include "ASIOSource/asio/driver_list.h"
#include "ASIOSource/asio/frame_ring.h"
#include "ASIOSource/asio/sample_types.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Serves both as the rate requested when the caller names none and as the replacement for a
// reported rate outside the accepted range.
constexpr double kRequestedRate = 44100.0;
constexpr double kHighestRate = 96000.0;

// Guards the module-wide engine state against the host's and graph's threads of several
// filters (and the run's monitor thread); the driver's callback thread never takes it.
std::mutex engineMutex;
// The record whose start opened the run, from that start until its own stop: only the owner
// ends, restarts or reconfigures the run, and no other record starts one meanwhile.
CaptureState *runOwner = nullptr;
// The owner, while its driver is started; null otherwise.
CaptureState *runningCapture = nullptr;
// What a restart inside the run keeps: the driver's name, the rate and the inputs it started with.
char runDriverName[256] = "";
double runRate = 0.0;
int32_t runInputBuffers = 0;

// Why a start failed, for the run's owner.
struct RunFailure {
    CaptureError error = CaptureError::none;
    char text[256] = "";
};

__attribute__((format(printf, 2, 3))) RunFailure failure(CaptureError error, const char *format, ...)
{
    RunFailure result;
    result.error = error;
    va_list values;
    va_start(values, format);
    std::vsnprintf(result.text, sizeof result.text, format, values);
    va_end(values);
    return result;
}

// Diagnostics go to the C runtime's standard output at once, line by line.
__attribute__((format(printf, 1, 2))) void printLine(const char *format, ...)
{
    va_list values;
    va_start(values, format);
    std::vprintf(format, values);
    va_end(values);
    std::fflush(stdout);
}

void printIdentity(const ASIODriverInfo &identity)
{
    printLine("asioVersion:   %d\ndriverVersion: %d\nName:          %s\nErrorMessage:  %s\n",
              static_cast<int>(identity.asioVersion), static_cast<int>(identity.driverVersion), identity.name,
              identity.errorMessage);
}

// Asks for `rate` whenever the driver says it can run at it; a rate of 0 stands for 44100 Hz.
void requestRate(double rate)
{
    const double asked = rate > 0.0 ? rate : kRequestedRate;
    if (currentDriver != nullptr && currentDriver->canSampleRate(asked) == ASE_OK)
        currentDriver->setSampleRate(asked);
}

// What a probe reads beyond the static data: the standard rates the driver accepts, its
// latencies and each input's sample type. A driver that cannot answer one of them leaves that
// fact zero; none of them fails the probe.
void readOfferedFacts(DriverInfo *info)
{
    info->acceptedRates = 0;
    for (int i = 0; i < kStandardRateCount; ++i) {
        if (currentDriver->canSampleRate(kStandardRates[i]) == ASE_OK)
            info->acceptedRates |= standardRateBit(i);
    }
    // Both values are cleared on failure, so a driver that wrote only one of them leaves no half
    // answer.
    if (currentDriver->getLatencies(&info->inputLatency, &info->outputLatency) != ASE_OK)
        info->inputLatency = info->outputLatency = 0;
    const int32_t inputs = info->numInputChannels < kMaxInputBuffers ? info->numInputChannels : kMaxInputBuffers;
    for (int32_t i = 0; i < inputs; ++i) {
        ASIOChannelInfo &channel = info->channelInfos[i];
        std::memset(&channel, 0, sizeof channel);
        // The channel number and direction are the question put to getChannelInfo, so they must be
        // set after the memset and before the call. Here the array index is the input number;
        // createDriverBuffers later refills the same array in buffer order.
        channel.channel = i;
        channel.isInput = ASIOTrue;
        if (currentDriver->getChannelInfo(&channel) != ASE_OK)
            channel.type = 0;
    }
}

// Without a driver the stored sampleRate keeps its earlier value, so the result must be checked
// before the rate is used.
ASIOError readSampleRate(DriverInfo *info)
{
    return currentDriver != nullptr ? currentDriver->getSampleRate(&info->sampleRate) : ASE_NotPresent;
}

template <size_t N> void copyText(char (&field)[N], const char *text)
{
    // strncpy writes no terminator when the text fills the space, hence the explicit one on the
    // next line.
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

// Disposes of the driver's buffers and releases the driver, once it has stopped.
void releaseDriver()
{
    if (currentDriver != nullptr) {
        currentDriver->disposeBuffers();
        if (driverList != nullptr)
            driverList->removeCurrentDriver();
    }
    currentDriver = nullptr;
    runningCapture = nullptr;
}

// Stops, disposes of and releases the process's driver, then resets `capture` and ends its
// ownership. Called with the engine lock held, once the run's monitor has ended.
void stopRun(CaptureState *capture)
{
    if (currentDriver != nullptr)
        currentDriver->stop();
    // Waits for a buffer switch that a driver's stop left running, before the driver's
    // buffers and the record's go.
    endCaptureRun();
    // A message flagged by the last buffers is still shown, though the run is over.
    if (takeUnsupportedFormatNotice())
        showUnsupportedFormatBox();
    releaseDriver();
    if (runOwner == capture)
        runOwner = nullptr;
    resetCaptureState(capture);
}

// Must be kept in step with the codes queryStaticData returns. Its -6 is handled by the default
// branch, which would also word any new code that has no case here.
const char *settingsProblem(int32_t result)
{
    switch (result) {
    case -1:
        return "its channel counts could not be read";
    case -2:
        return "its buffer sizes could not be read";
    case -3:
        return "its sample rate could not be read";
    case -5:
        return "it refused 44100 Hz in place of a rate it cannot run at";
    default:
        return "its sample rate could not be read after the change";
    }
}

// After a restart at another buffer size the next frame starts where the last one ended and
// lasts the new size; with nothing delivered yet the stream starts afresh.
void continueTimesAfterRestart(CaptureState *capture)
{
    std::free(capture->pcmBuffer);
    capture->pcmBuffer = nullptr;
    capture->pcmBufferBytes = 0;
    const int32_t rate = capture->sampleRate;
    const int64_t duration = rate > 0 ? frameDurationFor(activeDriverInfo.preferredSize, rate) : 0;
    if (capture->stopTime != 0 && duration > 0) {
        capture->startTime = capture->stopTime - duration;
        capture->frameDuration = duration;
    } else {
        capture->startTime = 0;
        capture->stopTime = 0;
        capture->frameDuration = 0;
    }
}

// The body of a restart inside the run, with the engine lock held and the driver running.
RunFailure restartRun(CaptureState *capture)
{
    const char *name = runDriverName;
    currentDriver->stop();
    endCaptureRun();
    releaseDriver();
    // Requests made until now are answered by this restart, however many there were.
    clearRestartRequest();

    if (!ensureDriverList() || !driverList->loadDriver(name))
        return failure(CaptureError::driverNotFound, "After a reset the ASIO driver \"%s\" could not be loaded again",
                       name);
    if (initDriver(&activeDriverInfo) != 0)
        return failure(CaptureError::initRefused, "After a reset the ASIO driver \"%s\" did not initialise: %s", name,
                       activeDriverInfo.identity.errorMessage);
    requestRate(runRate);
    printIdentity(activeDriverInfo.identity);
    if (int32_t result = queryStaticData(&activeDriverInfo, runRate); result != 0)
        return failure(CaptureError::settingsUnreadable, "After a reset the ASIO driver \"%s\" cannot be used: %s",
                       name, settingsProblem(result));
    // The connection's format holds the run's rate: the driver must come back to it.
    if (activeDriverInfo.sampleRate != runRate) {
        const double driverRate = activeDriverInfo.sampleRate;
        if (currentDriver->setSampleRate(runRate) != ASE_OK || readSampleRate(&activeDriverInfo) != ASE_OK ||
            activeDriverInfo.sampleRate != runRate)
            return failure(CaptureError::rateRefused,
                           "After a reset the ASIO driver \"%s\" runs at %.0f Hz and refused the stream's %.0f Hz",
                           name, driverRate, runRate);
        printLine("ASIOGetSampleRate (sampleRate: %f);\n", activeDriverInfo.sampleRate);
    }
    // The record's request still says which inputs the connection carries.
    if (ASIOError result = createDriverBuffers(capture, &activeDriverInfo); result != ASE_OK)
        return failure(CaptureError::buffersRefused,
                       "After a reset the ASIO driver \"%s\" refused buffers of %d frames (ASIO error %d)", name,
                       static_cast<int>(activeDriverInfo.preferredSize), static_cast<int>(result));
    if (activeDriverInfo.numInputBuffers != runInputBuffers)
        return failure(CaptureError::formatChanged,
                       "After a reset the ASIO driver \"%s\" has %d of the stream's %d inputs", name,
                       static_cast<int>(activeDriverInfo.numInputBuffers), static_cast<int>(runInputBuffers));
    prepareBufferPlans(activeDriverInfo, capture->request.outputFormat);
    // Buffers of another size may need larger slots; the delivery thread goes on meanwhile.
    if (capture->ring != nullptr)
        capture->ring->ensureSlotsFor(activeDriverInfo.preferredSize,
                             activeDriverInfo.numInputBuffers * outputSampleBytes(capture->request.outputFormat));
    continueTimesAfterRestart(capture);
    if (capture->events != nullptr)
        capture->events->captureRestarted();

    resumeCaptureRun();
    ASIOError started = currentDriver->start();
    if (started != ASE_OK)
        return failure(CaptureError::startRefused, "After a reset the ASIO driver \"%s\" did not start (ASIO error %d)",
                       name, static_cast<int>(started));
    runningCapture = capture;
    printLine("\nASIO Driver started succefully.\n\n");
    return RunFailure{};
}

// Ends a run whose driver stays silent; the owner's stop does the rest.
RunFailure endSilentRun()
{
    if (currentDriver != nullptr)
        currentDriver->stop();
    endCaptureRun();
    releaseDriver();
    return failure(CaptureError::driverSilent,
                   "The ASIO driver \"%s\" stopped calling back and did not start again after a restart",
                   runDriverName);
}

// Runs `step` on the running record with the engine lock held and reports its failure to the
// record's owner afterwards. False when the run has ended.
template <class Step> bool actOnRunningCapture(Step step)
{
    CaptureState *capture = nullptr;
    RunFailure outcome;
    {
        std::lock_guard<std::mutex> hold(engineMutex);
        capture = runningCapture;
        if (capture == nullptr)
            return false;
        outcome = step(capture);
    }
    if (outcome.error == CaptureError::none)
        return true;
    if (capture->events != nullptr)
        capture->events->captureFailed(outcome.error, outcome.text);
    return false;
}

// The body of startCaptureRun, with the engine lock held.
RunFailure startRun(CaptureState *capture, const char *name)
{
    if (runOwner != nullptr && runOwner != capture)
        return failure(CaptureError::driverInUse,
                       "Another ASIO source in this process is capturing from \"%s\"; stop it first",
                       activeDriverInfo.identity.name);
    // The owner starting again (a Pause after one that failed) ends its own run first.
    if (runOwner == capture)
        stopRun(capture);

    // A start that failed after the buffers were made left their plans behind.
    endCaptureRun();
    beginCaptureRun();
    resetCaptureState(capture);
    currentCaptureState = capture;
    runOwner = capture;

    if (!ensureDriverList())
        return failure(CaptureError::driverListUnavailable, "The list of installed ASIO drivers could not be made");
    if (!driverList->loadDriver(name)) {
        if (name[0] == '\0')
            return failure(CaptureError::noDriverSelected, "No ASIO driver is selected");
        return failure(CaptureError::driverNotFound, "No installed ASIO driver named \"%s\" could be loaded", name);
    }
    if (initDriver(&activeDriverInfo) != 0)
        return failure(CaptureError::initRefused, "The ASIO driver \"%s\" did not initialise: %s", name,
                       activeDriverInfo.identity.errorMessage);
    requestRate(capture->request.sampleRate);
    printIdentity(activeDriverInfo.identity);
    if (int32_t result = queryStaticData(&activeDriverInfo, capture->request.sampleRate); result != 0)
        return failure(CaptureError::settingsUnreadable, "The ASIO driver \"%s\" cannot be used: %s", name,
                       settingsProblem(result));

    capture->callbacks.bufferSwitch = bufferSwitch;
    capture->callbacks.sampleRateDidChange = sampleRateDidChange;
    capture->callbacks.asioMessage = asioMessage;
    capture->callbacks.bufferSwitchTimeInfo = bufferSwitchTimeInfo;
    if (ASIOError result = createDriverBuffers(capture, &activeDriverInfo); result != ASE_OK)
        return failure(CaptureError::buffersRefused,
                       "The ASIO driver \"%s\" refused buffers of %d frames (ASIO error %d)", name,
                       static_cast<int>(activeDriverInfo.preferredSize), static_cast<int>(result));
    prepareBufferPlans(activeDriverInfo, capture->request.outputFormat);
    // The ring's slots are sized here, on this thread, before the driver's thread can write.
    if (capture->ring != nullptr)
        capture->ring->allocateFor(activeDriverInfo.preferredSize,
                             activeDriverInfo.numInputBuffers * outputSampleBytes(capture->request.outputFormat));

    ASIOError started = currentDriver != nullptr ? currentDriver->start() : ASE_NotPresent;
    if (started != ASE_OK)
        return failure(CaptureError::startRefused, "The ASIO driver \"%s\" did not start (ASIO error %d)", name,
                       static_cast<int>(started));
    runningCapture = capture;
    printLine("\nASIO Driver started succefully.\n\n");
    std::snprintf(runDriverName, sizeof runDriverName, "%s", name);
    runRate = activeDriverInfo.sampleRate;
    runInputBuffers = activeDriverInfo.numInputBuffers;
    setRunRate(runRate);
    startRunMonitor();

    // The run goes on (its buffers show the message), but the host hears of it now.
    if (sampleTypeIsUnsupported(activeDriverInfo.channelInfos[0].type))
        return failure(CaptureError::unsupportedSampleType,
                       "The ASIO driver \"%s\" delivers samples of type %d, which cannot be converted", name,
                       static_cast<int>(activeDriverInfo.channelInfos[0].type));
    return RunFailure{};
}

} // namespace

void resetCaptureState(CaptureState *capture)
{
    capture->bufferFrames = 0;
    capture->sampleType = 0;
    capture->channelCount = 0;
    capture->sampleRate = 0;
    capture->frameDuration = 0;
    // free accepts null, and the pointers are nulled afterwards, so resetting twice is harmless. A
    // record must hold null or heap pointers here before its first reset, and no callback may
    // still be using the buffers.
    std::free(capture->floatBuffer);
    std::free(capture->pcmBuffer);
    capture->floatBuffer = nullptr;
    capture->floatBufferBytes = 0;
    capture->pcmBuffer = nullptr;
    capture->pcmBufferBytes = 0;
    capture->startTime = 0;
    capture->stopTime = 0;
}

// identity.sysRef is an input that the caller sets beforehand; the other identity fields are
// results.
int32_t initDriver(DriverInfo *info)
{
    ASIODriverInfo &identity = info->identity;
    identity.driverVersion = 0;
    // This placeholder stays as the name when there is no driver or when its init refuses.
    copyText(identity.name, "No ASIO Driver");
    if (currentDriver == nullptr)
        return ASE_NotPresent;

    if (currentDriver->init(identity.sysRef) != ASIOFalse) {
        copyText(identity.errorMessage, "No ASIO Driver Error");
        currentDriver->getDriverName(identity.name);
        // getDriverName is given no size, so the last byte is forced to zero to keep later string
        // reads within the field.
        identity.name[sizeof identity.name - 1] = '\0';
        identity.driverVersion = currentDriver->getDriverVersion();
        return 0;
    }
    // The message has to be fetched while the handle is still set, because currentDriver is
    // cleared below.
    currentDriver->getErrorMessage(identity.errorMessage);
    identity.errorMessage[sizeof identity.errorMessage - 1] = '\0';
    // The list entry still holds the driver; only the engine's handle is dropped.
    currentDriver = nullptr;
    return ASE_NotPresent;
}

// Works in stages, each with its own negative code, and stops at the first that fails. Fields read
// by earlier stages remain filled, and the range check on the rate relies on the sampleRate read
// just before it.
int32_t queryStaticData(DriverInfo *info, double keptRate)
{
    ASIOError result;
    if (currentDriver != nullptr) {
        result = currentDriver->getChannels(&info->numInputChannels, &info->numOutputChannels);
    } else {
        info->numInputChannels = 0;
        info->numOutputChannels = 0;
        result = ASE_NotPresent;
    }
    if (result != ASE_OK)
        return -1;
    printLine("ASIOGetChannels (inputs: %d, outputs: %d);\n", static_cast<int>(info->numInputChannels),
              static_cast<int>(info->numOutputChannels));

    if (currentDriver != nullptr) {
        result = currentDriver->getBufferSize(&info->minSize, &info->maxSize, &info->preferredSize,
                                              &info->granularity);
    } else {
        info->minSize = info->maxSize = info->preferredSize = info->granularity = 0;
        result = ASE_NotPresent;
    }
    if (result != ASE_OK)
        return -2;
    printLine("ASIOGetBufferSize (min: %d, max: %d, preferred: %d, granularity: %d);\n",
              static_cast<int>(info->minSize), static_cast<int>(info->maxSize), static_cast<int>(info->preferredSize),
              static_cast<int>(info->granularity));

    if (readSampleRate(info) != ASE_OK)
        return -3;
    printLine("ASIOGetSampleRate (sampleRate: %f);\n", info->sampleRate);

    // A rate that is not a number fails both comparisons and is kept, and so is the rate that
    // was asked for.
    const bool asked = keptRate > 0.0 && info->sampleRate == keptRate;
    // With no kept rate, a reported 192000 is replaced by 44100 while exactly 96000 stays. With a
    // keptRate of 192000, a reported 192000 stays too.
    if (!asked && (info->sampleRate <= 0.0 || info->sampleRate > kHighestRate)) {
        if (currentDriver == nullptr || currentDriver->setSampleRate(kRequestedRate) != ASE_OK)
            return -5;
        // Reads the rate back so that the record holds what the driver reports after the change,
        // not what was requested.
        if (readSampleRate(info) != ASE_OK)
            return -6;
        printLine("ASIOGetSampleRate (sampleRate: %f);\n", info->sampleRate);
    }

    // Called here only to learn from the return code whether the driver supports the notification.
    info->outputReadySupported = currentDriver != nullptr && currentDriver->outputReady() == ASE_OK;
    printLine("ASIOOutputReady(); - %s\n", info->outputReadySupported ? "Supported" : "Not supported");
    return 0;
}

ASIOError createDriverBuffers(CaptureState *capture, DriverInfo *info)
{
    // The requested range of inputs, cut to what the driver has; a driver reporting a negative
    // count gets no buffers of that direction.
    const CaptureRequest &request = capture->request;
    const int32_t first =
        request.firstInput > 0 && request.firstInput < info->numInputChannels ? request.firstInput : 0;
    int32_t inputs = info->numInputChannels - first;
    if (request.inputCount > 0 && request.inputCount < inputs)
        inputs = request.inputCount;
    const int32_t most = request.inputCount > 0 ? kMaxInputBuffers : kDefaultInputBuffers;
    inputs = inputs < most ? inputs : most;
    int32_t outputs = info->numOutputChannels < kMaxOutputBuffers ? info->numOutputChannels : kMaxOutputBuffers;
    info->numInputBuffers = inputs > 0 ? inputs : 0;
    info->numOutputBuffers = outputs > 0 ? outputs : 0;

    int32_t prepared = 0;
    for (int32_t i = 0; i < info->numInputBuffers; ++i)
        info->bufferInfos[prepared++] = ASIOBufferInfo{ASIOTrue, first + i, {nullptr, nullptr}};
    for (int32_t i = 0; i < info->numOutputBuffers; ++i)
        info->bufferInfos[prepared++] = ASIOBufferInfo{ASIOFalse, i, {nullptr, nullptr}};

    if (currentDriver == nullptr)
        return ASE_NotPresent;
    ASIOError result =
        currentDriver->createBuffers(info->bufferInfos, prepared, info->preferredSize, &capture->callbacks);
    if (result != ASE_OK)
        return result;

    for (int32_t i = 0; i < prepared; ++i) {
        ASIOChannelInfo &channel = info->channelInfos[i];
        channel.channel = info->bufferInfos[i].channelNum;
        channel.isInput = info->bufferInfos[i].isInput;
        if (currentDriver != nullptr) {
            result = currentDriver->getChannelInfo(&channel);
        } else {
            channel.channelGroup = -1;
            channel.type = 0;
            copyText(channel.name, "None");
            result = ASE_NotPresent;
        }
        if (result != ASE_OK)
            return result;
    }

    if (currentDriver != nullptr) {
        result = currentDriver->getLatencies(&info->inputLatency, &info->outputLatency);
    } else {
        info->inputLatency = info->outputLatency = 0;
        result = ASE_NotPresent;
    }
    if (result != ASE_OK)
        return result;
    printLine("ASIOGetLatencies (input: %d, output: %d);\n", static_cast<int>(info->inputLatency),
              static_cast<int>(info->outputLatency));
    return ASE_OK;
}

bool probeDriver(const char *name, DriverInfo *info)
{
    std::lock_guard<std::mutex> hold(engineMutex);
    // The driver of an open run is never loaded, released or reconfigured by a probe.
    if (runOwner != nullptr && currentDriver != nullptr)
        return false;
    if (!ensureDriverList())
        return false;
    if (!driverList->loadDriver(name))
        return false;
    if (initDriver(info) != 0) {
        driverList->removeCurrentDriver();
        return false;
    }
    requestRate(0.0);
    printIdentity(info->identity);
    int32_t result = queryStaticData(info);
    if (result == 0 && currentDriver != nullptr)
        readOfferedFacts(info);
    if (currentDriver != nullptr)
        driverList->removeCurrentDriver();
    currentDriver = nullptr;
    return result == 0;
}

ASIOError openDriverControlPanel(const char *name)
{
    std::unique_lock<std::mutex> hold(engineMutex);
    if (runningCapture != nullptr) {
        // The panel may stay open for long: it is asked without the lock, on a reference of
        // its own, so that a restart or a stop meanwhile does not free the driver under it.
        IASIO *running = currentDriver;
        if (running == nullptr)
            return ASE_NotPresent;
        running->AddRef();
        hold.unlock();
        ASIOError result = running->controlPanel();
        running->Release();
        return result;
    }
    // No other record loads a driver meanwhile: the lock is held while the panel is open.
    if (runOwner != nullptr && currentDriver != nullptr)
        return ASE_NotPresent;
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
    if (captureOwner() == capture)
        stopRunMonitor();
    RunFailure failure;
    {
        std::lock_guard<std::mutex> hold(engineMutex);
        failure = startRun(capture, name);
        // A start that got no driver to hold (none selected, none found, init refused) leaves
        // nothing for its owner's stop to release, so it keeps no other record from starting.
        if (runOwner == capture && currentDriver == nullptr)
            runOwner = nullptr;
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
    {
        std::lock_guard<std::mutex> hold(engineMutex);
        // Another record's run goes on: only its owner ends it.
        if (runOwner != nullptr && runOwner != capture) {
            resetCaptureState(capture);
            return 0;
        }
    }
    // Only the owner's thread starts and ends the monitor, so it stays ended until the stop.
    stopRunMonitor();
    std::lock_guard<std::mutex> hold(engineMutex);
    stopRun(capture);
    return 0;
}

bool restartCaptureRun()
{
    return actOnRunningCapture(restartRun);
}

bool recoverSilentDriver(bool restart)
{
    return actOnRunningCapture([restart](CaptureState *capture) { return restart ? restartRun(capture) : endSilentRun(); });
}

bool captureIsRunning()
{
    std::lock_guard<std::mutex> hold(engineMutex);
    return runningCapture != nullptr;
}

CaptureState *captureOwner()
{
    std::lock_guard<std::mutex> hold(engineMutex);
    return runOwner;
}

CaptureState *createCaptureState()
{
    CaptureState *capture = new (std::nothrow) CaptureState{};
    std::lock_guard<std::mutex> hold(engineMutex);
    if (capture != nullptr && runOwner == nullptr)
        currentCaptureState = capture;
    return capture;
}

void destroyCaptureState(CaptureState *capture)
{
    if (capture == nullptr)
        return;
    if (captureOwner() == capture)
        stopRunMonitor();
    std::lock_guard<std::mutex> hold(engineMutex);
    // A record is never freed under a driver that is still streaming into it.
    if (runOwner == capture)
        stopRun(capture);
    if (currentCaptureState == capture)
        currentCaptureState = nullptr;
    resetCaptureState(capture);
    delete capture;
}
