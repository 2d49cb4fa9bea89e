// The buffer-switch path.
//
// Thread contract: everything here except beginCaptureRun, prepareSessionBuffers,
// planSubscriber, endCaptureRun and waitForBufferSwitch runs on an ASIO driver's callback
// thread, once per hardware buffer, between the driver's start and the return of its stop.
// Each driver session (driver_session.h) has its own state and its own callbacks. The path
// reads the session's facts and plans (written on a host or graph thread before the driver
// starts, or before a subscriber's place is filled) and writes only the subscribers'
// stream fields, the session's switch state and the producer's side of each subscriber's
// ring. It takes no lock and waits for nothing. Each buffer is converted from the driver's
// halves straight into a slot of each subscriber's ring, by that subscriber's plan (its range
// of inputs, its output format), and queued for the subscriber's delivery thread: no heap
// call, no copy in between, and a subscriber whose ring is full drops its own buffer only.
// A subscriber without a ring gets the buffer through the sink's PushFrame on this thread,
// as for other callers of that interface: the conversion buffer is allocated at the first
// buffer that reaches conversion and one frame copy per buffer, which the sink frees. A
// failed allocation drops that buffer and nothing else. It reports each buffer's timing to
// the session's TimingFeed (a few stores into its ring). What must happen elsewhere (the
// "Unsupported ASIO format" box, a restart the driver asks for) it only flags in an atomic
// for the session's monitor thread (capture_monitor.h), which also watches the count of
// buffer switches to notice a driver that has stopped calling back.
//
// Drivers do not always keep to their contract, so a buffer switch is only admitted while a
// run is open and while no other buffer switch of the session is in progress: one that comes
// after the stop returned, from a second thread at the same time, from inside another
// callback, or with a half other than 0 or 1 does nothing. endCaptureRun closes the run and
// waits for a buffer switch in progress before anything it uses is freed, which also covers a
// driver whose stop returns while its callback still runs; a leaving subscriber empties its
// place and waits the same way.
#include "ASIOSource/realtime/buffer_switch.h"

#include "ASIOSource/realtime/buffer_timing.h"
#include "ASIOSource/conversion/conversion_plan.h"
#include "ASIOSource/session/driver_session.h"
#include "ASIOSource/asio/frame_ring.h"
#include "ASIOSource/asio/frame_sink.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

void *(*captureMalloc)(size_t bytes) = std::malloc;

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

constexpr uint32_t kSamplePositionValid = 0x2;

// The buffers that the driver's sample positions skipped since the last buffer, for the
// rings' statistics (with those its system time shows it lost uncounted, BufferTiming); -1
// when this buffer carries no position. A loss is counted and marks the buffer published
// next a discontinuity; it does not change the stream's times.
int64_t skippedBuffers(SwitchState &path, const ASIOTime *params, int32_t bufferFrames)
{
    if (params == nullptr || (params->timeInfo.flags & kSamplePositionValid) == 0 || bufferFrames <= 0)
        return -1;
    const ASIOSamples &words = params->timeInfo.samplePosition;
    const int64_t position = static_cast<int64_t>((uint64_t{words.hi} << 32) | words.lo);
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
void refreshRecord(const DriverSession &session, const SubscriberPlan &plan, CaptureState *capture)
{
    const DriverInfo &info = session.info;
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
void placeFrame(AudioFrame &frame, const DriverSession &session, const CaptureState *capture)
{
    frame.firstFrame = session.timing.position();
    frame.timingEpoch = session.timing.epoch();
    frame.frameCount = capture->bufferFrames;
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
    void *buffer = captureMalloc(bytes > 0 ? static_cast<size_t>(bytes) : 1);
    if (buffer == nullptr)
        return false;
    capture->pcmBuffer = static_cast<uint8_t *>(buffer);
    capture->pcmBufferBytes = static_cast<int32_t>(bytes);
    return true;
}

// One subscriber's share of a buffer: gather its inputs' ready halves, advance its times,
// convert into its ring (or push a frame to its sink).
void processSubscriber(DriverSession &session, const SubscriberPlan &plan, CaptureState *capture, int32_t index)
{
    SwitchState &path = session.path;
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
    // Without a ring the record's PCM buffer is allocated here, before the dispatch, as it
    // always was; a ring needs no buffer of its own.
    FrameRing *ring = capture->ring;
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
        AudioFrame frame;
        makeAudioFrame(&frame, capture->pcmBuffer, capture->pcmBufferBytes, capture->startTime, capture->stopTime);
        placeFrame(frame, session, capture);
        if (frame.data == nullptr)
            return;
        capture->sink->PushFrame(&frame);
        return;
    }
    // Straight into a slot of the subscriber's ring. A full ring drops this buffer; its times
    // are already taken, so the gap shows.
    const int64_t bytes = bufferBytes(capture, conversion.output);
    if (bytes < 0)
        return;
    FrameRing::Slot *slot = ring->claim(static_cast<int32_t>(bytes));
    if (slot == nullptr)
        return;
    AudioFrame &frame = slot->frame;
    runConversionPlan(conversion, capture->channelBuffers, frame.data, capture->bufferFrames);
    frame.byteCount = static_cast<int32_t>(bytes);
    frame.startTime = capture->startTime;
    frame.stopTime = capture->stopTime;
    placeFrame(frame, session, capture);
    ring->publish(slot);
}

// The places the driver's thread looks at: the first one always (tests fill it by hand).
int32_t placesInUse(const DriverSession &session)
{
    const int32_t used = session.placesUsed.load(std::memory_order_acquire);
    return used < 1 ? 1 : used < kMaxSubscribers ? used : kMaxSubscribers;
}

// Whether the session has a subscriber at all; a buffer switch without one does nothing.
bool hasSubscriber(const DriverSession &session)
{
    const int32_t used = placesInUse(session);
    for (int32_t place = 0; place < used; ++place) {
        if (session.subscribers[place].load(std::memory_order_acquire) != nullptr)
            return true;
    }
    return false;
}

// The subscribers' shares of one buffer; `skipped` buffers the driver's positions jumped over
// (-1: this buffer carries no position).
void processSubscribers(DriverSession &session, int32_t index, int64_t skipped)
{
    const int32_t used = placesInUse(session);
    for (int32_t place = 0; place < used; ++place) {
        CaptureState *capture = session.subscribers[place].load(std::memory_order_acquire);
        if (capture == nullptr)
            continue;
        const SubscriberPlan &plan = session.plans[place];
        refreshRecord(session, plan, capture);
        if (skipped >= 0 && capture->ring != nullptr && capture->bufferFrames > 0)
            capture->ring->countDriverLost(skipped);
        processSubscriber(session, plan, capture, index);
    }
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

void beginCaptureRun(DriverSession &session)
{
    SwitchState &path = session.path;
    closeRun(path);
    path.callbackMode = 0;
    path.unsupportedFormatShown = false;
    path.unsupportedFormatPending.store(false);
    path.restartPending.store(false);
    path.admitted.store(0);
    path.nextSamplePosition = -1;
    path.runOpen.store(true);
}

void resumeCaptureRun(DriverSession &session)
{
    closeRun(session.path);
    session.path.callbackMode = 0;
    session.path.runOpen.store(true);
}

void setRunRate(DriverSession &session, double rate)
{
    session.path.runRateHz.store(truncatedRate(rate));
}

int64_t bufferSwitchCount(DriverSession &session)
{
    return session.path.admitted.load(std::memory_order_relaxed);
}

bool bufferSwitchInProgress(DriverSession &session)
{
    return session.path.owning.load();
}

bool takeUnsupportedFormatNotice(DriverSession &session)
{
    return session.path.unsupportedFormatPending.exchange(false);
}

bool restartRequested(DriverSession &session)
{
    return session.path.restartPending.load();
}

void clearRestartRequest(DriverSession &session)
{
    session.path.restartPending.store(false);
}

void waitForBufferSwitch(DriverSession &session)
{
    while (session.path.busy.load())
        std::this_thread::yield();
}

void prepareSessionBuffers(DriverSession &session, const DriverInfo &info)
{
    SwitchState &path = session.path;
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
    session.timing.begin(info);
}

void planSubscriber(DriverSession &session, int32_t place, int32_t firstBuffer, int32_t count,
                    OutputSampleFormat output)
{
    const DriverInfo &info = session.info;
    SubscriberPlan &plan = session.plans[place];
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

void endCaptureRun(DriverSession &session)
{
    closeRun(session.path);
    forgetBufferPlans(session.path);
    session.timing.end();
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

void processBuffer(DriverSession &session, int32_t index)
{
    if (index != 0 && index != 1)
        return;
    processSubscribers(session, index, -1);
}

void sessionBufferSwitch(DriverSession &session, int32_t index)
{
    SwitchState &path = session.path;
    AdmittedBufferSwitch admission(path, index);
    if (!admission.admitted())
        return;
    if (path.callbackMode == 1)
        return;
    if (path.callbackMode == 0)
        path.callbackMode = 2;
    admission.own();
    if (!hasSubscriber(session))
        return;
    session.timing.note(nullptr);
    processSubscribers(session, index, -1);
}

ASIOTime *sessionBufferSwitchTimeInfo(DriverSession &session, ASIOTime *params, int32_t index)
{
    SwitchState &path = session.path;
    AdmittedBufferSwitch admission(path, index);
    if (!admission.admitted())
        return nullptr;
    if (path.callbackMode == 2)
        return nullptr;
    if (path.callbackMode == 0)
        path.callbackMode = 1;
    admission.own();
    if (!hasSubscriber(session))
        return nullptr;
    session.timing.note(params);
    int64_t skipped = skippedBuffers(path, params, session.info.preferredSize);
    if (skipped >= 0)
        skipped += session.timing.uncountedLoss();
    silenceOutputs(path, index);
    processSubscribers(session, index, skipped);
    if (session.info.outputReadySupported && session.driver != nullptr)
        session.driver->outputReady();
    return nullptr;
}

void sessionSampleRateDidChange(DriverSession &session, ASIOSampleRate rate)
{
    // Any thread of the driver's. A rate other than the run's is put right by a restart, which
    // asks the driver for the run's rate again.
    if (truncatedRate(rate) != session.path.runRateHz.load())
        session.path.restartPending.store(true);
}

int32_t sessionAsioMessage(DriverSession &session, int32_t selector, int32_t value)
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
        session.path.restartPending.store(true);
        return 1;
    case kAsioLatenciesChanged:
    case kAsioSupportsTimeInfo:
        return 1;
    default:
        return 0;
    }
}

// The first session's, for callers that know no session.

// They are also the first place's first generation of callbacks (callback_trampolines.cpp).

void bufferSwitch(int32_t index, ASIOBool)
{
    CallbackEntry entry(sessionAt(0), 0);
    if (entry.current())
        sessionBufferSwitch(sessionAt(0), index);
}

ASIOTime *bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool)
{
    CallbackEntry entry(sessionAt(0), 0);
    return entry.current() ? sessionBufferSwitchTimeInfo(sessionAt(0), params, index) : nullptr;
}

void sampleRateDidChange(ASIOSampleRate rate)
{
    CallbackEntry entry(sessionAt(0), 0);
    if (entry.current())
        sessionSampleRateDidChange(sessionAt(0), rate);
}

int32_t asioMessage(int32_t selector, int32_t value, void *, double *)
{
    CallbackEntry entry(sessionAt(0), 0);
    return entry.current() ? sessionAsioMessage(sessionAt(0), selector, value) : 0;
}

void processBuffer(int32_t index)
{
    processBuffer(sessionAt(0), index);
}

void beginCaptureRun()
{
    beginCaptureRun(sessionAt(0));
}

void resumeCaptureRun()
{
    resumeCaptureRun(sessionAt(0));
}

void prepareBufferPlans(const DriverInfo &info, OutputSampleFormat output)
{
    DriverSession &session = sessionAt(0);
    prepareSessionBuffers(session, info);
    const int32_t inputs = info.numInputBuffers < kMaxCapturedInputs ? info.numInputBuffers : kMaxCapturedInputs;
    planSubscriber(session, 0, 0, inputs < 0 ? 0 : inputs, output);
}

void endCaptureRun()
{
    endCaptureRun(sessionAt(0));
}

void setRunRate(double rate)
{
    setRunRate(sessionAt(0), rate);
}

int64_t bufferSwitchCount()
{
    return bufferSwitchCount(sessionAt(0));
}

bool bufferSwitchInProgress()
{
    return bufferSwitchInProgress(sessionAt(0));
}

bool takeUnsupportedFormatNotice()
{
    return takeUnsupportedFormatNotice(sessionAt(0));
}

bool restartRequested()
{
    return restartRequested(sessionAt(0));
}

void clearRestartRequest()
{
    clearRestartRequest(sessionAt(0));
}
