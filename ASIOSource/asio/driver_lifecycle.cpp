// Probing, starting and stopping the process's one driver, on the host's and graph's
// threads. The driver calls back only between a successful start and the return of its
// stop, so everything the callbacks read is prepared before start and freed after stop.
#include "ASIOSource/asio/driver_lifecycle.h"

#include "ASIOSource/asio/buffer_switch.h"
#include "ASIOSource/asio/capture_engine.h"
#include "ASIOSource/asio/driver_list.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr double kRequestedRate = 44100.0;
constexpr double kHighestRate = 96000.0;

// The record of the run that the driver is streaming into; null while no run is active.
CaptureState *runningCapture = nullptr;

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
    if (currentDriver->getLatencies(&info->inputLatency, &info->outputLatency) != ASE_OK)
        info->inputLatency = info->outputLatency = 0;
    const int32_t inputs = info->numInputChannels < kMaxInputBuffers ? info->numInputChannels : kMaxInputBuffers;
    for (int32_t i = 0; i < inputs; ++i) {
        ASIOChannelInfo &channel = info->channelInfos[i];
        std::memset(&channel, 0, sizeof channel);
        channel.channel = i;
        channel.isInput = ASIOTrue;
        if (currentDriver->getChannelInfo(&channel) != ASE_OK)
            channel.type = 0;
    }
}

ASIOError readSampleRate(DriverInfo *info)
{
    return currentDriver != nullptr ? currentDriver->getSampleRate(&info->sampleRate) : ASE_NotPresent;
}

// Stops the active run as stopCapture does, so that a new start or a destruction never
// frees what the driver's thread is using.
void stopActiveRun()
{
    if (runningCapture != nullptr)
        stopCapture(runningCapture);
}

template <size_t N> void copyText(char (&field)[N], const char *text)
{
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

} // namespace

void resetCaptureState(CaptureState *capture)
{
    capture->bufferFrames = 0;
    capture->sampleType = 0;
    capture->channelCount = 0;
    capture->sampleRate = 0;
    capture->frameDuration = 0;
    std::free(capture->floatBuffer);
    std::free(capture->pcmBuffer);
    capture->floatBuffer = nullptr;
    capture->floatBufferBytes = 0;
    capture->pcmBuffer = nullptr;
    capture->pcmBufferBytes = 0;
    capture->startTime = 0;
    capture->stopTime = 0;
}

int32_t initDriver(DriverInfo *info)
{
    ASIODriverInfo &identity = info->identity;
    identity.driverVersion = 0;
    copyText(identity.name, "No ASIO Driver");
    if (currentDriver == nullptr)
        return ASE_NotPresent;

    if (currentDriver->init(identity.sysRef) != ASIOFalse) {
        copyText(identity.errorMessage, "No ASIO Driver Error");
        currentDriver->getDriverName(identity.name);
        identity.name[sizeof identity.name - 1] = '\0';
        identity.driverVersion = currentDriver->getDriverVersion();
        return 0;
    }
    currentDriver->getErrorMessage(identity.errorMessage);
    identity.errorMessage[sizeof identity.errorMessage - 1] = '\0';
    // The list entry still holds the driver; only the engine's handle is dropped.
    currentDriver = nullptr;
    return ASE_NotPresent;
}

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
    if (!asked && (info->sampleRate <= 0.0 || info->sampleRate > kHighestRate)) {
        if (currentDriver == nullptr || currentDriver->setSampleRate(kRequestedRate) != ASE_OK)
            return -5;
        if (readSampleRate(info) != ASE_OK)
            return -6;
        printLine("ASIOGetSampleRate (sampleRate: %f);\n", info->sampleRate);
    }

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
    inputs = inputs < kMaxInputBuffers ? inputs : kMaxInputBuffers;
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
    // The driver that captures is never loaded, released or reconfigured under a run.
    if (runningCapture != nullptr)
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
    if (runningCapture != nullptr)
        return currentDriver != nullptr ? currentDriver->controlPanel() : ASE_NotPresent;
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

int32_t startCapture(CaptureState *capture, const char *name)
{
    stopActiveRun();

    // A start that failed after the buffers were made left their plans behind.
    endCaptureRun();
    beginCaptureRun();
    resetCaptureState(capture);
    currentCaptureState = capture;

    if (!ensureDriverList())
        return 0;
    if (!driverList->loadDriver(name))
        return 0;
    if (initDriver(&activeDriverInfo) != 0)
        return 0;
    requestRate(capture->request.sampleRate);
    printIdentity(activeDriverInfo.identity);
    if (queryStaticData(&activeDriverInfo, capture->request.sampleRate) != 0)
        return 0;

    capture->callbacks.bufferSwitch = bufferSwitch;
    capture->callbacks.sampleRateDidChange = sampleRateDidChange;
    capture->callbacks.asioMessage = asioMessage;
    capture->callbacks.bufferSwitchTimeInfo = bufferSwitchTimeInfo;
    if (createDriverBuffers(capture, &activeDriverInfo) != ASE_OK)
        return 0;
    prepareBufferPlans(activeDriverInfo);

    if (currentDriver != nullptr && currentDriver->start() == ASE_OK) {
        runningCapture = capture;
        printLine("\nASIO Driver started succefully.\n\n");
    }
    return 0;
}

int32_t stopCapture(CaptureState *capture)
{
    if (currentDriver != nullptr)
        currentDriver->stop();
    // Waits for a buffer switch that a driver's stop left running, before the driver's
    // buffers and the record's go.
    endCaptureRun();
    if (currentDriver != nullptr) {
        currentDriver->disposeBuffers();
        if (driverList != nullptr)
            driverList->removeCurrentDriver();
    }
    currentDriver = nullptr;
    runningCapture = nullptr;
    resetCaptureState(capture);
    return 0;
}

bool captureIsRunning()
{
    return runningCapture != nullptr;
}

const CaptureState *runningCaptureState()
{
    return runningCapture;
}
