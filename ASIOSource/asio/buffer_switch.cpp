// The buffer-switch path.
//
// Thread contract: everything here except beginCaptureRun, prepareBufferPlans and
// endCaptureRun runs on the ASIO driver's callback thread, once per hardware buffer, between
// the driver's start and the return of its stop. It reads activeDriverInfo and the buffer
// plans (both written on the graph's thread before the driver starts) and writes only
// currentCaptureState's fields, callbackMode, the once-per-run message flag, the sample
// position it expects next and the producer's side of the record's ring. It takes no lock
// and waits for nothing. With a ring in the record (the filter's case) each buffer is
// converted straight into a ring slot and queued for the pin's delivery thread: no heap call
// at all, and a full ring drops the buffer. Without a ring the buffer goes to the sink's
// PushFrame on this thread, as for other callers of that interface: the conversion buffer is
// allocated at the first buffer that reaches conversion and one frame copy per buffer, which
// the sink frees. A failed allocation drops that buffer and nothing else. It reports each
// buffer's timing to the run's TimingFeed (a few stores into its ring). What must happen
// elsewhere (the "Unsupported ASIO format" box, a restart the driver asks for) it only flags in
// an atomic for the run's monitor thread (capture_monitor.h), which also watches the count of
// buffer switches to notice a driver that has stopped calling back.
//
// Drivers do not always keep to their contract, so a buffer switch is only admitted while a
// run is open and while no other buffer switch is in progress: one that comes after the stop
// returned, from a second thread at the same time, from inside another callback, or with a
// half other than 0 or 1 does nothing. endCaptureRun closes the run and waits for a buffer
// switch in progress before anything it uses is freed, which also covers a driver whose stop
// returns while its callback still runs.
#include "ASIOSource/asio/buffer_switch.h"

#include "ASIOSource/asio/buffer_timing.h"
#include "ASIOSource/asio/conversion_plan.h"
#include "ASIOSource/asio/frame_ring.h"
#include "ASIOSource/asio/frame_sink.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

void *(*captureMalloc)(size_t bytes) = std::malloc;

namespace {

constexpr int32_t kBufferEntries = kMaxInputBuffers + kMaxOutputBuffers;

// The output halves that bufferSwitchTimeInfo clears, fixed when the run's buffers exist.
struct OutputSilence {
    void *halves[2];
    size_t bytes;
};
OutputSilence silencePlan[kMaxOutputBuffers];
int32_t silenceCount = 0;

// The two halves from which each input is gathered, fixed when the run's buffers exist. An
// input whose halves the driver did not hand out is read from silentInput instead, zeros
// wide enough for any sample type.
struct InputHalves {
    const void *halves[2];
};
InputHalves inputPlan[kMaxInputBuffers];
int32_t plannedInputs = 0;
void *silentInput = nullptr;
constexpr size_t kWidestSampleBytes = 8;

// Which converter runs for each input, fixed with the buffer plans.
ConversionPlan conversionPlan;
static_assert(kMaxPlannedChannels == kMaxInputBuffers, "the plan covers every input buffer");

// Whether buffer switches are admitted now, and whether one is in progress.
std::atomic<bool> runOpen{false};
std::atomic<bool> bufferSwitchBusy{false};
// Buffer switches admitted since the run began.
std::atomic<int64_t> admittedSwitches{0};

// Flags for the run's monitor thread. The message is flagged at the first buffer of a run
// that meets it; requests to restart fold into one until the monitor takes them.
bool unsupportedFormatShown = false;  // driver's thread only
std::atomic<bool> unsupportedFormatPending{false};
std::atomic<bool> restartPending{false};
// The rate the run started at, in whole Hz: sampleRateDidChange compares against it.
std::atomic<int32_t> runRateHz{0};

// Admits one buffer switch at a time, and none while no run is open. The busy flag is raised
// before the run is looked at, and endCaptureRun closes the run before it waits for the flag,
// so a buffer switch either sees the run closed or is waited for.
class AdmittedBufferSwitch {
public:
    explicit AdmittedBufferSwitch(int32_t index)
    {
        if (index != 0 && index != 1)
            return;
        if (bufferSwitchBusy.exchange(true))
            return;
        if (!runOpen.load()) {
            bufferSwitchBusy.store(false);
            return;
        }
        admittedSwitches.fetch_add(1, std::memory_order_relaxed);
        m_admitted = true;
    }
    ~AdmittedBufferSwitch()
    {
        if (m_admitted)
            bufferSwitchBusy.store(false);
    }
    AdmittedBufferSwitch(const AdmittedBufferSwitch &) = delete;
    AdmittedBufferSwitch &operator=(const AdmittedBufferSwitch &) = delete;
    bool admitted() const { return m_admitted; }

private:
    bool m_admitted = false;
};

// Closes the run and waits until no buffer switch is in progress.
void closeRun()
{
    runOpen.store(false);
    while (bufferSwitchBusy.load())
        std::this_thread::yield();
}

void forgetBufferPlans()
{
    silenceCount = 0;
    plannedInputs = 0;
    std::free(silentInput);
    silentInput = nullptr;
}

// "Unsupported ASIO format" is raised at the first buffer of a run that meets it; the run's
// monitor shows it, since a modal box would hold the driver's thread until it was dismissed.
void reportUnsupportedFormat()
{
    if (unsupportedFormatShown)
        return;
    unsupportedFormatShown = true;
    unsupportedFormatPending.store(true);
}

// Where the driver's next buffer should start, from the sample position of the last one; -1
// until a run's first position. A later position beyond it means the driver lost buffers.
int64_t nextSamplePosition = -1;
constexpr uint32_t kSamplePositionValid = 0x2;

// Counts the buffers that the driver's sample positions skipped, for the ring's statistics.
// The positions are only counted, they do not change the stream's times.
void noteSamplePosition(CaptureState *capture, const ASIOTime *params)
{
    if (params == nullptr || (params->timeInfo.flags & kSamplePositionValid) == 0 || capture->ring == nullptr ||
        capture->bufferFrames <= 0)
        return;
    const ASIOSamples &words = params->timeInfo.samplePosition;
    const int64_t position = static_cast<int64_t>((uint64_t{words.hi} << 32) | words.lo);
    int64_t lost = 0;
    if (nextSamplePosition >= 0 && position > nextSamplePosition)
        lost = (position - nextSamplePosition) / capture->bufferFrames;
    capture->ring->countDriverLost(lost);
    nextSamplePosition = position + capture->bufferFrames;
}

// The record's integer rate: the rate truncated toward zero, or 0 when the driver's rate
// has no int32 value (not a number, infinite, out of range), which stops delivery.
int32_t truncatedRate(double rate)
{
    if (!(rate > -2147483649.0 && rate < 2147483648.0))
        return 0;
    return static_cast<int32_t>(rate);
}

// Copies the run's stream format into the current record; null when there is no record.
CaptureState *refreshRecord()
{
    CaptureState *capture = currentCaptureState;
    if (capture == nullptr)
        return nullptr;
    int32_t inputs = activeDriverInfo.numInputBuffers;
    capture->channelCount = inputs < 0 ? 0 : (inputs > kMaxInputBuffers ? kMaxInputBuffers : inputs);
    capture->sampleRate = truncatedRate(activeDriverInfo.sampleRate);
    capture->sampleType = activeDriverInfo.channelInfos[0].type;
    capture->bufferFrames = activeDriverInfo.preferredSize;
    return capture;
}

void silenceOutputs(int32_t index)
{
    for (int32_t i = 0; i < silenceCount; ++i) {
        if (void *half = silencePlan[i].halves[index])
            std::memset(half, 0, silencePlan[i].bytes);
    }
}

// Allocates the run's PCM buffer on first use; false when it cannot be had, so this buffer
// is dropped and the next one tries again.
bool ensurePcmBuffer(CaptureState *capture)
{
    if (capture->pcmBuffer != nullptr)
        return true;
    int64_t bytes = int64_t{capture->bufferFrames} * capture->channelCount * outputSampleBytes(conversionPlan.output);
    if (bytes < 0 || bytes > INT32_MAX)
        return false;
    // One byte at least, so that a run without inputs still has a buffer to point at.
    void *buffer = captureMalloc(bytes > 0 ? static_cast<size_t>(bytes) : 1);
    if (buffer == nullptr)
        return false;
    capture->pcmBuffer = static_cast<uint8_t *>(buffer);
    capture->pcmBufferBytes = static_cast<int32_t>(bytes);
    return true;
}

} // namespace

// Single precision throughout, as the stream's timestamps have always been computed.
int64_t frameDurationFor(int32_t bufferFrames, int32_t sampleRate)
{
    float seconds = static_cast<float>(bufferFrames) / static_cast<float>(sampleRate);
    return static_cast<int64_t>(seconds * 10000000.0f);
}

bool sampleTypeIsUnsupported(int32_t sampleType)
{
    return !isConvertibleSampleType(sampleType);
}

int32_t outputSampleWidth(int32_t sampleType)
{
    const SampleTypeInfo *type = findSampleType(sampleType);
    return type != nullptr ? type->bytes : 0;
}

void beginCaptureRun()
{
    closeRun();
    callbackMode = 0;
    unsupportedFormatShown = false;
    unsupportedFormatPending.store(false);
    restartPending.store(false);
    admittedSwitches.store(0);
    nextSamplePosition = -1;
    runOpen.store(true);
}

void resumeCaptureRun()
{
    closeRun();
    callbackMode = 0;
    runOpen.store(true);
}

void setRunRate(double rate)
{
    runRateHz.store(truncatedRate(rate));
}

int64_t bufferSwitchCount()
{
    return admittedSwitches.load(std::memory_order_relaxed);
}

bool bufferSwitchInProgress()
{
    return bufferSwitchBusy.load();
}

bool takeUnsupportedFormatNotice()
{
    return unsupportedFormatPending.exchange(false);
}

bool restartRequested()
{
    return restartPending.load();
}

void clearRestartRequest()
{
    restartPending.store(false);
}

void prepareBufferPlans(const DriverInfo &info, OutputSampleFormat output)
{
    forgetBufferPlans();
    int32_t entries = info.numInputBuffers + info.numOutputBuffers;
    if (entries > kBufferEntries)
        entries = kBufferEntries;

    // Each input by its own type; the first entry's type stands for the stream's even when
    // there is no input. An input without an entry of its own is silent.
    int32_t inputTypes[kMaxInputBuffers];
    for (int32_t &type : inputTypes)
        type = -1;
    inputTypes[0] = info.channelInfos[0].type;

    bool needsSilence = false;
    for (int32_t i = 0; i < entries; ++i) {
        const ASIOBufferInfo &entry = info.bufferInfos[i];
        if (entry.isInput == ASIOTrue) {
            if (plannedInputs == kMaxInputBuffers)
                continue;
            inputTypes[plannedInputs] = info.channelInfos[i].type;
            InputHalves &input = inputPlan[plannedInputs++];
            bool readable = entry.buffers[0] != nullptr && entry.buffers[1] != nullptr;
            input.halves[0] = readable ? entry.buffers[0] : nullptr;
            input.halves[1] = readable ? entry.buffers[1] : nullptr;
            needsSilence = needsSilence || !readable;
            continue;
        }
        if (entry.isInput != ASIOFalse || silenceCount == kMaxOutputBuffers)
            continue;
        int64_t bytes = int64_t{info.preferredSize} * outputSampleWidth(info.channelInfos[i].type);
        if (bytes <= 0)
            continue;
        OutputSilence &output = silencePlan[silenceCount++];
        output.halves[0] = entry.buffers[0];
        output.halves[1] = entry.buffers[1];
        output.bytes = static_cast<size_t>(bytes);
    }

    // Also for inputs that the driver reported but left without an entry of their own.
    int32_t reported = info.numInputBuffers < kMaxInputBuffers ? info.numInputBuffers : kMaxInputBuffers;
    needsSilence = needsSilence || plannedInputs < reported;
    if (needsSilence && info.preferredSize > 0)
        silentInput = std::calloc(static_cast<size_t>(info.preferredSize), kWidestSampleBytes);
    prepareConversionPlan(inputTypes, reported < 0 ? 0 : reported, output, &conversionPlan);
    beginBufferTiming(info);
}

void endCaptureRun()
{
    closeRun();
    forgetBufferPlans();
    endBufferTiming();
}

AudioFrame *makeAudioFrame(AudioFrame *frame, const void *source, int32_t byteCount, int64_t startTime,
                           int64_t stopTime)
{
    frame->byteCount = byteCount;
    frame->startTime = startTime;
    frame->stopTime = stopTime;
    frame->firstFrame = 0;
    frame->timingEpoch = 0;
    frame->frameCount = 0;
    frame->data = static_cast<uint8_t *>(captureMalloc(byteCount > 0 ? static_cast<size_t>(byteCount) : 1));
    if (frame->data != nullptr && byteCount > 0)
        std::memcpy(frame->data, source, static_cast<size_t>(byteCount));
    return frame;
}

void processBuffer(int32_t index)
{
    CaptureState *capture = currentCaptureState;
    if (capture == nullptr || (index != 0 && index != 1))
        return;

    // The input entries come first, so slot c receives input channel c's ready half. A
    // buffer with an input that has nothing to be read from is dropped.
    for (int32_t c = 0; c < capture->channelCount; ++c) {
        const void *half = c < plannedInputs ? inputPlan[c].halves[index] : nullptr;
        if (half == nullptr)
            half = silentInput;
        if (half == nullptr)
            return;
        capture->channelBuffers[c] = half;
    }

    if (capture->sink == nullptr)
        return;
    // Without a usable rate no buffer has a duration: nothing is stamped or delivered.
    if (capture->sampleRate <= 0)
        return;

    if (capture->stopTime != 0) {
        capture->startTime += capture->frameDuration;
        capture->stopTime += capture->frameDuration;
    } else if (capture->startTime == 0 && capture->frameDuration == 0) {
        // The first buffer after a reset only fixes the duration.
        capture->frameDuration = frameDurationFor(capture->bufferFrames, capture->sampleRate);
        return;
    } else {
        capture->stopTime = capture->frameDuration;
    }

    // Without a ring the run's PCM buffer is allocated here, before the dispatch, as it always
    // was; a ring needs no buffer of its own.
    FrameRing *ring = capture->ring;
    if (ring == nullptr && !ensurePcmBuffer(capture))
        return;

    // The plan was made for the buffers' channel count; a record that says otherwise has no
    // buffer of the right size.
    if (conversionPlan.channelCount != capture->channelCount)
        return;
    if (conversionPlan.unsupported) {
        reportUnsupportedFormat();
        return;
    }

    if (ring == nullptr) {
        runConversionPlan(conversionPlan, capture->channelBuffers, capture->pcmBuffer, capture->bufferFrames);
        AudioFrame frame;
        makeAudioFrame(&frame, capture->pcmBuffer, capture->pcmBufferBytes, capture->startTime, capture->stopTime);
        frame.firstFrame = bufferTimingPosition();
        frame.timingEpoch = bufferTimingEpoch();
        frame.frameCount = capture->bufferFrames;
        if (frame.data == nullptr)
            return;
        capture->sink->PushFrame(&frame);
        return;
    }
    // Straight into a slot of the subscriber's ring. A full ring drops this buffer; its times
    // are already taken, so the gap shows.
    const int64_t bytes =
        int64_t{capture->bufferFrames} * capture->channelCount * outputSampleBytes(conversionPlan.output);
    if (bytes < 0 || bytes > INT32_MAX)
        return;
    FrameRing::Slot *slot = ring->claim(static_cast<int32_t>(bytes));
    if (slot == nullptr)
        return;
    AudioFrame &frame = slot->frame;
    runConversionPlan(conversionPlan, capture->channelBuffers, frame.data, capture->bufferFrames);
    frame.byteCount = static_cast<int32_t>(bytes);
    frame.startTime = capture->startTime;
    frame.stopTime = capture->stopTime;
    frame.firstFrame = bufferTimingPosition();
    frame.timingEpoch = bufferTimingEpoch();
    frame.frameCount = capture->bufferFrames;
    ring->publish(slot);
}

void bufferSwitch(int32_t index, ASIOBool)
{
    AdmittedBufferSwitch admission(index);
    if (!admission.admitted())
        return;
    if (callbackMode == 1)
        return;
    if (callbackMode == 0)
        callbackMode = 2;
    if (refreshRecord() == nullptr)
        return;
    noteBufferTiming(nullptr);
    processBuffer(index);
}

ASIOTime *bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool)
{
    AdmittedBufferSwitch admission(index);
    if (!admission.admitted())
        return nullptr;
    if (callbackMode == 2)
        return nullptr;
    if (callbackMode == 0)
        callbackMode = 1;
    CaptureState *capture = refreshRecord();
    if (capture == nullptr)
        return nullptr;
    noteBufferTiming(params);
    noteSamplePosition(capture, params);
    silenceOutputs(index);
    processBuffer(index);
    if (activeDriverInfo.outputReadySupported && currentDriver != nullptr)
        currentDriver->outputReady();
    return nullptr;
}

void sampleRateDidChange(ASIOSampleRate rate)
{
    // Any thread of the driver's. A rate other than the run's is put right by a restart, which
    // asks the driver for the run's rate again.
    if (truncatedRate(rate) != runRateHz.load())
        restartPending.store(true);
}

int32_t asioMessage(int32_t selector, int32_t value, void *, double *)
{
    switch (selector) {
    case kAsioSelectorSupported:
        switch (value) {
        case kAsioEngineVersion:
        case kAsioResetRequest:
        case kAsioResyncRequest:
        case kAsioLatenciesChanged:
        case kAsioSupportsTimeInfo:
        case kAsioSupportsTimeCode:
        case kAsioSupportsInputMonitor:
            return 1;
        default:
            return 0;
        }
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest:
    case kAsioResyncRequest:
        // Any thread of the driver's; the run's monitor thread restarts the driver.
        restartPending.store(true);
        return 1;
    case kAsioLatenciesChanged:
    case kAsioSupportsTimeInfo:
        return 1;
    default:
        return 0;
    }
}
