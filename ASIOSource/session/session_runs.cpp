// Driver sessions on the host's, graph's and monitor's threads. Each step holds the
// session's own mutex throughout and the engine's lock only where it touches the table or the
// driver list (driver_session.h): the driver's creation, init, settings, createBuffers, start,
// stop, disposeBuffers and Release run without the engine's lock. The driver calls back only
// between a successful start and the return of its stop, and into a subscriber only while it
// holds its place, so everything the callbacks read of a session is prepared before its start
// and of a subscriber before its place is filled, and freed only after the stop or the leave.
#include "ASIOSource/session/session_runs.h"

#include "ASIOSource/realtime/buffer_switch.h"
#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/asio/capture_events.h"
#include "ASIOSource/session/capture_monitor.h"
#include "ASIOSource/driver/driver_list.h"
#include "ASIOSource/session/driver_session.h"
#include "ASIOSource/asio/capture_ring.h"
#include "ASIOSource/conversion/sample_types.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Subscribers that a restart could no longer serve, and why, told after the lock is released.
struct LeftSubscribers {
    CaptureEvents *events[kMaxSubscribers] = {};
    RunFailure why[kMaxSubscribers];
    int32_t count = 0;
    void add(CaptureEvents *told, const RunFailure &reason)
    {
        events[count] = told;
        why[count] = reason;
        ++count;
    }
};

DriverSession *idleSession()
{
    for (int32_t tableIndex = 0; tableIndex < kMaxSessions; ++tableIndex) {
        if (sessionAt(tableIndex).idle())
            return &sessionAt(tableIndex);
    }
    return nullptr;
}

const DriverSession *otherRunningSession(const DriverSession &session)
{
    for (int32_t tableIndex = 0; tableIndex < kMaxSessions; ++tableIndex) {
        const DriverSession &other = sessionAt(tableIndex);
        if (&other != &session && other.started)
            return &other;
    }
    return nullptr;
}

// Creates the session's own object of the named driver, once a probe's object of it is gone.
// The list is read under the engine's lock only to find the driver's class; the creation, which may take long (and may run on the
// apartment thread), runs without it. `again`: a restart's creation, whose failures all read
// "could not be loaded again".
RunFailure createSessionDriver(DriverSession &session, const char *name, bool again)
{
    GUID classId{};
    bool listMade = false;
    bool listed = false;
    {
        std::unique_lock<std::mutex> table(engineMutex());
        waitUntilNotProbed(name, table);
        listMade = ensureDriverList();
        listed = listMade && driverList->findDriverClass(name, &classId);
    }
    IASIO *driver = nullptr;
    DriverCreation creation;
    if (listed)
        creation = createDriver(classId, &driver);
    if (driver != nullptr) {
        std::lock_guard<std::mutex> table(engineMutex());
        session.stream.driver = driver;
        ++session.driverCreations;
        return RunFailure{};
    }
    if (again)
        return failure(CaptureError::driverNotFound, "After a reset the ASIO driver \"%s\" could not be loaded again",
                       name);
    if (!listMade)
        return failure(CaptureError::driverListUnavailable, "The list of installed ASIO drivers could not be made");
    if (name[0] == '\0')
        return failure(CaptureError::noDriverSelected, "No ASIO driver is selected");
    char why[256];
    if (listed && describeCreationFailure(creation, name, why, sizeof why))
        return failure(CaptureError::driverNotFound, "%s", why);
    return failure(CaptureError::driverNotFound, "No installed ASIO driver named \"%s\" could be loaded", name);
}

// Stops (when it runs), disposes of the buffers of (when it was initialised) and releases the
// session's driver. The session's mutex held, the engine's not: the driver's calls may take
// long.
void releaseSessionDriver(DriverSession &session)
{
    SessionStream &stream = session.stream;
    IASIO *driver = stream.driver;
    if (driver == nullptr)
        return;
    if (session.started)
        driver->stop();
    {
        std::lock_guard<std::mutex> table(engineMutex());
        session.started = false;
    }
    // Waits for a buffer switch that a driver's stop left running, before the driver's
    // buffers and the subscribers' go.
    endCaptureRun(stream);
    // A message flagged by the last buffers is still shown, though the run is over.
    if (takeUnsupportedFormatNotice(stream))
        showUnsupportedFormatBox();
    if (session.initialised)
        driver->disposeBuffers();
    session.initialised = false;
    driver->Release();
    std::lock_guard<std::mutex> table(engineMutex());
    stream.driver = nullptr;
}

// The facts a probe of the session's driver gets while the session holds it: the driver's,
// with its buffers' channel types, the rates an earlier probe found it accepts and the
// session's own. Which of them a filter may choose while the session runs is the filter's
// rule (its caps list the session's rate only).
void keepProbeFacts(DriverSession &session)
{
    DriverInfo &facts = session.probeFacts;
    facts = session.stream.info;
    facts.acceptedRates = rememberedAcceptedRates(session.driverName);
    for (int i = 0; i < kStandardRateCount; ++i) {
        if (kStandardRates[i] == session.stream.info.sampleRate)
            facts.acceptedRates |= standardRateBit(i);
    }
}

// Brings the session's driver to `rate` when it runs at another one; a driver that refuses
// fails the run with both rates in the text, which `opening` begins ("The" or "After a reset
// the").
RunFailure holdRate(DriverSession &session, double rate, const char *opening)
{
    IASIO *driver = session.stream.driver;
    DriverInfo &info = session.stream.info;
    if (info.sampleRate == rate)
        return RunFailure{};
    const double driverRate = info.sampleRate;
    if (driver->setSampleRate(rate) != ASE_OK || readSampleRate(driver, &info) != ASE_OK || info.sampleRate != rate)
        return failure(CaptureError::rateRefused, "%s ASIO driver \"%s\" runs at %.0f Hz and refused the stream's %.0f Hz",
                       opening, session.driverName, driverRate, rate);
    printLine("ASIOGetSampleRate (sampleRate: %f);\n", info.sampleRate);
    return RunFailure{};
}

// How a session's driver is brought up: at the session's opening, or again after a reset.
struct BringUp {
    const char *opening;  // how the failures' texts begin: "The" or "After a reset the"
    double requested;     // the rate asked of the driver first (0: 44100 Hz where it can)
    double kept;          // a rate the settings keep although it lies outside (0, 96000]
    bool holdsRate;       // the driver runs at `kept` or not at all
};

// Initialises and configures the session's new driver and creates its buffers for every
// input: the same steps for an opening and a restart. The session's mutex held, the engine's
// lock not, since the driver's calls may take long.
RunFailure configureDriver(DriverSession &session, const BringUp &how)
{
    SessionStream &stream = session.stream;
    IASIO *driver = stream.driver;
    DriverInfo &info = stream.info;
    const char *name = session.driverName;
    if (initDriver(driver, &info) != 0)
        return failure(CaptureError::initRefused, "%s ASIO driver \"%s\" did not initialise: %s", how.opening, name,
                       info.identity.errorMessage);
    session.initialised = true;
    requestRate(driver, how.requested);
    printIdentity(info.identity);
    if (int32_t result = queryStaticData(driver, &info, how.kept); result != 0)
        return failure(CaptureError::settingsUnreadable, "%s ASIO driver \"%s\" cannot be used: %s", how.opening, name,
                       settingsProblem(result));
    // Another program or the driver's panel may have changed the rate since the probe, and a
    // restarted driver must come back to the session's: the buffers are labelled with the
    // connections' rate, so the driver runs at it or not at all.
    if (how.holdsRate) {
        if (RunFailure held = holdRate(session, how.kept, how.opening); held.error != CaptureError::none)
            return held;
    }
    {
        // An object the session gave up may still call back from a thread of its own.
        std::lock_guard<std::mutex> table(engineMutex());
        takeNextCallbackGeneration(session);
    }
    if (ASIOError result = createDriverBuffers(driver, session.currentCallbacks(), &info); result != ASE_OK)
        return failure(CaptureError::buffersRefused, "%s ASIO driver \"%s\" refused buffers of %d frames (ASIO error %d)",
                       how.opening, name, static_cast<int>(info.preferredSize), static_cast<int>(result));
    prepareSessionBuffers(stream, info);
    keepProbeFacts(session);
    return RunFailure{};
}

// Opens the session in the table entry that subscribe claimed: its driver created and configured,
// not yet started. The session's mutex held, the engine's lock not.
RunFailure openSession(DriverSession &session, const char *name, const CaptureRequest &request)
{
    {
        std::lock_guard<std::mutex> table(engineMutex());
        session.driverCreations = 0;
        session.driverStarts = 0;
        session.restartsKept = 0;
        session.stream.placesUsed.store(0);
    }
    beginCaptureRun(session.stream);
    if (RunFailure created = createSessionDriver(session, name, false); created.error != CaptureError::none)
        return created;
    const double wanted = request.sampleRate > 0.0 ? request.sampleRate : request.formatRate;
    if (RunFailure configured = configureDriver(session, BringUp{"The", request.sampleRate, wanted, wanted > 0.0});
        configured.error != CaptureError::none)
        return configured;
    std::lock_guard<std::mutex> table(engineMutex());
    session.runRate = session.stream.info.sampleRate;
    session.runInputBuffers = session.stream.info.numInputBuffers;
    setRunRate(session.stream, session.runRate);
    return RunFailure{};
}

// Starts the session's configured driver; the session's mutex held, the engine's not, since a
// driver's start may take long. The run's first start also starts the session's monitor,
// which stays through restarts until the last subscriber leaves.
RunFailure startDriver(DriverSession &session, const char *opening)
{
    ASIOError started = session.stream.driver->start();
    if (started != ASE_OK)
        return failure(CaptureError::startRefused, "%s ASIO driver \"%s\" did not start (ASIO error %d)", opening,
                       session.driverName, static_cast<int>(started));
    printLine("\nASIO Driver started succefully.\n\n");
    std::lock_guard<std::mutex> table(engineMutex());
    session.started = true;
    ++session.driverStarts;
    if (!session.monitorToJoin) {
        session.monitor.start(&session);
        session.monitorToJoin = true;
    }
    return RunFailure{};
}

// Which of the session's input buffers the record's request takes: from its first input as
// many as it asks for (0: all from there, at most 32). A range the driver's inputs no longer
// hold fails: the buffers would carry other inputs than the connection names.
RunFailure rangeFor(const DriverSession &session, const CaptureRequest &request, int32_t *first, int32_t *count)
{
    const DriverInfo &info = session.stream.info;
    const int32_t buffers = info.numInputBuffers < kMaxInputBuffers ? info.numInputBuffers : kMaxInputBuffers;
    const int32_t asked = request.inputCount > kMaxCapturedInputs ? kMaxCapturedInputs : request.inputCount;
    *first = request.firstInput > 0 ? request.firstInput : 0;
    *count = 0;
    if (asked > 0 ? int64_t{*first} + asked > buffers : *first > 0 && *first >= buffers) {
        const int32_t shown = asked > 0 ? asked : 1;
        return failure(CaptureError::formatChanged,
                       "The ASIO driver \"%s\" now has %d inputs; this source's format takes %d from input %d on",
                       session.driverName, static_cast<int>(buffers), static_cast<int>(shown),
                       static_cast<int>(*first + 1));
    }
    *count = asked > 0 ? asked : buffers - *first;
    if (asked <= 0 && *count > kDefaultInputBuffers)
        *count = kDefaultInputBuffers;
    if (*count < 0)
        *count = 0;
    return RunFailure{};
}

// Gives the record a place among the session's subscribers with its own plan and ring. The
// session's mutex and the engine's lock held.
RunFailure join(DriverSession &session, CaptureState *capture)
{
    SessionStream &stream = session.stream;
    int32_t place = 0;
    while (place < kMaxSubscribers && session.records[place] != nullptr)
        ++place;
    if (place == kMaxSubscribers)
        return failure(CaptureError::driverInUse, "%d ASIO sources of this process already capture from \"%s\"",
                       static_cast<int>(kMaxSubscribers), session.driverName);

    int32_t first = 0;
    int32_t count = 0;
    if (RunFailure range = rangeFor(session, capture->request, &first, &count); range.error != CaptureError::none)
        return range;
    const OutputSampleFormat output = capture->request.outputFormat;
    planSubscriber(stream, place, first, count, output);
    // The ring's slots are sized here, on this thread, before the driver's thread can write.
    if (capture->ring != nullptr) {
        capture->ring->allocateFor(stream.info.preferredSize, count * outputSampleBytes(output));
        stream.timing.announceRun(*capture->ring);
    }
    capture->session = &session;
    capture->subscriberPlace = place;
    capture->timingSession.store(&stream);
    session.records[place] = capture;
    ++session.subscriberCount;
    if (stream.placesUsed.load() <= place)
        stream.placesUsed.store(place + 1, std::memory_order_release);
    stream.subscribers[place].store(capture, std::memory_order_release);

    // The record stays subscribed (its buffers show the message), but the host hears of it now.
    const int32_t type = stream.info.channelInfos[first].type;
    if (sampleTypeIsUnsupported(type))
        return failure(CaptureError::unsupportedSampleType,
                       "The ASIO driver \"%s\" delivers samples of type %d, which cannot be converted",
                       session.driverName, static_cast<int>(type));
    return RunFailure{};
}

void leave(DriverSession &session, CaptureState *capture)
{
    const int32_t place = capture->subscriberPlace;
    session.stream.subscribers[place].store(nullptr);
    waitForBufferSwitch(session.stream);
    session.records[place] = nullptr;
    --session.subscriberCount;
    capture->session = nullptr;
}

// After a restart at another buffer size a record's next buffer starts where its last one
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

// Counts a restart about to begin; false when the last kRestartLimit began within
// kRestartWindow of it, so that a driver asking on every buffer cannot restart forever.
bool mayRestartAgain(DriverSession &session)
{
    const auto now = std::chrono::steady_clock::now();
    if (session.restartsKept == kRestartLimit && now - session.restartTimes[0] < kRestartWindow)
        return false;
    if (session.restartsKept == kRestartLimit) {
        for (int32_t i = 1; i < kRestartLimit; ++i)
            session.restartTimes[i - 1] = session.restartTimes[i];
        --session.restartsKept;
    }
    session.restartTimes[session.restartsKept++] = now;
    return true;
}

// The body of a restart inside the run, with the driver running. Subscribers that the
// restarted driver can no longer serve go into `left`.
RunFailure restartRun(DriverSession &session, LeftSubscribers &left)
{
    const char *name = session.driverName;
    const double runRate = session.runRate;
    if (!mayRestartAgain(session))
        return failure(CaptureError::tooManyRestarts,
                       "The ASIO driver \"%s\" asked for %d restarts within %d s; the run ends rather than restart it "
                       "again",
                       name, static_cast<int>(kRestartLimit + 1), static_cast<int>(kRestartWindow.count()));
    releaseSessionDriver(session);
    SessionStream &stream = session.stream;
    // Requests made until now are answered by this restart, however many there were.
    clearRestartRequest(stream);
    if (RunFailure created = createSessionDriver(session, name, true); created.error != CaptureError::none)
        return created;
    // The connections' formats hold the session's rate: the driver must come back to it.
    if (RunFailure configured = configureDriver(session, BringUp{"After a reset the", runRate, runRate, true});
        configured.error != CaptureError::none)
        return configured;

    std::unique_lock<std::mutex> table(engineMutex());
    const DriverInfo &info = stream.info;
    // No buffer switch runs: each subscriber is planned again in its place, for its range. One
    // whose range or first sample type the driver no longer has leaves the stream (its place
    // empty for the driver's thread) and hears why; its own Stop ends its subscription.
    int32_t kept = 0;
    for (int32_t place = 0; place < kMaxSubscribers; ++place) {
        CaptureState *capture = session.records[place];
        if (capture == nullptr || stream.subscribers[place].load() == nullptr)
            continue;
        const SubscriberPlan &plan = stream.plans[place];
        const int32_t first = plan.firstBuffer;
        const int32_t count = plan.conversion.channelCount;
        const OutputSampleFormat output = capture->request.outputFormat;
        RunFailure unfit;
        if (int64_t{first} + count > info.numInputBuffers)
            unfit = failure(CaptureError::formatChanged,
                            "After a reset the ASIO driver \"%s\" has %d inputs; this source's format takes %d "
                            "from input %d on",
                            name, static_cast<int>(info.numInputBuffers), static_cast<int>(count),
                            static_cast<int>(first + 1));
        else if (sampleTypeIsUnsupported(info.channelInfos[first].type))
            unfit = failure(CaptureError::unsupportedSampleType,
                            "After a reset the ASIO driver \"%s\" delivers samples of type %d, which cannot be "
                            "converted",
                            name, static_cast<int>(info.channelInfos[first].type));
        if (unfit.error != CaptureError::none) {
            stream.subscribers[place].store(nullptr);
            left.add(capture->events, unfit);
            continue;
        }
        ++kept;
        planSubscriber(stream, place, first, count, output);
        // Buffers of another size may need larger slots; the delivery thread goes on meanwhile.
        if (capture->ring != nullptr) {
            capture->ring->ensureSlotsFor(info.preferredSize, count * outputSampleBytes(output));
            stream.timing.announceRun(*capture->ring);
        }
        continueTimesAfterRestart(capture, info);
        if (capture->events != nullptr)
            capture->events->captureRestarted();
    }
    if (kept == 0)
        return left.count > 0 ? left.why[0]
                              : failure(CaptureError::formatChanged,
                                        "After a reset the ASIO driver \"%s\" serves none of its sources", name);
    session.runInputBuffers = info.numInputBuffers;

    resumeCaptureRun(stream);
    table.unlock();
    return startDriver(session, "After a reset the");
}

// Ends a run whose driver stays silent; the subscribers' stops do the rest.
RunFailure endSilentRun(DriverSession &session, LeftSubscribers &)
{
    releaseSessionDriver(session);
    return failure(CaptureError::driverSilent,
                   "The ASIO driver \"%s\" stopped calling back and did not start again after a restart",
                   session.driverName);
}

// The session whose failure reports this thread is making now, if any.
thread_local const DriverSession *reportingFor = nullptr;

// Runs `step` on a running session with the session's mutex held and reports its failure to
// the session's subscribers afterwards, and to those it left behind, with no lock held; a
// failed step leaves the session without a driver. While a control panel of the session's
// driver is open nothing is done: the request stays pending until the panel returns. False
// when the run has ended.
template <class Step> bool actOnRunningSession(DriverSession &session, Step step)
{
    LeftSubscribers left;
    CaptureEvents *told[kMaxSubscribers] = {};
    RunFailure outcome;
    {
        std::lock_guard<std::mutex> own(session.driverMutex);
        {
            std::lock_guard<std::mutex> table(engineMutex());
            if (!session.started)
                return false;
            if (session.panelsOpen.load() > 0)
                return true;
            session.restarting = true;
        }
        outcome = step(session, left);
        if (outcome.error != CaptureError::none) {
            releaseSessionDriver(session);
            left.count = 0;
            for (int32_t place = 0; place < kMaxSubscribers; ++place)
                told[place] = session.records[place] != nullptr ? session.records[place]->events : nullptr;
        }
        std::lock_guard<std::mutex> table(engineMutex());
        session.restarting = false;
        if (outcome.error == CaptureError::none && left.count == 0)
            return true;
        ++session.reportsInFlight;
    }
    // A host may stop the graph from inside the report, on this thread: its subscriber's leave
    // must not wait for the report that is calling it.
    reportingFor = &session;
    for (CaptureEvents *events : told) {
        if (events != nullptr)
            events->captureFailed(outcome.error, outcome.text);
    }
    for (int32_t i = 0; i < left.count; ++i) {
        if (left.events[i] != nullptr)
            left.events[i]->captureFailed(left.why[i].error, left.why[i].text);
    }
    reportingFor = nullptr;
    {
        // Signalled under the lock: a monitor that ends by itself (closeMonitor) may be the
        // last to touch the signal before the module goes.
        std::lock_guard<std::mutex> hold(engineMutex());
        --session.reportsInFlight;
        reportsMade().notify_all();
    }
    return outcome.error == CaptureError::none;
}

bool opensTheDriver(CaptureError error)
{
    return error == CaptureError::initRefused || error == CaptureError::settingsUnreadable ||
           error == CaptureError::buffersRefused || error == CaptureError::startRefused;
}

} // namespace

DriverSession *sessionOn(const char *name)
{
    for (int32_t tableIndex = 0; tableIndex < kMaxSessions; ++tableIndex) {
        DriverSession &session = sessionAt(tableIndex);
        // A restart between its driver objects holds the name too.
        if ((session.stream.driver != nullptr || session.claimed || session.restarting) &&
            std::strcmp(session.driverName, name) == 0)
            return &session;
    }
    return nullptr;
}

DriverSession *settledSessionOn(const char *name, std::unique_lock<std::mutex> &own)
{
    for (;;) {
        DriverSession *found = nullptr;
        {
            std::lock_guard<std::mutex> table(engineMutex());
            found = sessionOn(name);
            if (found == nullptr)
                return nullptr;
        }
        // A step under way holds the session's mutex: once it is had, the step is over.
        own = std::unique_lock<std::mutex>(found->driverMutex);
        std::lock_guard<std::mutex> table(engineMutex());
        if (found->stream.driver != nullptr && std::strcmp(found->driverName, name) == 0)
            return found;
        own.unlock();
    }
}

namespace {

// Opens a session for `capture` in the table entry that subscribe claimed, and starts it.
RunFailure openAndJoin(DriverSession &session, CaptureState *capture, const char *name)
{
    std::unique_lock<std::mutex> own(session.driverMutex);
    RunFailure outcome = openSession(session, name, capture->request);
    RunFailure joined;
    if (outcome.error == CaptureError::none) {
        std::lock_guard<std::mutex> table(engineMutex());
        joined = join(session, capture);
        if (joined.error != CaptureError::none && joined.error != CaptureError::unsupportedSampleType)
            outcome = joined;
    }
    if (outcome.error == CaptureError::none)
        outcome = startDriver(session, "The");
    if (outcome.error == CaptureError::none) {
        std::lock_guard<std::mutex> table(engineMutex());
        session.claimed = false;
        return joined;
    }

    if (capture->session == &session) {
        std::lock_guard<std::mutex> table(engineMutex());
        leave(session, capture);
    }
    releaseSessionDriver(session);
    resetCaptureState(capture);
    std::lock_guard<std::mutex> table(engineMutex());
    session.claimed = false;
    const DriverSession *other = otherRunningSession(session);
    if (other != nullptr && opensTheDriver(outcome.error)) {
        RunFailure beside = failure(CaptureError::notBesideOthers,
                                    "The ASIO driver \"%s\" did not start beside \"%s\", which runs in this process: %s",
                                    name, other->driverName, outcome.text);
        return beside;
    }
    return outcome;
}

} // namespace

RunFailure subscribe(CaptureState *capture, const char *name)
{
    resetCaptureState(capture);
    for (;;) {
        DriverSession *idle = nullptr;
        {
            std::lock_guard<std::mutex> table(engineMutex());
            if (name[0] == '\0' || sessionOn(name) == nullptr) {
                idle = idleSession();
                if (idle == nullptr)
                    return failure(CaptureError::driverInUse,
                                   "%d ASIO drivers already run in this process; stop one first",
                                   static_cast<int>(kMaxSessions));
                idle->claimed = true;
                std::snprintf(idle->driverName, sizeof idle->driverName, "%s", name);
            }
        }
        if (idle != nullptr)
            return openAndJoin(*idle, capture, name);

        std::unique_lock<std::mutex> own;
        DriverSession *running = settledSessionOn(name, own);
        if (running == nullptr)
            continue;  // its session ended meanwhile: open one
        std::lock_guard<std::mutex> table(engineMutex());
        const double asked =
            capture->request.sampleRate > 0.0 ? capture->request.sampleRate : capture->request.formatRate;
        if (asked > 0.0 && asked != running->runRate)
            return failure(CaptureError::rateInUse,
                           "The ASIO device \"%s\" runs at %.0f Hz for other sources of this process; this source's "
                           "format asks for %.0f Hz",
                           name, running->runRate, asked);
        return join(*running, capture);
    }
}

DriverSession *unsubscribe(CaptureState *capture)
{
    DriverSession *session = nullptr;
    {
        std::lock_guard<std::mutex> table(engineMutex());
        session = capture->session;
    }
    if (session == nullptr) {
        resetCaptureState(capture);
        return nullptr;
    }
    std::lock_guard<std::mutex> own(session->driverMutex);
    bool last = false;
    {
        std::lock_guard<std::mutex> table(engineMutex());
        last = session->subscriberCount == 1;
        session->claimed = last;
    }
    // The last subscriber stops the driver first: a callback still running is waited for by
    // the stop, not by the leave.
    if (last)
        releaseSessionDriver(*session);
    std::lock_guard<std::mutex> table(engineMutex());
    leave(*session, capture);
    resetCaptureState(capture);
    if (last)
        session->claimed = false;
    return last && session->monitorToJoin ? session : nullptr;
}

bool reportingOnThisThread(const DriverSession *session)
{
    return session != nullptr && reportingFor == session;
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
    return actOnRunningSession(session, [restart](DriverSession &running, LeftSubscribers &left) {
        return restart ? restartRun(running, left) : endSilentRun(running, left);
    });
}
