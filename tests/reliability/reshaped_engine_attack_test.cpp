// Sessions under concurrent hosts: a session's driver is created, initialised and configured
// under the session's own mutex only, so other sessions, probes and rate queries go on while
// one driver is slow; records on one driver share one driver object however they race; and a
// host that stops the graph from inside the abort notification (on the session monitor's
// thread) gets its Stop back promptly.
#include "ASIOSource/driver/driver_apartment.h"
#include "baseclasses/base_object.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/event_recording_graph.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A Stop that waits only for a buffer period, the delivery thread's drain and the monitor.
constexpr std::chrono::seconds kPromptStop(5);

// Holds the driver inside init() until opened; init calls after the first one pass.
class InitGate {
public:
    void holdInside(FakeAsioDriver &)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        if (m_used)
            return;
        m_used = true;
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait(hold, [this] { return m_open; });
    }
    bool waitUntilInside()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, 10s, [this] { return m_inside; });
    }
    void open()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool isOpen()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_used = false;
    bool m_inside = false;
    bool m_open = false;
};


template <class T> bool finished(std::future<T> &call)
{
    return call.wait_for(0s) == std::future_status::ready;
}

// How the drivers of a case are registered, and the apartment the host's threads are in.
struct HostCase {
    const char *name;
    std::optional<std::string> threadingModel;
    DWORD apartment;
};

class SlowDriverTest : public ReliabilityTest, public ::testing::WithParamInterface<HostCase> {
protected:
    void TearDown() override
    {
        ReliabilityTest::TearDown();
        endDriverApartment();
    }

    std::unique_ptr<FakeAsioDriver> install(const char *name)
    {
        FakeAsioOptions options;
        options.keyName = name;
        options.threadingModel = GetParam().threadingModel;
        auto fake = std::make_unique<FakeAsioDriver>(options);
        fake->script().acceptedRates = {48000.0};
        // A second object beside the session's would fail to be created.
        fake->script().singleInstance = true;
        return fake;
    }
};

TEST_P(SlowDriverTest, aDriverInsideASlowInitHoldsUpOnlyItsOwnSessionAndRacingRecordsShareOneObject)
{
    const DWORD apartment = GetParam().apartment;
    auto slow = install("Slow ASIO");
    InitGate gate;
    slow->script().duringInit = [&gate](FakeAsioDriver &d) { gate.holdInside(d); };
    slow->script().controlPanel = [](FakeAsioDriver &) { return ASE_OK; };
    DiagnosticsCapture quiet;

    EngineSubscriber opener, joiner, elsewhere;
    std::future<CaptureError> opened = startOnThread(opener, "Slow ASIO", apartment);
    ASSERT_TRUE(gate.waitUntilInside());
    // Installed after the list was read: the probe of it reads the catalogue again.
    auto other = install("Other ASIO");
    // Started at the same moment on the same driver: it waits for the opening and joins it.
    std::future<CaptureError> joined = startOnThread(joiner, "Slow ASIO", apartment);
    std::future<bool> probed = std::async(std::launch::async, [] {
        DriverInfo info{};
        return probeDriver("Slow ASIO", &info) && info.sampleRate == 48000.0;
    });
    std::future<ControlPanelOutcome> panel =
        std::async(std::launch::async, [] { return openDriverControlPanel("Slow ASIO"); });

    // None of these waits for the slow driver: they take the engine's lock only, or another
    // session's mutex: a rate query, a probe and a whole run on another driver.
    EXPECT_EQ(sessionRate("Slow ASIO"), 0.0);
    EXPECT_FALSE(captureIsRunning());
    DriverInfo otherInfo{};
    EXPECT_TRUE(probeDriver("Other ASIO", &otherInfo));
    EXPECT_EQ(startOnThread(elsewhere, "Other ASIO", apartment).get(), CaptureError::none);
    EXPECT_EQ(sessionRate("Other ASIO"), 48000.0);
    stopCapture(elsewhere.record);
    EXPECT_EQ(other->objectsAlive(), 0);
    EXPECT_FALSE(gate.isOpen());
    EXPECT_FALSE(finished(opened));
    EXPECT_FALSE(finished(joined));
    EXPECT_FALSE(finished(probed));
    EXPECT_FALSE(finished(panel));

    gate.open();
    EXPECT_EQ(opened.get(), CaptureError::none);
    EXPECT_EQ(joined.get(), CaptureError::none);
    // The probe and the panel wait for the opening and then use the session's driver.
    EXPECT_TRUE(probed.get());
    EXPECT_EQ(panel.get(), ControlPanelOutcome::shown);
    EXPECT_EQ(slow->objectsCreated(), 1);
    EXPECT_EQ(sessionCounts("Slow ASIO").subscribers, 2);
    EXPECT_EQ(sessionRate("Slow ASIO"), 48000.0);
    EXPECT_TRUE(opener.events.errors().empty());
    EXPECT_TRUE(joiner.events.errors().empty());

    stopCapture(joiner.record);
    stopCapture(opener.record);
    EXPECT_EQ(slow->objectsAlive(), 0);
    EXPECT_EQ(other->objectsAlive(), 0);
    EXPECT_EQ(openSessionCount(), 0);
}

TEST_P(SlowDriverTest, aRecordWaitingToJoinAnOpeningThatFailsOpensTheSessionItself)
{
    const DWORD apartment = GetParam().apartment;
    auto fake = install("Failing ASIO");
    InitGate gate;
    std::atomic<int> inits{0};
    fake->script().duringInit = [&](FakeAsioDriver &d) {
        // The first object waits, then refuses; later ones initialise at once.
        const bool first = inits.fetch_add(1) == 0;
        gate.holdInside(d);
        d.script().initResult = first ? ASIOFalse : ASIOTrue;
    };
    DiagnosticsCapture quiet;

    EngineSubscriber opener, joiner;
    std::future<CaptureError> opened = startOnThread(opener, "Failing ASIO", apartment);
    ASSERT_TRUE(gate.waitUntilInside());
    std::future<CaptureError> joined = startOnThread(joiner, "Failing ASIO", apartment);
    // Time for the joiner to come to the opening and wait for it; the outcome is the same if
    // it comes later.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(finished(joined));
    gate.open();
    EXPECT_EQ(opened.get(), CaptureError::initRefused);
    EXPECT_EQ(joined.get(), CaptureError::none);
    EXPECT_FALSE(captureSubscribed(opener.record));
    EXPECT_EQ(fake->objectsCreated(), 2);
    EXPECT_EQ(fake->objectsAlive(), 1);
    EXPECT_EQ(openSessionCount(), 1);
    EXPECT_EQ(sessionCounts("Failing ASIO").subscribers, 1);
    EXPECT_TRUE(joiner.events.errors().empty());
    stopCapture(joiner.record);
    EXPECT_EQ(fake->objectsAlive(), 0);
}

TEST_P(SlowDriverTest, nineDriversStartedAtOnceOpenEightSessionsAndTheNinthIsRefused)
{
    const DWORD apartment = GetParam().apartment;
    std::vector<std::unique_ptr<FakeAsioDriver>> drivers;
    std::vector<std::string> names;
    for (int i = 0; i <= kMaxSessions; ++i) {
        names.push_back("Crowd ASIO " + std::to_string(i));
        drivers.push_back(install(names.back().c_str()));
    }
    DiagnosticsCapture quiet;
    std::vector<std::unique_ptr<EngineSubscriber>> subscribers;
    std::vector<std::future<CaptureError>> starts;
    for (int i = 0; i <= kMaxSessions; ++i) {
        subscribers.push_back(std::make_unique<EngineSubscriber>());
        starts.push_back(startOnThread(*subscribers.back(), names[i].c_str(), apartment));
    }
    int started = 0;
    int refused = 0;
    for (std::future<CaptureError> &start : starts) {
        const CaptureError result = start.get();
        started += result == CaptureError::none;
        refused += result == CaptureError::driverInUse;
    }
    EXPECT_EQ(started, kMaxSessions);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(openSessionCount(), kMaxSessions);
    int alive = 0;
    for (const auto &driver : drivers)
        alive += driver->objectsAlive();
    EXPECT_EQ(alive, kMaxSessions);

    stopEveryCapture();
    EXPECT_EQ(openSessionCount(), 0);
    for (const auto &driver : drivers)
        EXPECT_EQ(driver->objectsAlive(), 0);
}

// Records on one driver joining and leaving while its monitor restarts it on every request:
// the driver never has two objects at once, and every start either joins or is told why not.
TEST_P(SlowDriverTest, restartRequestsRacingJoinsAndLeavesNeverMakeASecondObject)
{
    const DWORD apartment = GetParam().apartment;
    auto fake = install("Restarting ASIO");
    FakeAsioScript &script = fake->script();
    script.preferredSize = 32;
    script.driverThread = true;
    script.period = 200us;
    // A reset request every 50 buffers, on the driver's thread, whichever object runs.
    std::atomic<int64_t> buffers{0};
    script.beforeEachBuffer = [&buffers](FakeAsioDriver &d, int32_t) {
        if (++buffers % 50 == 0)
            d.asioMessage(kAsioResetRequest, 0);
    };
    DiagnosticsCapture quiet;

    EngineSubscriber steady;
    ASSERT_EQ(startOnThread(steady, "Restarting ASIO", apartment).get(), CaptureError::none);
    EngineSubscriber joiner;
    for (int cycle = 0; cycle < 40; ++cycle) {
        // After the run ends for too many restarts, the joiner opens a session of its own.
        EXPECT_EQ(startOnThread(joiner, "Restarting ASIO", apartment).get(), CaptureError::none);
        EXPECT_LE(fake->objectsAlive(), 1);
        stopCapture(joiner.record);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_GT(steady.events.restarts(), 0);
    for (CaptureError error : joiner.events.errors())
        EXPECT_EQ(error, CaptureError::tooManyRestarts);
    for (CaptureError error : steady.events.errors())
        EXPECT_EQ(error, CaptureError::tooManyRestarts);
    stopCapture(steady.record);
    EXPECT_EQ(fake->objectsAlive(), 0);
    EXPECT_EQ(openSessionCount(), 0);
}

const HostCase kHosts[] = {
    {"freeThreadedDriverMtaHost", std::string("Both"), COINIT_MULTITHREADED},
    {"apartmentDriverStaHost", std::string("Apartment"), COINIT_APARTMENTTHREADED},
    // Created on the engine's apartment thread, then called from the host's threads.
    {"apartmentDriverMtaHost", std::string("Apartment"), COINIT_MULTITHREADED},
};
INSTANTIATE_TEST_SUITE_P(Hosts, SlowDriverTest, ::testing::ValuesIn(kHosts),
                         [](const auto &info) { return std::string(info.param.name); });

// A host whose graph's Notify stops its filters at once when a run aborts, as some hosts do,
// on the thread that notifies.
struct StoppingHost {
    StoppingHost()
    {
        graph.onNotify = [this](LONG code) {
            if (code != EC_ERRORABORT || filters.empty() || stops.load() > 0)
                return;
            const auto began = std::chrono::steady_clock::now();
            HRESULT result = S_OK;
            for (IBaseFilter *filter : filters) {
                if (HRESULT hr = filter->Stop(); FAILED(hr))
                    result = hr;
            }
            for (IBaseFilter *filter : filters) {
                if (HRESULT hr = runAgain ? filter->Run(0) : S_OK; FAILED(hr))
                    result = hr;
            }
            took.store(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began));
            stopResult.store(result);
            stops.fetch_add(1);
        };
    }

    EventRecordingGraph graph;
    std::vector<IBaseFilter *> filters;
    bool runAgain = false;  // runs the filters again at once, on the same thread
    std::atomic<int> stops{0};
    std::atomic<HRESULT> stopResult{E_FAIL};
    std::atomic<std::chrono::microseconds> took{};
};

struct AbortHost {
    const char *name;
    int filters;
    bool runAgain;
};

class StopInsideAbortTest : public ReliabilityTest, public ::testing::WithParamInterface<AbortHost> {};

TEST_P(StopInsideAbortTest, aHostThatStopsTheGraphInsideTheAbortNotificationGetsItsStopBackPromptly)
{
    const int filterCount = GetParam().filters;
    FakeAsioDriver fake("Aborting ASIO");
    FakeAsioScript &script = fake.script();
    script.preferredSize = 64;
    script.acceptedRates = {48000.0};
    script.driverThread = true;
    script.period = 200us;

    StoppingHost host;
    host.runAgain = GetParam().runAgain;
    std::vector<std::unique_ptr<FilterUnderTest>> sources;
    std::vector<CSinkFilter *> sinks;
    for (int i = 0; i < filterCount; ++i) {
        sources.push_back(std::make_unique<FilterUnderTest>());
        FilterUnderTest &source = *sources.back();
        ASSERT_TRUE(source.created());
        ASSERT_EQ(source.filter()->JoinFilterGraph(&host.graph, i == 0 ? L"first" : L"second"), S_OK);
        {
            DiagnosticsCapture quiet;
            ASSERT_EQ(source.selector()->SetDriver("Aborting ASIO"), S_OK);
        }
        sinks.push_back(CSinkFilter::Create());
        ASSERT_EQ(source.connect(sinks.back()->InputPin()), S_OK);
        ASSERT_EQ(sinks.back()->Run(0), S_OK);
        host.filters.push_back(source.filter());
    }
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    {
        DiagnosticsCapture quiet;
        for (auto &source : sources)
            ASSERT_EQ(source->filter()->Run(0), S_OK);
        for (CSinkFilter *sink : sinks)
            ASSERT_TRUE(sink->WaitForSamples(5, 10s));
        // The restart that the reset asks for finds a driver that no longer initialises: the
        // monitor ends the run and tells each filter, whose graph then stops on that thread.
        fake.failNext("init", 0);
        Watchdog deadlock(30s);
        deadlock.kick("Stop inside EC_ERRORABORT");
        fake.asioMessage(kAsioResetRequest, 0);
        EXPECT_TRUE(eventually([&] { return host.stops.load() > 0; }, 20s));
    }
    EXPECT_EQ(host.stopResult.load(), S_OK);
    EXPECT_LT(host.took.load(), kPromptStop);
    if (host.runAgain) {
        // The run that the host started from inside the report streams, and stops as any.
        const int64_t before = fake.buffersDelivered();
        EXPECT_TRUE(eventually([&] { return fake.buffersDelivered() > before + 10 && openSessionCount() == 1; }));
        EXPECT_EQ(fake.objectsAlive(), 1);
        for (auto &source : sources)
            EXPECT_EQ(source->filter()->Stop(), S_OK);
        EXPECT_EQ(fake.objectsAlive(), 0);
        EXPECT_TRUE(eventually([&] { return CBaseObject::ObjectsActive() == objectsBefore; }));
        for (auto &source : sources)
            source->filter()->JoinFilterGraph(nullptr, nullptr);
        sources.clear();
        for (CSinkFilter *sink : sinks) {
            sink->Stop();
            sink->Release();
        }
        return;
    }
    for (auto &source : sources) {
        FILTER_STATE state = State_Running;
        EXPECT_EQ(source->filter()->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
    }
    EXPECT_EQ(fake.objectsAlive(), 0);
    EXPECT_EQ(openSessionCount(), 0);
    // The monitor's thread, which nobody could join, keeps the module loaded until it has ended.
    EXPECT_TRUE(eventually([&] { return CBaseObject::ObjectsActive() == objectsBefore; }));

    // The place is free again: the filters run anew on the same driver.
    {
        DiagnosticsCapture quiet;
        for (auto &source : sources)
            ASSERT_EQ(source->filter()->Run(0), S_OK);
        EXPECT_TRUE(eventually([&] { return fake.buffersDelivered() > 0 && openSessionCount() == 1; }));
        for (auto &source : sources)
            EXPECT_EQ(source->filter()->Stop(), S_OK);
    }
    for (auto &source : sources)
        source->filter()->JoinFilterGraph(nullptr, nullptr);
    sources.clear();
    for (CSinkFilter *sink : sinks) {
        sink->Stop();
        sink->Release();
    }
    EXPECT_EQ(fake.objectsAlive(), 0);
}

const AbortHost kAbortHosts[] = {
    {"oneFilter", 1, false},
    {"twoFiltersOnOneDriver", 2, false},
    {"oneFilterRunAgainAtOnce", 1, true},
};
INSTANTIATE_TEST_SUITE_P(Hosts, StopInsideAbortTest, ::testing::ValuesIn(kAbortHosts),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
