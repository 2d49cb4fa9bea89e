// Driver sessions on the host's, graph's and monitor's threads, with the engine's lock held
// unless said otherwise. The driver calls back only between a successful start and the
// return of its stop, and into a subscriber only while it holds its place, so everything the
// callbacks read of a session is prepared before its start and of a subscriber before its
// place is filled, and freed only after the stop or the leave.
#include "ASIOSource/asio/session_runs.h"

#include "ASIOSource/asio/buffer_switch.h"
#include "ASIOSource/asio/capture_engine.h"
#include "ASIOSource/asio/capture_events.h"
#include "ASIOSource/asio/capture_monitor.h"
#include "ASIOSource/asio/driver_list.h"
#include "ASIOSource/asio/driver_session.h"
#include "ASIOSource/asio/frame_ring.h"
#include "ASIOSource/asio/sample_types.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

DriverSession *idlePlace()
{
    for (int32_t slot = 0; slot < kMaxSessions; ++slot) {
        if (sessionAt(slot).idle())
            return &sessionAt(slot);
    }
    return nullptr;
}

const DriverSession *otherRunningSession(const DriverSession &session)
{
    for (int32_t slot = 0; slot < kMaxSessions; ++slot) {
        const DriverSession &other = sessionAt(slot);
        if (&other != &session && other.started)
            return &other;
    }
    return nullptr;
}

// Loads the named driver for the session, which keeps its own reference: the list's is given
// up at once, so that loading another driver for another session releases nothing.
bool loadSessionDriver(DriverSession &session, const char *name)
{
    if (!driverList->loadDriver(name))
        return false;
    session.driver = currentDriver;
    session.driver->AddRef();
    driverList->removeCurrentDriver();
    ++session.driverCreations;
    return true;
}

// Stops (when it runs), disposes of the buffers of (when it was initialised) and releases the
// session's driver.
void releaseSessionDriver(DriverSession &session)
{
    IASIO *driver = session.driver;
    if (driver == nullptr)
        return;
    if (session.started)
        driver->stop();
    session.started = false;
    // Waits for a buffer switch that a driver's stop left running, before the driver's
    // buffers and the subscribers' go.
    endCaptureRun(session);
    // A message flagged by the last buffers is still shown, though the run is over.
    if (takeUnsupportedFormatNotice(session))
        showUnsupportedFormatBox();
    if (session.initialised)
        driver->disposeBuffers();
    session.initialised = false;
    driver->Release();
    session.driver = nullptr;
    if (currentDriver == driver)
        currentDriver = nullptr;
}

// The facts a probe of the session's driver gets while the session holds it: the driver's,
// with its buffers' channel types, the rates an earlier probe found it accepts and the
// session's own. Which of them a filter may choose while the session runs is the filter's
// rule (its caps list the session's rate only).
void keepProbeFacts(DriverSession &session)
{
    DriverInfo &facts = session.probeFacts;
    facts = session.info;
    facts.acceptedRates = rememberedAcceptedRates(session.driverName);
    for (int i = 0; i < kStandardRateCount; ++i) {
        if (kStandardRates[i] == session.info.sampleRate)
            facts.acceptedRates |= standardRateBit(i);
    }
}

// Loads, initialises and configures the driver and creates its buffers for every input.
RunFailure openSession(DriverSession &session, const char *name, const CaptureRequest &request)
{
    std::snprintf(session.driverName, sizeof session.driverName, "%s", name);
    session.driverCreations = 0;
    session.driverStarts = 0;
    session.placesUsed.store(0);
    beginCaptureRun(session);
    if (!ensureDriverList())
        return failure(CaptureError::driverListUnavailable, "The list of installed ASIO drivers could not be made");
    if (!loadSessionDriver(session, name)) {
        if (name[0] == '\0')
            return failure(CaptureError::noDriverSelected, "No ASIO driver is selected");
        char why[256];
        if (driverList->describeCreationFailure(name, why, sizeof why))
            return failure(CaptureError::driverNotFound, "%s", why);
        return failure(CaptureError::driverNotFound, "No installed ASIO driver named \"%s\" could be loaded", name);
    }
    currentDriver = session.driver;
    DriverInfo &info = session.info;
    if (initDriver(&info) != 0)
        return failure(CaptureError::initRefused, "The ASIO driver \"%s\" did not initialise: %s", name,
                       info.identity.errorMessage);
    session.initialised = true;
    requestRate(request.sampleRate);
    printIdentity(info.identity);
    if (int32_t result = queryStaticData(&info, request.sampleRate); result != 0)
        return failure(CaptureError::settingsUnreadable, "The ASIO driver \"%s\" cannot be used: %s", name,
                       settingsProblem(result));
    if (ASIOError result = createDriverBuffers(&session.callbacks, &info); result != ASE_OK)
        return failure(CaptureError::buffersRefused,
                       "The ASIO driver \"%s\" refused buffers of %d frames (ASIO error %d)", name,
                       static_cast<int>(info.preferredSize), static_cast<int>(result));
    prepareSessionBuffers(session, info);
    session.runRate = info.sampleRate;
    session.runInputBuffers = info.numInputBuffers;
    setRunRate(session, session.runRate);
    keepProbeFacts(session);
    return RunFailure{};
}

RunFailure startSession(DriverSession &session)
{
    ASIOError started = session.driver->start();
    if (started != ASE_OK)
        return failure(CaptureError::startRefused, "The ASIO driver \"%s\" did not start (ASIO error %d)",
                       session.driverName, static_cast<int>(started));
    session.started = true;
    ++session.driverStarts;
    printLine("\nASIO Driver started succefully.\n\n");
    session.monitor.start(&session);
    session.monitorToJoin = true;
    return RunFailure{};
}

// Which of the session's input buffers the record's request takes: from its first input (0
// when that is beyond the buffers) as many as it asks for (0: all from there, at most 32).
void rangeFor(const DriverSession &session, const CaptureRequest &request, int32_t *first, int32_t *count)
{
    const int32_t buffers = session.info.numInputBuffers < kMaxInputBuffers ? session.info.numInputBuffers
                                                                             : kMaxInputBuffers;
    *first = request.firstInput > 0 && request.firstInput < buffers ? request.firstInput : 0;
    *count = buffers - *first;
    if (request.inputCount > 0 && request.inputCount < *count)
        *count = request.inputCount;
    if (request.inputCount <= 0 && *count > kDefaultInputBuffers)
        *count = kDefaultInputBuffers;
    if (*count > kMaxCapturedInputs)
        *count = kMaxCapturedInputs;
    if (*count < 0)
        *count = 0;
}

// Gives the record a place among the session's subscribers with its own plan and ring.
RunFailure join(DriverSession &session, CaptureState *capture)
{
    int32_t place = 0;
    while (place < kMaxSubscribers && session.members[place] != nullptr)
        ++place;
    if (place == kMaxSubscribers)
        return failure(CaptureError::driverInUse, "%d ASIO sources of this process already capture from \"%s\"",
                       static_cast<int>(kMaxSubscribers), session.driverName);

    int32_t first = 0;
    int32_t count = 0;
    rangeFor(session, capture->request, &first, &count);
    const OutputSampleFormat output = capture->request.outputFormat;
    planSubscriber(session, place, first, count, output);
    // The ring's slots are sized here, on this thread, before the driver's thread can write.
    if (capture->ring != nullptr)
        capture->ring->allocateFor(session.info.preferredSize, count * outputSampleBytes(output));
    capture->callbacks = session.callbacks;
    capture->session = &session;
    capture->subscriberSlot = place;
    capture->timingSession.store(&session);
    session.members[place] = capture;
    ++session.memberCount;
    if (session.placesUsed.load() <= place)
        session.placesUsed.store(place + 1, std::memory_order_release);
    session.subscribers[place].store(capture, std::memory_order_release);

    // The record stays subscribed (its buffers show the message), but the host hears of it now.
    const int32_t type = session.info.channelInfos[first].type;
    if (sampleTypeIsUnsupported(type))
        return failure(CaptureError::unsupportedSampleType,
                       "The ASIO driver \"%s\" delivers samples of type %d, which cannot be converted",
                       session.driverName, static_cast<int>(type));
    return RunFailure{};
}

void leave(DriverSession &session, CaptureState *capture)
{
    const int32_t place = capture->subscriberSlot;
    session.subscribers[place].store(nullptr);
    waitForBufferSwitch(session);
    session.members[place] = nullptr;
    --session.memberCount;
    capture->session = nullptr;
}

// After a restart at another buffer size a record's next frame starts where its last one
// ended and lasts the new size; with nothing delivered yet its stream starts afresh.
void continueTimesAfterRestart(CaptureState *capture, const DriverInfo &info)
{
    std::free(capture->pcmBuffer);
    capture->pcmBuffer = nullptr;
    capture->pcmBufferBytes = 0;
    const int32_t rate = capture->sampleRate;
    const int64_t duration = rate > 0 ? frameDurationFor(info.preferredSize, rate) : 0;
    if (capture->stopTime != 0 && duration > 0) {
        capture->startTime = capture->stopTime - duration;
        capture->frameDuration = duration;
    } else {
        capture->startTime = 0;
        capture->stopTime = 0;
        capture->frameDuration = 0;
    }
}

// The body of a restart inside the run, with the driver running.
RunFailure restartRun(DriverSession &session)
{
    const char *name = session.driverName;
    const double runRate = session.runRate;
    releaseSessionDriver(session);
    // Requests made until now are answered by this restart, however many there were.
    clearRestartRequest(session);

    DriverInfo &info = session.info;
    if (!ensureDriverList() || !loadSessionDriver(session, name))
        return failure(CaptureError::driverNotFound, "After a reset the ASIO driver \"%s\" could not be loaded again",
                       name);
    currentDriver = session.driver;
    if (initDriver(&info) != 0)
        return failure(CaptureError::initRefused, "After a reset the ASIO driver \"%s\" did not initialise: %s", name,
                       info.identity.errorMessage);
    session.initialised = true;
    requestRate(runRate);
    printIdentity(info.identity);
    if (int32_t result = queryStaticData(&info, runRate); result != 0)
        return failure(CaptureError::settingsUnreadable, "After a reset the ASIO driver \"%s\" cannot be used: %s",
                       name, settingsProblem(result));
    // The connections' formats hold the session's rate: the driver must come back to it.
    if (info.sampleRate != runRate) {
        const double driverRate = info.sampleRate;
        if (session.driver->setSampleRate(runRate) != ASE_OK || readSampleRate(&info) != ASE_OK ||
            info.sampleRate != runRate)
            return failure(CaptureError::rateRefused,
                           "After a reset the ASIO driver \"%s\" runs at %.0f Hz and refused the stream's %.0f Hz",
                           name, driverRate, runRate);
        printLine("ASIOGetSampleRate (sampleRate: %f);\n", info.sampleRate);
    }
    if (ASIOError result = createDriverBuffers(&session.callbacks, &info); result != ASE_OK)
        return failure(CaptureError::buffersRefused,
                       "After a reset the ASIO driver \"%s\" refused buffers of %d frames (ASIO error %d)", name,
                       static_cast<int>(info.preferredSize), static_cast<int>(result));
    if (info.numInputBuffers != session.runInputBuffers)
        return failure(CaptureError::formatChanged,
                       "After a reset the ASIO driver \"%s\" has %d of the stream's %d inputs", name,
                       static_cast<int>(info.numInputBuffers), static_cast<int>(session.runInputBuffers));
    prepareSessionBuffers(session, info);
    keepProbeFacts(session);
    // No buffer switch runs: each subscriber is planned again in its place, for its range.
    for (int32_t place = 0; place < kMaxSubscribers; ++place) {
        CaptureState *capture = session.members[place];
        if (capture == nullptr)
            continue;
        const SubscriberPlan &kept = session.plans[place];
        const int32_t first = kept.firstBuffer;
        const int32_t count = kept.conversion.channelCount;
        const OutputSampleFormat output = capture->request.outputFormat;
        planSubscriber(session, place, first, count, output);
        // Buffers of another size may need larger slots; the delivery thread goes on meanwhile.
        if (capture->ring != nullptr)
            capture->ring->ensureSlotsFor(info.preferredSize, count * outputSampleBytes(output));
        continueTimesAfterRestart(capture, info);
        if (capture->events != nullptr)
            capture->events->captureRestarted();
    }

    resumeCaptureRun(session);
    ASIOError started = session.driver->start();
    if (started != ASE_OK)
        return failure(CaptureError::startRefused, "After a reset the ASIO driver \"%s\" did not start (ASIO error %d)",
                       name, static_cast<int>(started));
    session.started = true;
    ++session.driverStarts;
    printLine("\nASIO Driver started succefully.\n\n");
    return RunFailure{};
}

// Ends a run whose driver stays silent; the subscribers' stops do the rest.
RunFailure endSilentRun(DriverSession &session)
{
    releaseSessionDriver(session);
    return failure(CaptureError::driverSilent,
                   "The ASIO driver \"%s\" stopped calling back and did not start again after a restart",
                   session.driverName);
}

// Runs `step` on a running session with the engine lock held and reports its failure to the
// session's subscribers afterwards; a failed step leaves the session without a driver. False
// when the run has ended.
template <class Step> bool actOnRunningSession(DriverSession &session, Step step)
{
    CaptureEvents *told[kMaxSubscribers] = {};
    RunFailure outcome;
    {
        std::lock_guard<std::mutex> hold(engineMutex());
        if (!session.started)
            return false;
        outcome = step(session);
        if (outcome.error == CaptureError::none)
            return true;
        releaseSessionDriver(session);
        for (int32_t place = 0; place < kMaxSubscribers; ++place)
            told[place] = session.members[place] != nullptr ? session.members[place]->events : nullptr;
        ++session.reportsInFlight;
    }
    for (CaptureEvents *events : told) {
        if (events != nullptr)
            events->captureFailed(outcome.error, outcome.text);
    }
    {
        std::lock_guard<std::mutex> hold(engineMutex());
        --session.reportsInFlight;
    }
    reportsMade().notify_all();
    return false;
}

bool opensTheDriver(CaptureError error)
{
    return error == CaptureError::initRefused || error == CaptureError::settingsUnreadable ||
           error == CaptureError::buffersRefused || error == CaptureError::startRefused;
}

} // namespace

DriverSession *sessionOn(const char *name)
{
    for (int32_t slot = 0; slot < kMaxSessions; ++slot) {
        DriverSession &session = sessionAt(slot);
        if (session.driver != nullptr && std::strcmp(session.driverName, name) == 0)
            return &session;
    }
    return nullptr;
}

RunFailure subscribe(CaptureState *capture, const char *name)
{
    resetCaptureState(capture);
    if (DriverSession *running = name[0] != '\0' ? sessionOn(name) : nullptr) {
        const double asked =
            capture->request.sampleRate > 0.0 ? capture->request.sampleRate : capture->request.formatRate;
        if (asked > 0.0 && asked != running->runRate)
            return failure(CaptureError::rateInUse,
                           "The ASIO device \"%s\" runs at %.0f Hz for other sources of this process; this source's "
                           "format asks for %.0f Hz",
                           name, running->runRate, asked);
        return join(*running, capture);
    }

    DriverSession *session = idlePlace();
    if (session == nullptr)
        return failure(CaptureError::driverInUse, "%d ASIO drivers already run in this process; stop one first",
                       static_cast<int>(kMaxSessions));
    RunFailure outcome = openSession(*session, name, capture->request);
    RunFailure joined;
    if (outcome.error == CaptureError::none) {
        joined = join(*session, capture);
        if (joined.error != CaptureError::none && joined.error != CaptureError::unsupportedSampleType)
            outcome = joined;
        else
            outcome = startSession(*session);
        if (outcome.error != CaptureError::none && capture->session == session)
            leave(*session, capture);
    }
    if (outcome.error == CaptureError::none)
        return joined;

    releaseSessionDriver(*session);
    resetCaptureState(capture);
    const DriverSession *other = otherRunningSession(*session);
    if (other != nullptr && opensTheDriver(outcome.error)) {
        RunFailure beside = failure(CaptureError::notBesideOthers,
                                    "The ASIO driver \"%s\" did not start beside \"%s\", which runs in this process: %s",
                                    name, other->driverName, outcome.text);
        return beside;
    }
    return outcome;
}

DriverSession *unsubscribe(CaptureState *capture)
{
    DriverSession *session = capture->session;
    if (session == nullptr) {
        resetCaptureState(capture);
        return nullptr;
    }
    // The last subscriber stops the driver first: a callback still running is waited for by
    // the stop, not by the leave.
    const bool last = session->memberCount == 1;
    if (last)
        releaseSessionDriver(*session);
    leave(*session, capture);
    resetCaptureState(capture);
    return last && session->monitorToJoin ? session : nullptr;
}

void closeMonitor(DriverSession *session)
{
    if (session == nullptr)
        return;
    session->monitor.stop();
    std::lock_guard<std::mutex> hold(engineMutex());
    session->monitorToJoin = false;
}

bool restartSession(DriverSession &session)
{
    return actOnRunningSession(session, restartRun);
}

bool recoverSilentSession(DriverSession &session, bool restart)
{
    return actOnRunningSession(
        session, [restart](DriverSession &running) { return restart ? restartRun(running) : endSilentRun(running); });
}
