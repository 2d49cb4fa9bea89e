// A host that stops, pauses or runs the filter from inside downstream's Receive, on the pin's
// delivery thread, as hosts that restart their graph from a callback do. Each state change
// answers S_OK, the stream goes on where the actions leave the filter streaming, and a later
// Stop and a whole cycle from the host's own thread still return.
#include "tests/filter/filter_harness.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Each case is a list of state changes that the sink's callback replays on the source when one
// particular sample arrives. The callback passes the answers and its thread's id to the test
// thread under a mutex and raises an atomic flag as the signal. The test thread then compares the
// filter's state and the stream with what the case expects, and finishes with a Stop, Run and Stop
// of its own.
const char kDriverName[] = "Restart From Receive ASIO";

enum class Action { stop, pause, run };

struct RestartCase {
    const char *name;
    std::vector<Action> actions;
    // Matches the last action of the list and picks the checks: a frozen sample count for
    // State_Stopped, further samples for the other two.
    FILTER_STATE endsIn;
};

const RestartCase kCases[] = {
    {"Stop", {Action::stop}, State_Stopped},
    {"StopThenPause", {Action::stop, Action::pause}, State_Paused},
    {"StopThenRun", {Action::stop, Action::run}, State_Running},
    {"StopPauseRun", {Action::stop, Action::pause, Action::run}, State_Running},
    {"PauseThenRun", {Action::pause, Action::run}, State_Running},
    {"TwoRestarts", {Action::stop, Action::run, Action::stop, Action::pause, Action::run}, State_Running},
};

// Compared for equality in the callback, so the list is replayed once although samples keep coming
// after a restart. A case that goes on streaming must reach sample 3 + 5 = 8.
constexpr size_t kActAtSample = 3;
constexpr size_t kSamplesAfter = 5;

template <class Condition>
bool eventually(Condition condition)
{
    // Sleeps up to 10000 times for 1 ms, so it gives up after 10 s at the earliest. The condition
    // is asked once more afterwards, so a change during the last sleep still counts.
    for (int i = 0; i < 10000 && !condition(); ++i)
        std::this_thread::sleep_for(1ms);
    return condition();
}

class RestartFromReceive : public ::testing::TestWithParam<RestartCase> {
protected:
    RestartFromReceive() : driver(kDriverName)
    {
        driver.script().driverThread = true;
        driver.script().period = 1ms;
        driver.script().preferredSize = 64;
    }
    void SetUp() override { resetCaptureEngine(); }
    void TearDown() override { resetCaptureEngine(); }

    FakeAsioDriver driver;
};

TEST_P(RestartFromReceive, StateChangesOnTheDeliveryThreadSucceedAndNeverEndTheProcess)
{
    const RestartCase &c = GetParam();
    ComRef<CLiveSource> filter(newLiveSource());
    ComRef<CSinkFilter> sink(CSinkFilter::Create());
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);

    std::mutex mutex;
    std::vector<HRESULT> answers;
    std::thread::id actedOn;
    std::atomic<bool> acted{false};
    CLiveSource *source = filter.get();
    sink->OnReceive([&](size_t received) {
        if (received != kActAtSample)
            return;
        // Collected in a local and published afterwards, so the mutex is not held while the state
        // changes run.
        std::vector<HRESULT> got;
        for (Action action : c.actions) {
            switch (action) {
            case Action::stop: got.push_back(source->Stop()); break;
            case Action::pause: got.push_back(source->Pause()); break;
            case Action::run: got.push_back(source->Run(0)); break;
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        answers = got;
        actedOn = std::this_thread::get_id();
        acted = true;
    });

    // Run here, whose COM apartment holds the driver's class object; the delivery thread has
    // one of its own.
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_TRUE(eventually([&] { return acted.load(); })) << "the state changes inside Receive returned";
    {
        std::lock_guard<std::mutex> lock(mutex);
        // One S_OK for each action: TwoRestarts expects five.
        EXPECT_EQ(answers, std::vector<HRESULT>(c.actions.size(), S_OK));
        EXPECT_NE(actedOn, std::this_thread::get_id());
    }
    FILTER_STATE state = State_Stopped;
    ASSERT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, c.endsIn);
    if (c.endsIn == State_Stopped) {
        EXPECT_FALSE(driver.threadRunning());
        EXPECT_EQ(sink->SampleCount(), kActAtSample) << "nothing goes downstream after Stop";
    } else {
        EXPECT_TRUE(sink->WaitForSamples(kActAtSample + kSamplesAfter, 10s)) << "the stream goes on";
    }

    // The callback refers to locals declared after the sink, which are destroyed before it, so it
    // is removed while they still exist.
    sink->OnReceive(nullptr);
    expectReturns("Stop from the host's thread", [&] { EXPECT_EQ(filter->Stop(), S_OK); });
    EXPECT_FALSE(driver.threadRunning());
    // Read while the filter is stopped, so the samples awaited next can only come from the new
    // run: after the Stop case, 3 and then 8.
    const size_t before = sink->SampleCount();
    EXPECT_EQ(filter->Run(0), S_OK);
    EXPECT_TRUE(sink->WaitForSamples(before + kSamplesAfter, 10s)) << "a whole cycle streams again";
    expectReturns("Stop after the cycle", [&] { EXPECT_EQ(filter->Stop(), S_OK); });
    EXPECT_FALSE(driver.threadRunning());

    sink->Stop();
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Cases, RestartFromReceive, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RestartCase> &info) { return info.param.name; });

}  // namespace
