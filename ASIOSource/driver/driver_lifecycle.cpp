// The steps of probing and opening a driver, on the host's, graph's and monitor's threads.
// The driver calls back only between a successful start and the return of its stop, so
// everything the callbacks read is prepared before start and freed after stop.
#include "ASIOSource/driver/driver_lifecycle.h"

#include "ASIOSource/conversion/sample_types.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kRequestedRate = 44100.0;
// Still accepted itself: queryStaticData replaces only rates above it.
constexpr double kHighestRate = 96000.0;

template <size_t N> void copyText(char (&field)[N], const char *text)
{
    std::strncpy(field, text, N - 1);
    // strncpy writes no terminator when the text fills the N - 1 bytes, so the last byte is set
    // here.
    field[N - 1] = '\0';
}

} // namespace

RunFailure failure(CaptureError error, const char *format, ...)
{
    RunFailure result;
    result.error = error;
    va_list values;
    va_start(values, format);
    // Cuts the text to the record's field, 255 characters and a terminator, so a long driver
    // message cannot overrun it.
    std::vsnprintf(result.text, sizeof result.text, format, values);
    va_end(values);
    return result;
}

void printLine(const char *format, ...)
{
    // A host may write its recording to standard output, so diagnostics never go there.
    char line[1024];
    va_list values;
    va_start(values, format);
    std::vsnprintf(line, sizeof line, format, values);
    va_end(values);
    std::fputs(line, stderr);
    std::fflush(stderr);
#ifdef _WIN32
    OutputDebugStringA(line);
#endif
}

void printIdentity(const ASIODriverInfo &identity)
{
    printLine("asioVersion:   %d\ndriverVersion: %d\nName:          %s\nErrorMessage:  %s\n",
              static_cast<int>(identity.asioVersion), static_cast<int>(identity.driverVersion), identity.name,
              identity.errorMessage);
}

void requestRate(IASIO *driver, double rate)
{
    // Zero, a negative rate and a value that is not a number all fail the comparison and become
    // 44100.
    const double asked = rate > 0.0 ? rate : kRequestedRate;
    // The result of setSampleRate is dropped: this is only a request, and readSampleRate tells
    // which rate the driver really runs at.
    if (driver != nullptr && driver->canSampleRate(asked) == ASE_OK)
        driver->setSampleRate(asked);
}

void requestRate(double rate)
{
    requestRate(currentDriver, rate);
}

void readOfferedFacts(DriverInfo *info)
{
    readOfferedFacts(currentDriver, info);
}

// Needs a driver that is not null and the input count that queryStaticData stored.
void readOfferedFacts(IASIO *driver, DriverInfo *info)
{
    info->acceptedRates = 0;
    for (int i = 0; i < kStandardRateCount; ++i) {
        // Bit i stands for kStandardRates[i], so a reader of acceptedRates must use the same
        // table. Asking does not change the driver's rate.
        if (driver->canSampleRate(kStandardRates[i]) == ASE_OK)
            info->acceptedRates |= standardRateBit(i);
    }
    // Both are zeroed together, because a driver that fails may have written just one of them.
    if (driver->getLatencies(&info->inputLatency, &info->outputLatency) != ASE_OK)
        info->inputLatency = info->outputLatency = 0;
    const int32_t inputs = info->numInputChannels < kMaxInputBuffers ? info->numInputChannels : kMaxInputBuffers;
    for (int32_t i = 0; i < inputs; ++i) {
        ASIOChannelInfo &channel = info->channelInfos[i];
        // Clears what an earlier driver or call left, so a failed query shows no stale name or
        // format. Here the entry's index is the driver's channel number, unlike after
        // createDriverBuffers.
        std::memset(&channel, 0, sizeof channel);
        channel.channel = i;
        channel.isInput = ASIOTrue;
        if (driver->getChannelInfo(&channel) != ASE_OK)
            channel.type = 0;
    }
}

ASIOError readSampleRate(IASIO *driver, DriverInfo *info)
{
    return driver != nullptr ? driver->getSampleRate(&info->sampleRate) : ASE_NotPresent;
}

ASIOError readSampleRate(DriverInfo *info)
{
    return readSampleRate(currentDriver, info);
}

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
    // Reached by -6, the second reading after the rate was forced to 44100.
    default:
        return "its sample rate could not be read after the change";
    }
}


void resetCaptureState(CaptureState *capture)
{
    capture->bufferFrames = 0;
    capture->sampleType = 0;
    capture->channelCount = 0;
    capture->sampleRate = 0;
    capture->frameDuration = 0;
    // free accepts null, and the pointer is cleared right after, so resetting twice is harmless.
    // The buffer must come from the malloc family, and no callback may still be using it.
    std::free(capture->pcmBuffer);
    capture->pcmBuffer = nullptr;
    capture->pcmBufferBytes = 0;
    capture->startTime = 0;
    capture->stopTime = 0;
}

// Works on the shared currentDriver, so a refusal here also makes the later calls without a driver
// argument answer ASE_NotPresent or its like.
int32_t initDriver(DriverInfo *info)
{
    const int32_t result = initDriver(currentDriver, info);
    // The list entry still holds a driver that refused; only the engine's handle is dropped.
    if (result != 0)
        currentDriver = nullptr;
    return result;
}

int32_t initDriver(IASIO *driver, DriverInfo *info)
{
    ASIODriverInfo &identity = info->identity;
    identity.driverVersion = 0;
    // Placeholders first, so a missing or refusing driver leaves a readable identity and not the
    // previous driver's.
    copyText(identity.name, "No ASIO Driver");
    if (driver == nullptr)
        return ASE_NotPresent;

    // ASIO's init answers with a boolean and not an error code, so any nonzero value is success.
    // The caller must have filled sysRef beforehand.
    if (driver->init(identity.sysRef) != ASIOFalse) {
        copyText(identity.errorMessage, "No ASIO Driver Error");
        driver->getDriverName(identity.name);
        identity.name[sizeof identity.name - 1] = '\0';
        identity.driverVersion = driver->getDriverVersion();
        return 0;
    }
    driver->getErrorMessage(identity.errorMessage);
    // The driver fills the field itself; ending it here keeps a message without a terminator from
    // being read past the field.
    identity.errorMessage[sizeof identity.errorMessage - 1] = '\0';
    return ASE_NotPresent;
}

int32_t queryStaticData(DriverInfo *info, double keptRate)
{
    return queryStaticData(currentDriver, info, keptRate);
}

// The steps run in a fixed order, and the first that fails decides the code, which settingsProblem
// turns into words. Fields read before the failure keep their new values. createDriverBuffers
// later relies on the channel counts and the preferred size stored here.
int32_t queryStaticData(IASIO *driver, DriverInfo *info, double keptRate)
{
    ASIOError result;
    if (driver != nullptr) {
        result = driver->getChannels(&info->numInputChannels, &info->numOutputChannels);
    } else {
        info->numInputChannels = 0;
        info->numOutputChannels = 0;
        result = ASE_NotPresent;
    }
    if (result != ASE_OK)
        return -1;
    printLine("ASIOGetChannels (inputs: %d, outputs: %d);\n", static_cast<int>(info->numInputChannels),
              static_cast<int>(info->numOutputChannels));

    if (driver != nullptr) {
        result = driver->getBufferSize(&info->minSize, &info->maxSize, &info->preferredSize,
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

    if (readSampleRate(driver, info) != ASE_OK)
        return -3;
    printLine("ASIOGetSampleRate (sampleRate: %f);\n", info->sampleRate);

    // A rate that is not a number fails both comparisons and is kept, and so is the rate that
    // was asked for.
    const bool asked = keptRate > 0.0 && info->sampleRate == keptRate;
    // With no kept rate, a driver at 192000 is moved to 44100, while one at exactly 96000 is left
    // alone. With keptRate 192000, the same driver stays at 192000.
    if (!asked && (info->sampleRate <= 0.0 || info->sampleRate > kHighestRate)) {
        if (driver == nullptr || driver->setSampleRate(kRequestedRate) != ASE_OK)
            return -5;
        // Read back and not assumed, so the record holds what the driver reports after the change.
        if (readSampleRate(driver, info) != ASE_OK)
            return -6;
        printLine("ASIOGetSampleRate (sampleRate: %f);\n", info->sampleRate);
    }

    // ASIO has no separate query for this: a driver that answers a trial call with ASE_OK supports
    // it.
    info->outputReadySupported = driver != nullptr && driver->outputReady() == ASE_OK;
    printLine("ASIOOutputReady(); - %s\n", info->outputReadySupported ? "Supported" : "Not supported");
    return 0;
}

ASIOError createDriverBuffers(ASIOCallbacks *callbacks, DriverInfo *info, int32_t firstInput, int32_t inputCount)
{
    return createDriverBuffers(currentDriver, callbacks, info, firstInput, inputCount);
}

ASIOError createDriverBuffers(IASIO *driver, ASIOCallbacks *callbacks, DriverInfo *info, int32_t firstInput,
                              int32_t inputCount)
{
    // The requested range of inputs, cut to what the driver has; a driver reporting a negative
    // count gets no buffers of that direction.
    const int32_t first = firstInput > 0 && firstInput < info->numInputChannels ? firstInput : 0;
    // With 8 inputs, firstInput 2 and inputCount 4, six are left from channel 2 and the count cuts
    // them to four, channels 2 to 5. An inputCount of 0 skips the cut and gives channels 2 to 7.
    int32_t inputs = info->numInputChannels - first;
    if (inputCount > 0 && inputCount < inputs)
        inputs = inputCount;
    inputs = inputs < kMaxInputBuffers ? inputs : kMaxInputBuffers;
    int32_t outputs = info->numOutputChannels < kMaxOutputBuffers ? info->numOutputChannels : kMaxOutputBuffers;
    // Only a positive count passes, so the loops below and later readers never see a negative
    // number of buffers.
    info->numInputBuffers = inputs > 0 ? inputs : 0;
    info->numOutputBuffers = outputs > 0 ? outputs : 0;

    // Inputs fill the array from 0 and outputs follow without a gap, so output 0 sits at index
    // numInputBuffers. Code that looks for an output's buffer has to add that offset.
    int32_t prepared = 0;
    for (int32_t i = 0; i < info->numInputBuffers; ++i)
        info->bufferInfos[prepared++] = ASIOBufferInfo{ASIOTrue, first + i, {nullptr, nullptr}};
    for (int32_t i = 0; i < info->numOutputBuffers; ++i)
        info->bufferInfos[prepared++] = ASIOBufferInfo{ASIOFalse, i, {nullptr, nullptr}};

    if (driver == nullptr)
        return ASE_NotPresent;
    // The driver writes both half-buffer addresses into bufferInfos, and in ASIO it keeps using
    // the callbacks, so that structure must live until the buffers are disposed.
    ASIOError result =
        driver->createBuffers(info->bufferInfos, prepared, info->preferredSize, callbacks);
    if (result != ASE_OK)
        return result;

    // channelInfos[i] describes bufferInfos[i], not the driver's channel i: with a first input of
    // 2, entry 0 holds channel 2. This replaces the numbering that readOfferedFacts used.
    for (int32_t i = 0; i < prepared; ++i) {
        ASIOChannelInfo &channel = info->channelInfos[i];
        channel.channel = info->bufferInfos[i].channelNum;
        channel.isInput = info->bufferInfos[i].isInput;
        if (driver != nullptr) {
            result = driver->getChannelInfo(&channel);
        } else {
            channel.channelGroup = -1;
            channel.type = 0;
            copyText(channel.name, "None");
            result = ASE_NotPresent;
        }
        if (result != ASE_OK)
            return result;
    }

    if (driver != nullptr) {
        // Asked again after the buffers exist, since a driver's latency can depend on the buffer
        // size it was given. Unlike in readOfferedFacts, a failure here fails the whole step.
        result = driver->getLatencies(&info->inputLatency, &info->outputLatency);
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

