// Probes of drivers that no session holds, against drivers that are slow to initialise: the
// probe's driver calls run without the engine's lock, so other drivers' sessions and the
// state queries go on meanwhile; a start of the probed driver waits for the probe's object
// to be released and then makes the only one; probes of two drivers and a refresh of the
// driver list while a probe has its driver leave the list as it was.
#include "ASIOSource/driver/driver_apartment.h"
#include "tests/reliability/reliability_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

// Holds the first init() of a driver until opened, or for at most kLongest, so that an engine
// that waits for the init makes the test fail rather than hang. `returned` tells whether the
// init has answered yet.
class BoundedInitGate {
public:
    static constexpr std::chrono::seconds kLongest{10};

    void holdInside(FakeAsioDriver &)
    {
        if (m_used.exchange(true))
            return;
        m_inside.set_value();
        m_opened.wait_for(kLongest);
        m_returned = true;
    }
    bool waitUntilInside() { return m_insideSeen.wait_for(kLongest) == std::future_status::ready; }
    void open() { m_open.set_value(); }
    bool returned() const { return m_returned.load(); }

private:
    std::atomic<bool> m_used{false};
    std::atomic<bool> m_returned{false};
    std::promise<void> m_inside;
    std::future<void> m_insideSeen = m_inside.get_future();
    std::promise<void> m_open;
    std::shared_future<void> m_opened = m_open.get_future().share();
};


// What a probe answered, and the facts it read.
struct ProbeAnswer {
    bool probed;
    DriverInfo info;
};

std::future<ProbeAnswer> probeOnThread(const char *driver, DWORD apartment)
{
    return std::async(std::launch::async, [driver, apartment] {
        const bool com = SUCCEEDED(CoInitializeEx(nullptr, apartment));
        ProbeAnswer answer{false, {}};
        answer.probed = probeDriver(driver, &answer.info);
        if (com)
            CoUninitialize();
        return answer;
    });
}

bool finished(std::future<CaptureError> &call)
{
    return call.wait_for(0s) == std::future_status::ready;
}

// No entry of the list holds a driver and none is loaded: what every probe leaves.
void expectNothingLoaded()
{
    std::lock_guard<std::mutex> hold(engineMutex());
    ASSERT_NE(driverList, nullptr);
    EXPECT_EQ(driverList->currentIndex, -1);
    for (const DriverEntry *entry = driverList->head; entry != nullptr; entry = entry->next)
        EXPECT_EQ(entry->driver, nullptr) << entry->name;
    EXPECT_EQ(currentDriver, nullptr);
}

// How the drivers of a case are registered, and the apartment the host's threads are in.
struct HostCase {
    const char *name;
    const char *threadingModel;
    DWORD apartment;
};

class SlowProbeTest : public ReliabilityTest, public ::testing::WithParamInterface<HostCase> {
protected:
    void TearDown() override
    {
        ReliabilityTest::TearDown();
        endDriverApartment();
    }

    // A driver of one object at a time, so that a second object beside the probe's fails.
    std::unique_ptr<FakeAsioDriver> install(const char *name, int32_t inputs = 2)
    {
        FakeAsioOptions options;
        options.keyName = name;
        options.threadingModel = std::string(GetParam().threadingModel);
        auto fake = std::make_unique<FakeAsioDriver>(options);
        fake->script().acceptedRates = {48000.0};
        fake->script().inputChannels = inputs;
        fake->script().singleInstance = true;
        return fake;
    }
};

TEST_P(SlowProbeTest, aProbeInsideASlowInitHoldsUpNoOtherDriverAndASameDriverStartWaitsForItsObject)
{
    auto slow = install("Slow ASIO", 4);
    auto other = install("Other ASIO");
    BoundedInitGate gate;
    slow->script().duringInit = [&gate](FakeAsioDriver &d) { gate.holdInside(d); };
    DiagnosticsCapture quiet;
    const DWORD apartment = GetParam().apartment;

    std::future<ProbeAnswer> probed = probeOnThread("Slow ASIO", apartment);
    ASSERT_TRUE(gate.waitUntilInside());
    EngineSubscriber same, elsewhere;
    std::future<CaptureError> sameStart = startOnThread(same, "Slow ASIO", apartment);

    // A whole run on another driver, and the state queries, while the probe is inside init.
    EXPECT_EQ(startOnThread(elsewhere, "Other ASIO", apartment).get(), CaptureError::none);
    EXPECT_TRUE(captureIsRunning());
    EXPECT_TRUE(captureIsRunning(elsewhere.record));
    EXPECT_EQ(sessionRate("Other ASIO"), 48000.0);
    EXPECT_EQ(sessionRate("Slow ASIO"), 0.0);
    stopCapture(elsewhere.record);
    EXPECT_FALSE(captureIsRunning());
    EXPECT_EQ(other->objectsAlive(), 0);
    EXPECT_FALSE(gate.returned()) << "another driver's steps waited for the probe's init";
    EXPECT_FALSE(finished(sameStart)) << "the same driver's start did not wait for the probe";
    EXPECT_EQ(slow->objectsCreated(), 1);

    gate.open();
    const ProbeAnswer answer = probed.get();
    EXPECT_TRUE(answer.probed);
    EXPECT_EQ(answer.info.numInputChannels, 4);
    EXPECT_EQ(answer.info.sampleRate, 48000.0);
    // The session's object is made after the probe's is released: a single-instance driver
    // would refuse it otherwise.
    EXPECT_EQ(sameStart.get(), CaptureError::none);
    EXPECT_TRUE(same.events.errors().empty());
    EXPECT_EQ(slow->objectsCreated(), 2);
    EXPECT_EQ(slow->objectsAlive(), 1);
    EXPECT_EQ(sessionCounts("Slow ASIO").driverCreations, 1);
    EXPECT_EQ(sessionRate("Slow ASIO"), 48000.0);
    stopCapture(same.record);
    EXPECT_EQ(slow->objectsAlive(), 0);
    expectNothingLoaded();
}

TEST_P(SlowProbeTest, probesOfTwoDriversAtOnceEachAnswerWithTheirOwnDriversFacts)
{
    auto first = install("First ASIO", 4);
    auto second = install("Second ASIO", 6);
    BoundedInitGate gate;
    first->script().duringInit = [&gate](FakeAsioDriver &d) { gate.holdInside(d); };
    DiagnosticsCapture quiet;
    const DWORD apartment = GetParam().apartment;

    std::future<ProbeAnswer> firstProbe = probeOnThread("First ASIO", apartment);
    ASSERT_TRUE(gate.waitUntilInside());
    std::future<ProbeAnswer> secondProbe = probeOnThread("Second ASIO", apartment);
    EXPECT_EQ(sessionRate("Second ASIO"), 0.0);
    EXPECT_FALSE(gate.returned()) << "a state query waited for the probe's init";
    gate.open();

    const ProbeAnswer firstAnswer = firstProbe.get();
    const ProbeAnswer secondAnswer = secondProbe.get();
    EXPECT_TRUE(firstAnswer.probed);
    EXPECT_EQ(firstAnswer.info.numInputChannels, 4);
    EXPECT_TRUE(secondAnswer.probed);
    EXPECT_EQ(secondAnswer.info.numInputChannels, 6);
    EXPECT_EQ(first->objectsCreated(), 1);
    EXPECT_EQ(second->objectsCreated(), 1);
    EXPECT_EQ(first->objectsAlive(), 0);
    EXPECT_EQ(second->objectsAlive(), 0);
    expectNothingLoaded();
}

TEST_P(SlowProbeTest, aRefreshOfTheDriverListWhileAProbeHasItsDriverKeepsTheProbesObjectInTheList)
{
    auto slow = install("Slow ASIO", 4);
    BoundedInitGate gate;
    slow->script().duringInit = [&gate](FakeAsioDriver &d) { gate.holdInside(d); };
    DiagnosticsCapture quiet;
    const DWORD apartment = GetParam().apartment;

    std::future<ProbeAnswer> probed = probeOnThread("Slow ASIO", apartment);
    ASSERT_TRUE(gate.waitUntilInside());
    // Installed after the list was read: its start reads the catalogue again while the probe's
    // object is the list's loaded driver.
    auto late = install("Late ASIO");
    EngineSubscriber latecomer;
    EXPECT_EQ(startOnThread(latecomer, "Late ASIO", apartment).get(), CaptureError::none);
    EXPECT_EQ(sessionRate("Late ASIO"), 48000.0);
    EXPECT_FALSE(gate.returned()) << "the refresh waited for the probe's init";
    gate.open();

    const ProbeAnswer answer = probed.get();
    EXPECT_TRUE(answer.probed);
    EXPECT_EQ(answer.info.numInputChannels, 4);
    EXPECT_EQ(slow->objectsAlive(), 0);
    expectNothingLoaded();
    stopCapture(latecomer.record);
    EXPECT_EQ(late->objectsAlive(), 0);
    EXPECT_EQ(slow->objectsCreated(), 1);
}

const HostCase kHosts[] = {
    {"freeThreadedDriverMtaHost", "Both", COINIT_MULTITHREADED},
    {"apartmentDriverStaHost", "Apartment", COINIT_APARTMENTTHREADED},
    // Created on the engine's apartment thread, then called from the host's threads.
    {"apartmentDriverMtaHost", "Apartment", COINIT_MULTITHREADED},
};
INSTANTIATE_TEST_SUITE_P(Hosts, SlowProbeTest, ::testing::ValuesIn(kHosts),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
