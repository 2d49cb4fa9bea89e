/*
 * Implements the driver object a host talks to: it validates the host's calls, owns the double
 * buffers and calls the host back from a buffer clock. The expected order is init, which loads the
 * settings, then createBuffers, then start. From there each clock tick enters onTick, which fills
 * the inputs, publishes position and time, calls the host and then plays any scheduled reset or
 * rate change. stop, disposeBuffers and the destructor all end a stream through stopClock.
 * Scheduled changes are also written to a record per driver entry that outlives the object, and
 * init of a later object reads it.
 */
#include "drivers/simulated_asio/simulated_asio_driver.h"

#include "drivers/simulated_asio/module_counts.h"
#include "drivers/simulated_asio/sample_encoding.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "drivers/simulated_asio/test_signal.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

// AsioTimeInfo.flags: system time, sample position, sample rate and speed are valid.
constexpr uint32_t kTimeInfoValidFlags = 0x1 | 0x2 | 0x4 | 0x8;

// The upper half goes first: 4800000000 becomes {1, 505032704}. Positions and time stamps both use
// this form.
ASIOSamples splitWord64(int64_t value) {
    const uint64_t v = static_cast<uint64_t>(value);
    return ASIOSamples{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

// The monotonic clock's epoch is arbitrary, so the result has meaning only as a difference from
// another such reading.
int64_t steadyNanoseconds(std::chrono::steady_clock::time_point instant) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
}

// Where the millisecond timer's zero lies on the monotonic clock, in nanoseconds: the timer
// is read between two readings of the clock for a few milliseconds, and since the timer is
// truncated, the smallest "clock after the read less the timer" is its origin.
int64_t timerOrigin() {
    using Clock = std::chrono::steady_clock;
    // The window spans more than two milliseconds so that some reading falls just after the timer
    // steps. If the timer's zero is at 0, a read at 7.9 ms gives 7.9 - 7 = 0.9, one at 8.01 ms
    // gives 0.01, and the minimum keeps the latter. start waits this long each time it sets the
    // clock going.
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(2500);
    int64_t origin = INT64_MAX;
    for (Clock::time_point before = Clock::now(); before < until; before = Clock::now()) {
        const int64_t timer = static_cast<int64_t>(timeGetTime()) * 1000000;
        const Clock::time_point after = Clock::now();
        // A pair 20 microseconds or more apart is dropped: the thread was held up between the
        // readings, and the difference could be too large by that gap.
        if (after - before < std::chrono::microseconds(20)) origin = std::min(origin, steadyNanoseconds(after) - timer);
    }
    // If no pair was close enough, a single reading has to do; it may be late by up to one timer
    // step.
    return origin == INT64_MAX ? steadyNanoseconds(Clock::now()) - static_cast<int64_t>(timeGetTime()) * 1000000 : origin;
}

// The system time of an instant as drivers report it: the millisecond timer, in nanoseconds.
int64_t systemTimeOf(std::chrono::steady_clock::time_point instant, int64_t origin) {
    // An instant before the origin gives a negative value, which the next line must still round
    // down. Division truncates towards zero, hence the 999999: 2999999 becomes 2000000, and -1
    // becomes -1000000 instead of 0.
    const int64_t ns = steadyNanoseconds(instant) - origin;
    return (ns >= 0 ? ns : ns - 999999) / 1000000 * 1000000;
}

// Cuts the text to capacity - 1 bytes and terminates it in every case. The capacity must be at
// least 1, since capacity - 1 is unsigned and would wrap at 0.
void copyText(char *out, size_t capacity, const std::string &text) {
    const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// What the simulated control panel and external clock changed, for the driver objects that a
// host creates afterwards (as after a reset). Kept for the process, together with the settings
// that scheduled the change, so that other settings schedule a change of their own.
struct ProcessChanges {
    // Guards the fields below: init reads them on a host's thread while a tick of another object
    // of the same entry may write them.
    std::mutex mutex;
    // Once set, resetAfter and resizedFrames identify the change that was played; init compares
    // both with its own settings.
    bool resized = false;
    int32_t resetAfter = 0;
    int32_t resizedFrames = 0;
    // The same scheme for the external clock, identified by rateChangeAfter and changedRate.
    bool clockTakenOver = false;
    int32_t rateChangeAfter = 0;
    double changedRate = 0.0;
};

// One record per driver entry: each entry is a card of its own.
ProcessChanges &processChanges(int entry) {
    // Built on first use and shared by the objects of an entry. The index is not checked, so entry
    // must lie below kSimulatedDriverEntryCount.
    static ProcessChanges changes[kSimulatedDriverEntryCount];
    return changes[entry];
}

// Used both to record a reset and to recognise it in init, so the two agree. With BufferSize 512,
// a ResetBufferSize of 256 gives 256 and one of 0 gives 512.
int32_t framesAfterReset(const DriverSettings &settings) {
    return settings.resetBufferFrames > 0 ? settings.resetBufferFrames : settings.bufferFrames;
}

}  // namespace

CSimulatedAsioDriver::CSimulatedAsioDriver(int entry) : m_entry(entry) {
    moduleObjectCreated();
    moduleDriverEvent(m_entry, DriverEvent::created);
}

// The order matters: the clock stops before the members its ticks use go away, and its stopped
// event precedes the released one. The module's object count drops last, because it decides
// whether the module may be unloaded.
CSimulatedAsioDriver::~CSimulatedAsioDriver() {
    stopClock();
    releaseDevice(&m_claim);
    moduleDriverEvent(m_entry, DriverEvent::released);
    moduleObjectDestroyed();
}

HRESULT STDMETHODCALLTYPE CSimulatedAsioDriver::QueryInterface(REFIID iid, void **out) {
    if (!out) return E_POINTER;
    // ASIO has no interface id of its own; hosts ask for the driver's class id instead, so that id
    // must be accepted here.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, *kSimulatedDriverEntries[m_entry].clsid)) {
        *out = static_cast<IASIO *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CSimulatedAsioDriver::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

ULONG STDMETHODCALLTYPE CSimulatedAsioDriver::Release() {
    // The count is kept in a local because the object's members are gone after the delete.
    const LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

// Works on a local copy of the settings and commits it at the end, so a failed init leaves
// m_settings as it was. It does clear m_initialised, which makes the query methods answer
// ASE_NotPresent. The host's window handle is ignored.
ASIOBool ASIO_DRIVER_METHOD CSimulatedAsioDriver::init(void *) {
    // Settings cannot change under buffers that a host already holds.
    if (!m_channels.empty()) return ASIOTrue;
    DriverSettings settings;
    std::string error;
    const char *name = kSimulatedDriverEntries[m_entry].name;
    if (!loadDriverSettings(name, &settings, &error)) {
        // An earlier successful init of this object may have claimed the device; a failed one
        // gives it up.
        releaseDevice(&m_claim);
        m_errorMessage = error;
        m_initialised = false;
        return ASIOFalse;
    }
    if (!settings.singleClient) {
        // Covers a second init after SingleClient was switched off: the claim from the first must
        // not keep others out.
        releaseDevice(&m_claim);
    } else if (!claimDevice(name, &m_claim)) {
        m_errorMessage = "device in use";
        m_initialised = false;
        return ASIOFalse;
    }
    // Both events are armed here and disarmed below if the process has already played the same
    // change.
    m_resetDue = settings.resetAfter > 0;
    m_rateChangeDue = settings.rateChangeAfter > 0;
    bool clockTakenOver = false;
    {
        ProcessChanges &changes = processChanges(m_entry);
        std::lock_guard<std::mutex> hold(changes.mutex);
        // With BufferSize 512, ResetAfter 100 and ResetBufferSize 256 already played, a new object
        // with these settings prefers 256 and asks for no further reset. With ResetAfter 200 the
        // record does not match, so it starts at 512 and its own reset stays armed.
        if (m_resetDue && changes.resized && changes.resetAfter == settings.resetAfter &&
            changes.resizedFrames == framesAfterReset(settings)) {
            settings.bufferFrames = changes.resizedFrames;
            m_resetDue = false;
        }
        if (m_rateChangeDue && changes.clockTakenOver && changes.rateChangeAfter == settings.rateChangeAfter &&
            changes.changedRate == settings.changedRate) {
            // Carried in a local until the lock is released; the object then starts out at the
            // changed rate, locked to the external clock.
            clockTakenOver = true;
            m_rateChangeDue = false;
        }
    }
    m_settings = settings;
    m_sampleRate = clockTakenOver ? settings.changedRate : settings.sampleRate;
    m_externalClock = clockTakenOver;
    m_errorMessage.clear();
    m_initialised = true;
    return ASIOTrue;
}

void ASIO_DRIVER_METHOD CSimulatedAsioDriver::getDriverName(char *name) {
    if (name) copyText(name, 32, kSimulatedDriverEntries[m_entry].name);
}

int32_t ASIO_DRIVER_METHOD CSimulatedAsioDriver::getDriverVersion() { return kSimulatedAsioDriverVersion; }

// Gives the message of the last failed init, cut to 123 characters; a successful init empties it.
void ASIO_DRIVER_METHOD CSimulatedAsioDriver::getErrorMessage(char *string) {
    if (string) copyText(string, 124, m_errorMessage);
}

// Needs buffers from createBuffers. Starting a running stream succeeds without touching it, so its
// position goes on.
ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::start() {
    if (m_channels.empty()) return ASE_NotPresent;
    if (m_settings.failStart) return ASE_HWMalfunction;
    if (m_clock.running()) return ASE_OK;
    // Reset before the clock runs, because ticks write the position flag and the skip count. Until
    // the first tick sets the flag, getSamplePosition reports ASE_SPNotAdvancing.
    m_positionValid = false;
    m_lostCounted = 0;
    m_skippedCycles = 0;
    // A crystal that is off by clockOffsetPpm delivers that many more frames per second.
    const double period = static_cast<double>(m_bufferFrames) / (m_sampleRate * (1.0 + m_settings.clockOffsetPpm * 1e-6));
    m_clock.setJitter(m_settings.jitterMs * 1e-3);
    // Measured before the first tick, so one origin serves the whole stream and its time stamps
    // stay consistent with each other.
    m_timerOrigin = timerOrigin();
    const BufferClock::Pacing pacing = m_settings.overrun ? BufferClock::Pacing::hardware : BufferClock::Pacing::waitForHost;
    // The period is in seconds: 512 frames at 48000 Hz give 10.667 ms, and with a ClockOffset of
    // +1000 ppm 10.656 ms.
    if (!m_clock.start(period, &CSimulatedAsioDriver::tickThunk, this, pacing)) return ASE_HWMalfunction;
    // Set only once the clock has started, so that each started event is matched by one stopped
    // event in stopClock.
    m_startCounted = true;
    moduleDriverEvent(m_entry, DriverEvent::started);
    return ASE_OK;
}

ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::stop() {
    // Read before stopClock, which clears the flag; afterwards it would no longer show that a
    // stream was running.
    const bool streaming = m_startCounted;
    stopClock();
    hangIfAsked(streaming);
    return ASE_OK;
}

// A driver that hangs as it stops its stream: the calling thread never comes back.
void CSimulatedAsioDriver::hangIfAsked(bool streaming) const {
    while (streaming && m_settings.hangStop) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void CSimulatedAsioDriver::stopClock() {
    m_clock.stop();
    // A second stop, or one after a stop from within a tick, adds only what is new.
    const int64_t lost = m_clock.lostTicks() + m_skippedCycles.load();
    // Only the growth since the last report is added. With 3 lost ticks and 4 skipped cycles the
    // first stop reports 7, and a second with the same totals reports 0.
    moduleBuffersLost(lost - m_lostCounted);
    m_lostCounted = lost;
    if (m_startCounted) {
        m_startCounted = false;
        moduleDriverEvent(m_entry, DriverEvent::stopped);
    }
}

ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::getChannels(int32_t *numInputChannels, int32_t *numOutputChannels) {
    if (!m_initialised) return ASE_NotPresent;
    if (!numInputChannels || !numOutputChannels) return ASE_InvalidParameter;
    *numInputChannels = m_settings.inputChannels;
    *numOutputChannels = m_settings.outputChannels;
    return ASE_OK;
}

ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::getLatencies(int32_t *inputLatency, int32_t *outputLatency) {
    if (!m_initialised) return ASE_NotPresent;
    if (!inputLatency || !outputLatency) return ASE_InvalidParameter;
    // Before createBuffers the preferred size stands in; afterwards the size the host chose
    // counts. With a preferred 512 and buffers of 256, the answer goes from 512 to 256.
    const int32_t frames = m_channels.empty() ? m_settings.bufferFrames : m_bufferFrames;
    *inputLatency = frames;
    *outputLatency = frames;
    return ASE_OK;
}

ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::getBufferSize(int32_t *minSize, int32_t *maxSize,
                                                                int32_t *preferredSize, int32_t *granularity) {
    if (!m_initialised) return ASE_NotPresent;
    if (!minSize || !maxSize || !preferredSize || !granularity) return ASE_InvalidParameter;
    *minSize = kMinSimulatedBufferFrames;
    *maxSize = kMaxSimulatedBufferFrames;
    *preferredSize = m_settings.bufferFrames;
    *granularity = 1;
    return ASE_OK;
}

ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::canSampleRate(ASIOSampleRate sampleRate) {
    if (!m_initialised) return ASE_NotPresent;
    return acceptsRate(sampleRate) ? ASE_OK : ASE_NoClock;
}

// The comparison with the external rate is exact. The answer can change in mid-stream, when
// playScheduledEvents sets m_externalClock.
bool CSimulatedAsioDriver::acceptsRate(double rate) const {
    // Locked to an external clock, the driver runs at its rate alone.
    return m_externalClock ? rate == m_settings.changedRate : m_settings.acceptsRate(rate);
}

// When an external clock takes over a running stream, m_sampleRate still holds the rate the stream
// was started with, so the new rate is taken from the settings.
ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::getSampleRate(ASIOSampleRate *sampleRate) {
    if (!m_initialised) return ASE_NotPresent;
    if (!sampleRate) return ASE_InvalidParameter;
    *sampleRate = m_externalClock ? m_settings.changedRate : m_sampleRate;
    return ASE_OK;
}

// A new rate takes effect at the next start, which computes the period from it. If a 48000 Hz
// stream is taken over by a 96000 Hz clock, setting 96000 gives ASE_InvalidMode until the host
// stops the stream.
ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::setSampleRate(ASIOSampleRate sampleRate) {
    if (!m_initialised) return ASE_NotPresent;
    if (!acceptsRate(sampleRate)) return ASE_NoClock;
    // The thread's period follows the rate, so it does not change under a running stream.
    if (m_clock.running() && sampleRate != m_sampleRate) return ASE_InvalidMode;
    m_sampleRate = sampleRate;
    return ASE_OK;
}

ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::getClockSources(ASIOClockSource *clocks, int32_t *numSources) {
    if (!m_initialised) return ASE_NotPresent;
    if (!clocks || !numSources) return ASE_InvalidParameter;
    // On entry numSources is the capacity of the array, on return the number of sources. With a
    // capacity of 0 nothing is written to the array, yet the count still comes back as 1.
    if (*numSources >= 1) {
        clocks[0] = ASIOClockSource{};
        clocks[0].index = 0;
        clocks[0].associatedChannel = -1;
        clocks[0].associatedGroup = -1;
        clocks[0].isCurrentSource = ASIOTrue;
        copyText(clocks[0].name, sizeof clocks[0].name, "Internal");
    }
    *numSources = 1;
    return ASE_OK;
}

ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::setClockSource(int32_t reference) {
    if (!m_initialised) return ASE_NotPresent;
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::getSamplePosition(ASIOSamples *sPos, ASIOTimeStamp *tStamp) {
    if (!m_initialised) return ASE_NotPresent;
    if (!sPos || !tStamp) return ASE_InvalidParameter;
    // Both conditions are needed: a clock that has just started has no position until its first
    // tick.
    if (!m_clock.running() || !m_positionValid) return ASE_SPNotAdvancing;
    *sPos = splitWord64(m_samplePosition.load());
    *tStamp = splitWord64(m_systemTimeNs.load());
    return ASE_OK;
}

ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::getChannelInfo(ASIOChannelInfo *info) {
    if (!m_initialised) return ASE_NotPresent;
    if (!info) return ASE_InvalidParameter;
    // The host fills in isInput and channel to choose the channel; the other fields are answers.
    const int32_t count = info->isInput ? m_settings.inputChannels : m_settings.outputChannels;
    if (info->channel < 0 || info->channel >= count) return ASE_InvalidParameter;
    info->isActive = hasBuffersFor(info->isInput != 0, info->channel) ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    info->type = info->isInput ? m_settings.inputType(info->channel) : m_settings.sampleType;
    // Names count from 1, so channel 0 of the inputs is "Input 1".
    std::snprintf(info->name, sizeof info->name, "%s %d", info->isInput ? "Input" : "Output", info->channel + 1);
    return ASE_OK;
}

// Every argument is checked before the old buffers are disposed of, so a refused call leaves them
// usable. Running out of memory comes later: by then the old buffers are gone, but the host's
// bufferInfos are still unwritten.
ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::createBuffers(ASIOBufferInfo *bufferInfos, int32_t numChannels,
                                                                int32_t bufferSize, ASIOCallbacks *callbacks) {
    if (!m_initialised) return ASE_NotPresent;
    if (m_clock.running()) return ASE_InvalidMode;
    if (!bufferInfos || numChannels <= 0 || !callbacks) return ASE_InvalidParameter;
    if (bufferSize < kMinSimulatedBufferFrames || bufferSize > kMaxSimulatedBufferFrames) return ASE_InvalidMode;
    for (int32_t i = 0; i < numChannels; ++i) {
        const int32_t count = bufferInfos[i].isInput ? m_settings.inputChannels : m_settings.outputChannels;
        if (bufferInfos[i].channelNum < 0 || bufferInfos[i].channelNum >= count) return ASE_InvalidParameter;
    }
    // The time info callback is used only if the host can be asked, answers 1 and supplies the
    // function. Otherwise plain bufferSwitch is needed, and its absence is an error.
    const bool timeInfo = callbacks->asioMessage &&
                          callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1 &&
                          callbacks->bufferSwitchTimeInfo;
    if (!timeInfo && !callbacks->bufferSwitch) return ASE_InvalidParameter;

    // Its ASE_InvalidMode for a driver without buffers is expected on a first call and ignored.
    disposeBuffers();
    std::vector<PreparedChannel> channels;
    try {
        channels.resize(static_cast<size_t>(numChannels));
        for (int32_t i = 0; i < numChannels; ++i) {
            channels[i].isInput = bufferInfos[i].isInput != 0;
            channels[i].channel = bufferInfos[i].channelNum;
            channels[i].type =
                channels[i].isInput ? m_settings.inputType(channels[i].channel) : m_settings.sampleType;
            // One half holds one buffer of one channel: 512 frames of ASIOSTInt32LSB take 2048
            // bytes, and each channel gets two such halves.
            const size_t halfBytes =
                static_cast<size_t>(bufferSize) * static_cast<size_t>(encodedSampleWidth(channels[i].type));
            // The trailing parentheses zero the memory, so both halves start out as zero bytes.
            for (auto &half : channels[i].halves) half.reset(new uint8_t[halfBytes]());
        }
        // Holds one channel's words and is reused for each input in turn, so onTick need not
        // allocate it.
        m_signalScratch.assign(static_cast<size_t>(bufferSize), 0);
    } catch (const std::bad_alloc &) {
        return ASE_NoMemory;
    }
    for (int32_t i = 0; i < numChannels; ++i) {
        bufferInfos[i].buffers[0] = channels[i].halves[0].get();
        bufferInfos[i].buffers[1] = channels[i].halves[1].get();
    }
    // Moving the vector hands over the halves without relocating them, so the pointers just given
    // to the host stay valid.
    m_channels = std::move(channels);
    m_bufferFrames = bufferSize;
    // A copy, so the host's structure need not outlive this call.
    m_callbacks = *callbacks;
    m_timeInfoMode = timeInfo;
    return ASE_OK;
}

// The clock must stop before the halves are freed, because onTick writes into them. The pointers
// that createBuffers gave the host are invalid afterwards.
ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::disposeBuffers() {
    const bool streaming = m_startCounted;
    stopClock();
    hangIfAsked(streaming);
    if (m_channels.empty()) return ASE_InvalidMode;
    m_channels.clear();
    m_bufferFrames = 0;
    m_callbacks = ASIOCallbacks{};
    return ASE_OK;
}

ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::controlPanel() { return ASE_NotPresent; }

ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::future(int32_t, void *) { return ASE_InvalidParameter; }

// Accepts the host's notice and does nothing with it; the timing of buffer switches does not
// depend on it.
ASIOError ASIO_DRIVER_METHOD CSimulatedAsioDriver::outputReady() { return ASE_OK; }

bool CSimulatedAsioDriver::hasBuffersFor(bool isInput, int32_t channel) const {
    for (const PreparedChannel &c : m_channels) {
        if (c.isInput == isInput && c.channel == channel) return true;
    }
    return false;
}

// The clock takes a plain function and a context pointer; start passes this object as the context.
void CSimulatedAsioDriver::tickThunk(void *context, int64_t tickIndex) {
    static_cast<CSimulatedAsioDriver *>(context)->onTick(tickIndex);
}

// A driver that faults: a store through a null pointer, which the compiler may not drop or
// foresee, so that the process meets a real access violation inside the buffer switch.
[[noreturn]] void CSimulatedAsioDriver::faultHere() {
    // Volatile twice: the pointer itself, so that its null value is not assumed at compile time,
    // and the int it points to, so that the store is kept.
    static volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
    // Keeps the [[noreturn]] promise should execution continue past the store.
    for (;;) {
    }
}

// Runs once per clock tick, with the index counted from 0, so a SilentAfter of 3 lets ticks 0, 1
// and 2 through. The silent and fault checks compare clock ticks, skipped cycles included.
void CSimulatedAsioDriver::onTick(int64_t tickIndex) {
    // A driver fallen silent keeps its clock but calls nobody back.
    if (m_settings.silentAfter > 0 && tickIndex >= m_settings.silentAfter) return;
    if (m_settings.faultAfter > 0 && tickIndex >= m_settings.faultAfter) faultHere();
    // A skipped cycle passes unseen: no callback, and the position counts only the callbacks.
    if (m_settings.skipEvery > 0 && tickIndex % (int64_t{m_settings.skipEvery} + m_settings.skipBuffers) >= m_settings.skipEvery) {
        // With SkipEvery 10 and SkipBuffers 4 the pattern repeats every 14 ticks: 0 to 9 call
        // back, 10 to 13 end here, 14 calls back again.
        m_skippedCycles.fetch_add(1);
        return;
    }
    // Counts callbacks rather than ticks, so the halves keep alternating across a gap. In the
    // pattern above tick 9 uses half 1 and tick 14, as buffer 10, uses half 0.
    const int64_t buffer = tickIndex - m_skippedCycles.load();
    const int32_t index = static_cast<int32_t>(buffer & 1);
    // The signal follows the clock while the reported position follows the callbacks. At tick 14
    // with 512 frames the signal starts at frame 7168 but the position is 5120, so the skipped
    // 2048 frames show up as a jump in the input.
    const int64_t firstFrame = tickIndex * m_bufferFrames;
    const int64_t position = buffer * m_bufferFrames;
    for (PreparedChannel &c : m_channels) {
        if (!c.isInput) continue;
        generateSignal(m_settings.signal, c.channel + m_settings.signalChannelOffset, static_cast<uint64_t>(firstFrame), m_bufferFrames, m_sampleRate,
                       m_signalScratch.data());
        // Fills the same half whose index the host is given below, so the input is complete before
        // the callback begins.
        encodeSamples(c.type, m_signalScratch.data(), m_bufferFrames, c.halves[index].get());
    }
    // The instant at which the hardware switched buffers, which the callback follows by its
    // jitter; or the callback's own instant, as drivers that read the timer there report it.
    const std::chrono::steady_clock::time_point stamped = m_settings.timeStamps == TimeStampKind::callbackInstant
                                                              ? std::chrono::steady_clock::now()
                                                              : m_clock.idealInstant(tickIndex);
    const int64_t systemTime = systemTimeOf(stamped, m_timerOrigin);
    // Published before the callback, so a host that calls getSamplePosition inside it gets the
    // values of this buffer. The valid flag is set last, once both values are stored.
    m_samplePosition = position;
    m_systemTimeNs = systemTime;
    m_positionValid = true;

    if (m_timeInfoMode) {
        // Cleared for every buffer, so nothing the host wrote into it last time carries over.
        m_time = ASIOTime{};
        m_time.timeInfo.speed = 1.0;
        m_time.timeInfo.systemTime = splitWord64(systemTime);
        m_time.timeInfo.samplePosition = splitWord64(position);
        m_time.timeInfo.sampleRate = m_sampleRate;
        m_time.timeInfo.flags = kTimeInfoValidFlags;
        m_callbacks.bufferSwitchTimeInfo(&m_time, index, ASIOTrue);
    } else {
        m_callbacks.bufferSwitch(index, ASIOTrue);
    }
    // Passes a count, not an index: a ResetAfter of 100 is played right after the callback of tick
    // 99.
    playScheduledEvents(tickIndex + 1);
}

// Runs within the tick, after the host's buffer switch has returned. Each event clears its flag
// first, so this object plays it at most once.
void CSimulatedAsioDriver::playScheduledEvents(int64_t buffers) {
    if (m_resetDue && buffers == m_settings.resetAfter) {
        m_resetDue = false;
        {
            // Recorded before the host is told, since it may answer by creating a new object whose
            // init reads the record. The block ends the lock before the host is called; otherwise
            // that init would wait on the mutex.
            ProcessChanges &changes = processChanges(m_entry);
            std::lock_guard<std::mutex> hold(changes.mutex);
            changes.resized = true;
            changes.resetAfter = m_settings.resetAfter;
            changes.resizedFrames = framesAfterReset(m_settings);
        }
        // The request is sent only if the host says it knows the selector. The new size is
        // recorded either way and applies from the next matching init, not to this stream.
        if (m_callbacks.asioMessage && m_callbacks.asioMessage(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr) == 1)
            m_callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
    if (m_rateChangeDue && buffers == m_settings.rateChangeAfter) {
        m_rateChangeDue = false;
        {
            ProcessChanges &changes = processChanges(m_entry);
            std::lock_guard<std::mutex> hold(changes.mutex);
            changes.clockTakenOver = true;
            changes.rateChangeAfter = m_settings.rateChangeAfter;
            changes.changedRate = m_settings.changedRate;
        }
        // Unlike the reset, this takes effect in the current object at once. It is set before the
        // host is told, so a host that asks for the rate inside sampleRateDidChange gets the new
        // one.
        m_externalClock = true;
        if (m_callbacks.sampleRateDidChange) m_callbacks.sampleRateDidChange(m_settings.changedRate);
    }
}
