// State changes against deliveries in progress on the pin's delivery thread. The driver's stop
// waits for the callback in progress, as real drivers do; the callbacks only queue their
// buffers and return, whatever the delivery waits for, and Stop ends the delivery too.
#include "tests/filter/filter_harness.h"
#include "tests/filter/scripted_sink.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

const char kDriverName[] = "Filter Test ASIO";

bool driverWasAskedTo(const FakeAsioDriver &driver, const std::string &call)
{
    const std::vector<std::string> calls = driver.calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Waits until `condition` holds; false after a generous limit.
template <class Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 10000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

class StopVersusDelivery : public ::testing::Test {
protected:
    StopVersusDelivery() : driver(kDriverName) { driver.script().driverThread = true; }

    void SetUp() override { resetCaptureEngine(); }
    void TearDown() override { resetCaptureEngine(); }

    // Waits until the driver's callbacks for `count` buffers have returned: none of them waits
    // for the delivery.
    void waitForCallbacksReturned(int64_t count)
    {
        ASSERT_TRUE(driver.waitForBuffers(count, std::chrono::milliseconds(10000)));
        ASSERT_TRUE(eventually([&] { return !driver.callbackInProgress(); }));
        // Let the delivery thread reach its wait; the outcome must be the same if it has not yet.
        std::this_thread::sleep_for(20ms);
    }

    FakeAsioDriver driver;
};

// Downstream holds the allocator's one sample, so the delivery waits in GetDeliveryBuffer.
TEST_F(StopVersusDelivery, StopReturnsWhileADeliveryWaitsForTheOnlySample)
{
    ComRef<CLiveSource> filter(newLiveSource());
    ComRef<CSinkFilter> sink(CSinkFilter::Create());
    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);

    IMediaSample *held = nullptr;
    ASSERT_EQ(sink->NotifiedAllocator()->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    driver.releaseBuffers(2);
    waitForCallbacksReturned(2);

    expectReturns("Stop", [&] { EXPECT_EQ(filter->Stop(), S_OK); });
    EXPECT_FALSE(driver.threadRunning());
    EXPECT_EQ(sink->SampleCount(), 0u) << "the waiting buffer was refused";
    held->Release();

    sink->Stop();
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();
}

// The delivery is inside downstream's Receive, which returns once downstream is released or
// stopped, as a graph does when it stops its filters.
TEST_F(StopVersusDelivery, StopReturnsOnceADeliveryInsideDownstreamReturns)
{
    for (bool stopDownstreamFirst : {false, true}) {
        SCOPED_TRACE(stopDownstreamFirst ? "downstream stopped first" : "downstream released during Stop");
        resetCaptureEngine();
        driver.clearCalls();
        ComRef<CLiveSource> filter(newLiveSource());
        ComRef<CSinkFilter> sink(CSinkFilter::Create());
        ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
        ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
        ASSERT_EQ(sink->Run(0), S_OK);
        ASSERT_EQ(filter->Run(0), S_OK);
        sink->BlockReceive();
        driver.releaseBuffers(2);
        ASSERT_TRUE(sink->WaitForBlockedReceive(10s));

        expectReturns("Stop", [&] {
            if (stopDownstreamFirst) {
                EXPECT_EQ(sink->Stop(), S_OK);
                EXPECT_EQ(filter->Stop(), S_OK);
                return;
            }
            auto stopped = std::async(std::launch::async, [&] { return filter->Stop(); });
            EXPECT_TRUE(eventually([&] { return driverWasAskedTo(driver, "stop"); }));
            sink->ReleaseReceive();
            EXPECT_EQ(stopped.get(), S_OK);
        });
        EXPECT_FALSE(driver.threadRunning());
        EXPECT_EQ(sink->SampleCount(), 1u);

        sink->Stop();
        filter->pin()->Disconnect();
        sink->InputPin()->Disconnect();
    }
}

// Capture starts before the pin is active: a buffer that comes meanwhile waits for Pause.
TEST_F(StopVersusDelivery, ABufferArrivingDuringPauseGoesDownstreamOncePauseHasFinished)
{
    ComRef<CLiveSource> filter(newLiveSource());
    ComRef<CScriptedSink> sink(CScriptedSink::Create());
    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);
    sink->HoldCommit();

    // Pause runs on this thread, whose COM apartment holds the driver's class object; another
    // thread plays the driver's side while Pause waits in the allocator's Commit.
    auto meanwhile = std::async(std::launch::async, [&] {
        bool held = sink->WaitForHeldCommit(10s);
        EXPECT_TRUE(held) << "capture runs, the allocator is being committed";
        if (held) {
            driver.releaseBuffers(2);
            waitForCallbacksReturned(2);
            EXPECT_EQ(sink->ReceivedCount(), 0u);
        }
        sink->ReleaseCommit();
    });
    EXPECT_EQ(filter->Pause(), S_OK);
    meanwhile.get();
    EXPECT_TRUE(eventually([&] { return sink->ReceivedCount() == 1u; }));

    filter->Stop();
    sink->Stop();
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();
}

// A paced driver delivers all the while; no cycle of state changes may hang or lose the pin.
TEST_F(StopVersusDelivery, StateCyclesAgainstAPacedDriverNeverHang)
{
    driver.script().period = 500us;
    driver.script().preferredSize = 64;
    ComRef<CLiveSource> filter(newLiveSource());
    ComRef<CSinkFilter> sink(CSinkFilter::Create());
    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);

    expectReturns("twenty cycles", [&] {
        for (int cycle = 0; cycle < 20; ++cycle) {
            ASSERT_EQ(sink->Run(0), S_OK);
            ASSERT_EQ(filter->Pause(), S_OK);
            ASSERT_EQ(filter->Run(0), S_OK);
            std::this_thread::sleep_for(2ms);
            if (cycle % 2 == 0)
                sink->Stop();  // as a graph stops downstream first
            ASSERT_EQ(filter->Stop(), S_OK);
            ASSERT_EQ(sink->Stop(), S_OK);
        }
    });
    EXPECT_FALSE(driver.threadRunning());
    EXPECT_TRUE(filter->pin()->IsConnected());
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();
}

}  // namespace
