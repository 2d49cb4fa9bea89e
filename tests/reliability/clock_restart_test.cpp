// The filter's clock and its graph-clock times across a restart of the driver (a reset
// request while the fake driver's thread streams): the clock never steps back, before, during
// or after the restart, while another thread reads it all the time; the samples follow each
// other without a gap until the restart, the first one after it is a discontinuity that starts
// after the last one stopped, and the stream then goes on without a gap again. The samples
// delivered while paused keep their own times, and the first one on the graph's clock still
// never starts before the last of them stopped.
//
// Native only, as the other driver-event tests: a restart creates the fake driver again on the
// run's monitor thread.
#include "tests/reliability/reliability_support.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

const char kDriver[] = "Clock Restart ASIO";
constexpr int32_t kFrames = 64;

class ClockRestartTest : public ReliabilityTest {
protected:
    void SetUp() override
    {
        ReliabilityTest::SetUp();
        driver = std::make_unique<FakeAsioDriver>(kDriver);
        FakeAsioScript &script = driver->script();
        script.preferredSize = kFrames;
        script.sampleRate = 48000.0;
        script.acceptedRates = {48000.0};
        script.driverThread = true;
        script.period = 1333us;  // the buffer's own duration
        script.beforeEachBuffer = [this](FakeAsioDriver &d, int32_t) {
            if (++buffers == 200)
                d.asioMessage(kAsioResetRequest, 0);
        };
        sink = CSinkFilter::Create();
        source = std::make_unique<FilterUnderTest>();
        ASSERT_TRUE(source->created());
        {
            DiagnosticsCapture quiet;
            ASSERT_EQ(source->selector()->SetDriver(kDriver), S_OK);
        }
        ASSERT_EQ(source->connect(sink->InputPin()), S_OK);
    }
    void TearDown() override
    {
        source.reset();
        if (sink != nullptr)
            sink->Release();
        ReliabilityTest::TearDown();
        driver.reset();
    }

    std::unique_ptr<FakeAsioDriver> driver;
    std::unique_ptr<FilterUnderTest> source;
    CSinkFilter *sink = nullptr;
    std::atomic<int64_t> buffers{0};
};

TEST_F(ClockRestartTest, TheClockNeverStepsBackAndTheTimesShowTheRestartAsAFlaggedGap)
{
    ComRef<IReferenceClock> clock;
    ASSERT_EQ(source->filter()->QueryInterface(IID_IReferenceClock, clock.outVoid()), S_OK);
    ComRef<IPLASIOSourceConfig> config;
    ASSERT_EQ(source->filter()->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()), S_OK);
    ASSERT_EQ(config->SetTimeStampMode(PLASIO_TIMESTAMPS_GRAPH_CLOCK), S_OK);
    ASSERT_EQ(source->filter()->SetSyncSource(clock.get()), S_OK);
    ASSERT_EQ(sink->SetSyncSource(clock.get()), S_OK);

    std::atomic<bool> reading{true};
    std::atomic<bool> backwards{false};
    std::thread reader([&] {
        REFERENCE_TIME last = INT64_MIN;
        while (reading) {
            REFERENCE_TIME now = 0;
            clock->GetTime(&now);
            if (now < last)
                backwards = true;
            last = now;
        }
    });
    // Paused first, so that the first samples carry their own times until Run.
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(source->filter()->Pause(), S_OK);
    EXPECT_TRUE(sink->WaitForSamples(3, 10s));
    REFERENCE_TIME start = 0;
    clock->GetTime(&start);
    ASSERT_EQ(sink->Run(start), S_OK);
    ASSERT_EQ(source->filter()->Run(start), S_OK);
    EXPECT_TRUE(eventually([&] { return driver->objectsCreated() == 3 && driver->threadRunning(); }))
        << "restarted";
    // A hundred samples of the restarted stream: the sink may not yet have all of the 200
    // buffers before the reset when the restart is seen (a busy machine delivers them late).
    const size_t before = std::max<size_t>(sink->SampleCount(), 200);
    EXPECT_TRUE(sink->WaitForSamples(before + 100, 10s));
    runGuarded("Stop", [&] { EXPECT_EQ(source->filter()->Stop(), S_OK); });
    sink->Stop();
    reading = false;
    reader.join();
    EXPECT_FALSE(backwards);
    source->filter()->SetSyncSource(nullptr);
    sink->SetSyncSource(nullptr);

    // A sample stamped on the graph's clock carries media times; one that had to keep its own
    // times (delivered before Run, or, on a slow machine, after the restart before the driver's
    // new timing is known) has none, and each change between the two is a break of its own.
    const std::vector<ReceivedSample> samples = sink->Samples();
    ASSERT_GT(samples.size(), 250u);
    auto onGraphClock = [&](size_t n) { return samples[n].mediaTimeResult == S_OK; };
    int discontinuities = 0, stampingChanges = 0, restartBreaks = 0;
    for (size_t n = 1; n < samples.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(samples[n].timeResult, S_OK);
        EXPECT_GT(samples[n].stop, samples[n].start);
        const bool stampingChanged = onGraphClock(n) != onGraphClock(n - 1);
        stampingChanges += stampingChanged ? 1 : 0;
        if (samples[n].discontinuity) {
            ++discontinuities;
            // The driver's 200th buffer asks for the reset; the pin drops none of these.
            restartBreaks += n >= 150 ? 1 : 0;
            EXPECT_GE(samples[n].start, samples[n - 1].stop) << "a gap, never an overlap";
        } else {
            EXPECT_FALSE(stampingChanged) << "a change of stamping is flagged";
            EXPECT_EQ(samples[n].start, samples[n - 1].stop);
        }
    }
    EXPECT_GE(restartBreaks, 1) << "the restart is flagged";
    EXPECT_LE(discontinuities, stampingChanges + 1) << "one restart, besides changes of stamping";
    EXPECT_FALSE(onGraphClock(0));
    EXPECT_TRUE(onGraphClock(samples.size() - 1));
}

}  // namespace
