// The buffer-switch path: the driver's thread's contract is at the top of buffer_switch.h.
#include "ASIOSource/realtime/buffer_switch.h"

#include "ASIOSource/realtime/buffer_allocation.h"
#include "ASIOSource/realtime/buffer_timing.h"
#include "ASIOSource/conversion/conversion_plan.h"
#include "ASIOSource/asio/capture_ring.h"
#include "ASIOSource/asio/buffer_sink.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>


namespace {

constexpr int32_t kBufferEntries = kMaxInputBuffers + kMaxOutputBuffers;
constexpr size_t kWidestSampleBytes = 8;
static_assert(kMaxPlannedChannels == kMaxCapturedInputs, "a plan covers every input a record captures");

// Admits one buffer switch at a time, and none while no run is open. The busy flag is raised
// before the run is looked at, and endCaptureRun closes the run before it waits for the flag,
// so a buffer switch either sees the run closed or is waited for.
class AdmittedBufferSwitch {
public:
    AdmittedBufferSwitch(SwitchState &path, int32_t index) : m_path(path)
    {
        if (index != 0 && index != 1)
            return;
        if (m_path.busy.exchange(true))
            return;
        if (!m_path.runOpen.load()) {
            m_path.busy.store(false);
            return;
        }
        m_admitted = true;
    }
    ~AdmittedBufferSwitch()
    {
        if (m_owned)
            m_path.owning.store(false);
        if (m_admitted)
            m_path.busy.store(false);
    }
    AdmittedBufferSwitch(const AdmittedBufferSwitch &) = delete;
    AdmittedBufferSwitch &operator=(const AdmittedBufferSwitch &) = delete;
    bool admitted() const { return m_admitted; }
    // The buffer belongs to the callback family that owns the run: only such buffers count as
    // the driver's progress for the silent-driver watchdog.
    void own()
    {
        m_path.owning.store(true);
        m_path.admitted.fetch_add(1, std::memory_order_relaxed);
        m_owned = true;
    }

private:
    SwitchState &m_path;
    bool m_admitted = false;
    bool m_owned = false;
};

void closeRun(SwitchState &path)
{
    path.runOpen.store(false);
    while (path.busy.load())
        std::this_thread::yield();
}

void forgetBufferPlans(SwitchState &path)
{
    path.silenceCount = 0;
    path.plannedInputs = 0;
    std::free(path.silentInput);
    path.silentInput = nullptr;
}

// "Unsupported ASIO format" is raised at the first buffer of a run that meets it; the
// session's monitor shows it, since a modal box would hold the driver's thread until it was
// dismissed.
void reportUnsupportedFormat(SwitchState &path)
{
    if (path.unsupportedFormatShown)
        return;
    path.unsupportedFormatShown = true;
    path.unsupportedFormatPending.store(true);
}

// The buffers that the driver's sample positions skipped since the last buffer, for the
// rings' statistics (with those its system time shows it lost uncounted, BufferTiming); -1
// when this buffer carries no position. A loss is counted and marks the buffer published
// next a discontinuity; it does not change the stream's times.
int64_t skippedBuffers(SwitchState &path, const ASIOTime *params, int32_t bufferFrames)
{
    if (params == nullptr || (params->timeInfo.flags & kSamplePositionValid) == 0 || bufferFrames <= 0)
        return -1;
    const int64_t position = asioSamplesValue(params->timeInfo.samplePosition);
    int64_t lost = 0;
    if (path.nextSamplePosition >= 0 && position > path.nextSamplePosition)
        lost = (position - path.nextSamplePosition) / bufferFrames;
    path.nextSamplePosition = position + bufferFrames;
    return lost;
}

// The record's integer rate: the rate truncated toward zero, or 0 when the driver's rate
// has no int32 value (not a number, infinite, out of range), which stops delivery.
int32_t truncatedRate(double rate)
{
    if (!(rate > -2147483649.0 && rate < 2147483648.0))
        return 0;
    return static_cast<int32_t>(rate);
}

// Copies the session's stream format into a subscriber's record, for the subscriber's range.
void refreshRecord(const SessionStream &stream, const SubscriberPlan &plan, CaptureState *capture)
{
    const DriverInfo &info = stream.info;
    int32_t inputs = info.numInputBuffers < kMaxInputBuffers ? info.numInputBuffers : kMaxInputBuffers;
    inputs -= plan.firstBuffer;
    if (inputs > plan.conversion.channelCount)
        inputs = plan.conversion.channelCount;
    capture->channelCount = inputs < 0 ? 0 : inputs;
    capture->sampleRate = truncatedRate(info.sampleRate);
    const int32_t first = plan.firstBuffer >= 0 && plan.firstBuffer < kMaxInputBuffers ? plan.firstBuffer : 0;
    capture->sampleType = info.channelInfos[first].type;
    capture->bufferFrames = info.preferredSize;
}

void silenceOutputs(const SwitchState &path, int32_t index)
{
    for (int32_t i = 0; i < path.silenceCount; ++i) {
        if (void *half = path.silence[i].halves[index])
            std::memset(half, 0, path.silence[i].bytes);
    }
}

// The bytes of one buffer of the record in `output`; -1 when they do not fit an int32_t.
int64_t bufferBytes(const CaptureState *capture, OutputSampleFormat output)
{
    const int64_t bytes = int64_t{capture->bufferFrames} * capture->channelCount * outputSampleBytes(output);
    return bytes < 0 || bytes > INT32_MAX ? -1 : bytes;
}

// Where the buffer starts in the session's count of frames, for the graph-clock stamps.
void placeBuffer(AudioFrame &buffer, const SessionStream &stream, const CaptureState *capture)
{
    buffer.firstFrame = stream.timing.position();
    buffer.timingEpoch = stream.timing.epoch();
    buffer.frameCount = capture->bufferFrames;
}

// Allocates the record's PCM buffer on first use; false when it cannot be had, so this buffer
// is dropped and the next one tries again.
bool ensurePcmBuffer(CaptureState *capture, OutputSampleFormat output)
{
    if (capture->pcmBuffer != nullptr)
        return true;
    int64_t bytes = bufferBytes(capture, output);
    if (bytes < 0)
        return false;
    // One byte at least, so that a run without inputs still has a buffer to point at.
    void *buffer = allocateBufferMemory(bytes > 0 ? static_cast<size_t>(bytes) : 1);
    if (buffer == nullptr)
        return false;
    capture->pcmBuffer = static_cast<uint8_t *>(buffer);
    capture->pcmBufferBytes = static_cast<int32_t>(bytes);
    return true;
}

// One subscriber's share of a buffer: gather its inputs' ready halves, advance its times,
// convert into its ring (or push a buffer to its sink).
void processSubscriber(SessionStream &stream, const SubscriberPlan &plan, CaptureState *capture, int32_t index)
{
    SwitchState &path = stream.path;
    // The input entries come first, so the record's channel c is the session's input
    // firstBuffer + c. A buffer with an input that has nothing to be read from is dropped.
    for (int32_t c = 0; c < capture->channelCount; ++c) {
        const int32_t input = plan.firstBuffer + c;
        const void *half = input < path.plannedInputs ? path.inputs[input].halves[index] : nullptr;
        if (half == nullptr)
            half = path.silentInput;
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

    const ConversionPlan &conversion = plan.conversion;
    // Without a ring the record's PCM buffer is allocated here, before the dispatch; a ring
    // needs no buffer of its own.
    CaptureRing *ring = capture->ring;
    if (ring == nullptr && !ensurePcmBuffer(capture, conversion.output))
        return;

    // The plan was made for the record's channel count; a record that says otherwise has no
    // buffer of the right size.
    if (conversion.channelCount != capture->channelCount)
        return;
    if (conversion.unsupported) {
        reportUnsupportedFormat(path);
        return;
    }

    if (ring == nullptr) {
        runConversionPlan(conversion, capture->channelBuffers, capture->pcmBuffer, capture->bufferFrames);
        AudioFrame buffer;
        makeAudioFrame(&buffer, capture->pcmBuffer, capture->pcmBufferBytes, capture->startTime, capture->stopTime);
        placeBuffer(buffer, stream, capture);
        if (buffer.data == nullptr)
            return;
        capture->sink->PushFrame(&buffer);
        return;
    }
    // Straight into a slot of the subscriber's ring. A full ring drops this buffer; its times
    // are already taken, so the gap shows.
    const int64_t bytes = bufferBytes(capture, conversion.output);
    if (bytes < 0)
        return;
    RingSlot *slot = ring->claim(static_cast<int32_t>(bytes));
    if (slot == nullptr)
        return;
    AudioFrame &buffer = slot->buffer;
    runConversionPlan(conversion, capture->channelBuffers, buffer.data, capture->bufferFrames);
    buffer.byteCount = static_cast<int32_t>(bytes);
    buffer.startTime = capture->startTime;
    buffer.stopTime = capture->stopTime;
    placeBuffer(buffer, stream, capture);
    ring->publish(slot);
}

// The places the driver's thread looks at: the first one always (tests fill it by hand).
int32_t placesInUse(const SessionStream &stream)
{
    const int32_t used = stream.placesUsed.load(std::memory_order_acquire);
    return used < 1 ? 1 : used < kMaxSubscribers ? used : kMaxSubscribers;
}

// Whether the session has a subscriber at all; a buffer switch without one does nothing.
bool hasSubscriber(const SessionStream &stream)
{
    const int32_t used = placesInUse(stream);
    for (int32_t place = 0; place < used; ++place) {
        if (stream.subscribers[place].load(std::memory_order_acquire) != nullptr)
            return true;
    }
    return false;
}

// The subscribers' shares of one buffer; `skipped` buffers the driver's positions jumped over
// (-1: this buffer carries no position).
void processSubscribers(SessionStream &stream, int32_t index, int64_t skipped)
{
    const int32_t used = placesInUse(stream);
    for (int32_t place = 0; place < used; ++place) {
        CaptureState *capture = stream.subscribers[place].load(std::memory_order_acquire);
        if (capture == nullptr)
            continue;
        const SubscriberPlan &plan = stream.plans[place];
        refreshRecord(stream, plan, capture);
        if (capture->ring != nullptr) {
            if (skipped >= 0 && capture->bufferFrames > 0)
                capture->ring->countDriverLost(skipped);
            capture->ring->timingSource(stream.timing.timedByRecords());
            if (stream.timing.pairPushed())
                capture->ring->timingPair(stream.timing.position(), stream.timing.pairTime());
        }
        processSubscriber(stream, plan, capture, index);
    }
}

} // namespace

// Single precision throughout: the stream's time stamps are computed so.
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

void beginCaptureRun(SessionStream &stream)
{
    SwitchState &path = stream.path;
    closeRun(path);
    path.callbackMode = 0;
    path.unsupportedFormatShown = false;
    path.unsupportedFormatPending.store(false);
    path.restartPending.store(false);
    path.admitted.store(0);
    path.nextSamplePosition = -1;
    path.runOpen.store(true);
}

void resumeCaptureRun(SessionStream &stream)
{
    closeRun(stream.path);
    stream.path.callbackMode = 0;
    stream.path.runOpen.store(true);
}

void setRunRate(SessionStream &stream, double rate)
{
    stream.path.runRateHz.store(truncatedRate(rate));
}

int64_t bufferSwitchCount(SessionStream &stream)
{
    return stream.path.admitted.load(std::memory_order_relaxed);
}

bool bufferSwitchInProgress(SessionStream &stream)
{
    return stream.path.owning.load();
}

bool takeUnsupportedFormatNotice(SessionStream &stream)
{
    return stream.path.unsupportedFormatPending.exchange(false);
}

bool restartRequested(SessionStream &stream)
{
    return stream.path.restartPending.load();
}

void clearRestartRequest(SessionStream &stream)
{
    stream.path.restartPending.store(false);
}

void waitForBufferSwitch(SessionStream &stream)
{
    while (stream.path.busy.load())
        std::this_thread::yield();
}

void prepareSessionBuffers(SessionStream &stream, const DriverInfo &info)
{
    SwitchState &path = stream.path;
    forgetBufferPlans(path);
    int32_t entries = info.numInputBuffers + info.numOutputBuffers;
    if (entries > kBufferEntries)
        entries = kBufferEntries;

    bool needsSilence = false;
    for (int32_t i = 0; i < entries; ++i) {
        const ASIOBufferInfo &entry = info.bufferInfos[i];
        if (entry.isInput == ASIOTrue) {
            if (path.plannedInputs == kMaxInputBuffers)
                continue;
            SwitchState::InputHalves &input = path.inputs[path.plannedInputs++];
            bool readable = entry.buffers[0] != nullptr && entry.buffers[1] != nullptr;
            input.halves[0] = readable ? entry.buffers[0] : nullptr;
            input.halves[1] = readable ? entry.buffers[1] : nullptr;
            needsSilence = needsSilence || !readable;
            continue;
        }
        if (entry.isInput != ASIOFalse || path.silenceCount == kMaxOutputBuffers)
            continue;
        int64_t bytes = int64_t{info.preferredSize} * outputSampleWidth(info.channelInfos[i].type);
        if (bytes <= 0)
            continue;
        SwitchState::OutputSilence &output = path.silence[path.silenceCount++];
        output.halves[0] = entry.buffers[0];
        output.halves[1] = entry.buffers[1];
        output.bytes = static_cast<size_t>(bytes);
    }

    // Also for inputs that the driver reported but left without an entry of their own.
    int32_t reported = info.numInputBuffers < kMaxInputBuffers ? info.numInputBuffers : kMaxInputBuffers;
    needsSilence = needsSilence || path.plannedInputs < reported;
    if (needsSilence && info.preferredSize > 0)
        path.silentInput = std::calloc(static_cast<size_t>(info.preferredSize), kWidestSampleBytes);
    stream.timing.begin(info);
}

void planSubscriber(SessionStream &stream, int32_t place, int32_t firstBuffer, int32_t count,
                    OutputSampleFormat output)
{
    const DriverInfo &info = stream.info;
    SubscriberPlan &plan = stream.plans[place];
    plan.firstBuffer = firstBuffer;
    // Each input by its own type, by the input entries' order; the first entry's type stands
    // for the stream's even when there is no input. An input without an entry of its own is
    // silent.
    if (count > kMaxCapturedInputs)
        count = kMaxCapturedInputs;
    int32_t inputTypes[kMaxCapturedInputs];
    for (int32_t &type : inputTypes)
        type = -1;
    int32_t inputEntry = 0;
    const int32_t entries = info.numInputBuffers + info.numOutputBuffers < kBufferEntries
                                ? info.numInputBuffers + info.numOutputBuffers
                                : kBufferEntries;
    for (int32_t i = 0; i < entries && inputEntry < firstBuffer + count; ++i) {
        if (info.bufferInfos[i].isInput != ASIOTrue)
            continue;
        if (inputEntry >= firstBuffer && inputEntry - firstBuffer < kMaxCapturedInputs)
            inputTypes[inputEntry - firstBuffer] = info.channelInfos[i].type;
        ++inputEntry;
    }
    if (count <= 0 || inputTypes[0] == -1)
        inputTypes[0] = info.channelInfos[firstBuffer > 0 && firstBuffer < kMaxInputBuffers ? firstBuffer : 0].type;
    prepareConversionPlan(inputTypes, count < 0 ? 0 : count, output, &plan.conversion);
}

void endCaptureRun(SessionStream &stream)
{
    closeRun(stream.path);
    forgetBufferPlans(stream.path);
    stream.timing.end();
}

AudioFrame *makeAudioFrame(AudioFrame *buffer, const void *source, int32_t byteCount, int64_t startTime,
                           int64_t stopTime)
{
    buffer->byteCount = byteCount;
    buffer->startTime = startTime;
    buffer->stopTime = stopTime;
    buffer->firstFrame = 0;
    buffer->timingEpoch = 0;
    buffer->frameCount = 0;
    buffer->data = static_cast<uint8_t *>(allocateBufferMemory(byteCount > 0 ? static_cast<size_t>(byteCount) : 1));
    if (buffer->data != nullptr && byteCount > 0)
        std::memcpy(buffer->data, source, static_cast<size_t>(byteCount));
    return buffer;
}

void processBuffer(SessionStream &stream, int32_t index)
{
    if (index != 0 && index != 1)
        return;
    processSubscribers(stream, index, -1);
}

void sessionBufferSwitch(SessionStream &stream, int32_t index)
{
    SwitchState &path = stream.path;
    AdmittedBufferSwitch admission(path, index);
    if (!admission.admitted())
        return;
    if (path.callbackMode == 1)
        return;
    if (path.callbackMode == 0)
        path.callbackMode = 2;
    admission.own();
    if (!hasSubscriber(stream))
        return;
    stream.timing.note(nullptr);
    processSubscribers(stream, index, -1);
}

ASIOTime *sessionBufferSwitchTimeInfo(SessionStream &stream, ASIOTime *params, int32_t index)
{
    SwitchState &path = stream.path;
    AdmittedBufferSwitch admission(path, index);
    if (!admission.admitted())
        return nullptr;
    if (path.callbackMode == 2)
        return nullptr;
    if (path.callbackMode == 0)
        path.callbackMode = 1;
    admission.own();
    if (!hasSubscriber(stream))
        return nullptr;
    stream.timing.note(params);
    int64_t skipped = skippedBuffers(path, params, stream.info.preferredSize);
    if (skipped >= 0)
        skipped += stream.timing.uncountedLoss();
    silenceOutputs(path, index);
    processSubscribers(stream, index, skipped);
    if (stream.info.outputReadySupported && stream.driver != nullptr)
        stream.driver->outputReady();
    return nullptr;
}

void sessionSampleRateDidChange(SessionStream &stream, ASIOSampleRate rate)
{
    // Any thread of the driver's. A rate other than the run's is put right by a restart, which
    // asks the driver for the run's rate again.
    if (truncatedRate(rate) != stream.path.runRateHz.load())
        stream.path.restartPending.store(true);
}

int32_t sessionAsioMessage(SessionStream &stream, int32_t selector, int32_t value)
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
        // Any thread of the driver's; the session's monitor thread restarts the driver.
        stream.path.restartPending.store(true);
        return 1;
    case kAsioLatenciesChanged:
    case kAsioSupportsTimeInfo:
        return 1;
    default:
        return 0;
    }
}
