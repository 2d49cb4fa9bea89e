// GraphTimeStamps on a synthetic driver timing (a crystal 1000 ppm fast) against a graph clock
// that runs on the system counter at an offset, and against the filter's own clock.

#include "ASIOSource/filter/graph_time_stamps.h"
#include "baseclasses/reference_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int32_t kFrames = 512;
// In 100 ns units: 208.333 per frame at 48000 Hz, divided by 1.001, gives about 208.125.
constexpr double kUnitsPerFrame = 1e7 / 48000.0 / 1.001;
constexpr int32_t kLatency = 512;
constexpr REFERENCE_TIME kOffset = 123456789;  // graph clock less system counter
constexpr REFERENCE_TIME kMillisecond = 10000;

TimingEstimate fakeTiming;
// Reads the global at each call, so a test changes the timing between two stamps just by writing
// to fakeTiming.
TimingEstimate readFake() { return fakeTiming; }
int32_t readLatency() { return kLatency; }

// Runs on the same counter that anchorTime is taken from, so graph time and driver timing differ
// by kOffset alone.
struct OffsetSource final : ReferenceTimeSource {
    REFERENCE_TIME now() override { return systemCounterTime() + kOffset; }
};

class GraphTimeStampsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The timing is a global that outlives each fixture, so whatever an earlier test changed
        // is cleared here.
        fakeTiming = TimingEstimate{};
        fakeTiming.valid = true;
        fakeTiming.live = true;
        fakeTiming.anchorPosition = 0;
        fakeTiming.anchorTime = static_cast<double>(systemCounterTime());
        fakeTiming.unitsPerFrame = kUnitsPerFrame;
        fakeTiming.line = 1;
        fakeTiming.epoch = 1;
        // The nominal buffer length in whole units, 512 / 48000 s = 106666 rounded down, spread
        // over its frames; the crystal's own buffer is shorter, about 106560.
        fakeTiming.streamUnitsPerFrame = 106666.0 / kFrames;
        // A new clock starts with a count of zero; this reference is the one TearDown gives back,
        // which deletes the clock.
        graphClock->AddRef();
    }
    void TearDown() override { graphClock->Release(); }

    // The graph's stream time at which frame `position` was captured.
    double truth(int64_t position, REFERENCE_TIME streamStart) const
    {
        // The latency comes off first, so frame 512 maps to position 0, the anchor; kOffset then
        // moves the counter time onto the graph clock.
        return fakeTiming.timeAt(static_cast<double>(position - kLatency)) + kOffset - streamStart;
    }

    OffsetSource graphSource;
    CBaseReferenceClock *graphClock = new CBaseReferenceClock("graph clock", nullptr, &graphSource);
    DriverClockSource own{&readFake};
};

TEST_F(GraphTimeStampsTest, NothingIsStampedOutsideARunOnAClockOrBeforeTheDriversTimingIsKnown)
{
    GraphTimeStamps stamps(&own, &readFake, &readLatency);
    StampedTimes times{};
    EXPECT_FALSE(stamps.stamp(0, kFrames, 1, &times)) << "no run";
    stamps.beginRun(nullptr, false, 0);
    EXPECT_FALSE(stamps.stamp(0, kFrames, 1, &times)) << "a run without a clock";
    stamps.beginRun(graphClock, false, 0);
    // The run has already begun, so this shows that timing becoming valid in mid-run is enough for
    // stamping to start.
    fakeTiming.valid = false;
    EXPECT_FALSE(stamps.stamp(0, kFrames, 1, &times)) << "no timing yet";
    fakeTiming.valid = true;
    EXPECT_TRUE(stamps.stamp(0, kFrames, 1, &times));
    stamps.endRun();
    EXPECT_FALSE(stamps.stamp(kFrames, kFrames, 1, &times)) << "after the run";
}

TEST_F(GraphTimeStampsTest, OnAForeignClockSamplesStartAtTheirCaptureAndFollowEachOtherWithoutGaps)
{
    GraphTimeStamps stamps(&own, &readFake, &readLatency);
    REFERENCE_TIME streamStart = 0;
    graphClock->GetTime(&streamStart);
    stamps.beginRun(graphClock, false, streamStart);

    StampedTimes previous{};
    double worst = 0;
    // The positions cover about 4.3 s of stream, but the loop doesn't wait for that time to pass;
    // the expected times come from the timing line, not from when stamp is called.
    for (int64_t k = 0; k < 400; ++k) {
        SCOPED_TRACE(k);
        StampedTimes times{};
        ASSERT_TRUE(stamps.stamp(k * kFrames, kFrames, 1, &times));
        EXPECT_FALSE(times.discontinuity);
        EXPECT_EQ(times.mediaStart, k * kFrames);
        EXPECT_EQ(times.mediaStop, (k + 1) * kFrames);
        if (k > 0) {
            EXPECT_EQ(times.start, previous.stop) << "contiguous";
        }
        EXPECT_GT(times.stop, times.start);
        // Keeps the largest error of the run, so one check after the loop bounds all 400 starts.
        worst = std::max(worst, std::fabs(static_cast<double>(times.start) - truth(k * kFrames, streamStart)));
        previous = times;
    }
    EXPECT_LT(worst, 0.2 * kMillisecond) << "on the graph's clock at capture";

    // A lost buffer: a gap in time, flagged, and the media times count the frames.
    StampedTimes times{};
    // The loop ended with buffer 399, so going straight to 401 leaves out buffer 400, whose 512
    // frames last about 10.7 ms.
    ASSERT_TRUE(stamps.stamp(401 * kFrames, kFrames, 1, &times));
    EXPECT_TRUE(times.discontinuity);
    EXPECT_GT(times.start - previous.stop, 5 * kMillisecond) << "the lost buffer's 10.7 ms show";
    EXPECT_LT(std::fabs(static_cast<double>(times.start) - truth(401 * kFrames, streamStart)), 0.2 * kMillisecond);
    EXPECT_EQ(times.mediaStart, 401 * kFrames);

    // The driver's count starts again on a new line: flagged, media time goes on.
    fakeTiming.line = 2;
    fakeTiming.epoch = 2;
    fakeTiming.anchorPosition = 0;
    // Moves the new position 0 to half a second after the end of buffer 401: 402 buffers at the
    // crystal's rate are about 4.28 s, and 0.5e7 units are 0.5 s. The restarted sample must
    // therefore start later than the last stop.
    fakeTiming.anchorTime += 402 * kFrames * kUnitsPerFrame + 0.5e7;
    StampedTimes restarted{};
    ASSERT_TRUE(stamps.stamp(0, kFrames, 2, &restarted));
    EXPECT_TRUE(restarted.discontinuity);
    EXPECT_GT(restarted.start, times.stop);
    // The position fell back to 0, yet media time carries on from the previous stop instead of
    // following it.
    EXPECT_EQ(restarted.mediaStart, times.mediaStop);
    stamps.endRun();
}

TEST_F(GraphTimeStampsTest, OnTheFiltersOwnClockEachSampleLastsOneBufferDurationAsInSampleCountMode)
{
    own.now();  // the own clock follows the driver's timing from here
    REFERENCE_TIME streamStart = own.now();
    GraphTimeStamps stamps(&own, &readFake, &readLatency);
    stamps.beginRun(graphClock, true, streamStart);
    StampedTimes first{}, times{};
    ASSERT_TRUE(stamps.stamp(0, kFrames, 1, &first));
    StampedTimes previous = first;
    for (int64_t k = 1; k < 1000; ++k) {
        ASSERT_TRUE(stamps.stamp(k * kFrames, kFrames, 1, &times));
        EXPECT_EQ(times.start, previous.stop);
        EXPECT_NEAR(static_cast<double>(times.stop - times.start), 106666.0, 1.0);
        previous = times;
    }
    // No drift against the sample count: 1000 buffers of D after the first start.
    EXPECT_NEAR(static_cast<double>(times.stop - first.start), 1000 * 106666.0, 1.0);

    // Four cycles the driver skipped without counting them in its positions: the timing's line
    // moves its origin by their periods and counts their frames as passed. The next buffer,
    // next in positions, starts four buffer durations after the last one stopped, flagged, and
    // lasts one buffer duration, on the clock that ran on through the skip.
    fakeTiming.anchorTime += 4 * kFrames * kUnitsPerFrame;
    fakeTiming.uncountedFrames += 4 * kFrames;
    previous = times;
    ASSERT_TRUE(stamps.stamp(1000 * kFrames, kFrames, 1, &times));
    EXPECT_TRUE(times.discontinuity);
    EXPECT_NEAR(static_cast<double>(times.start - previous.stop), 4 * 106666.0, 2.0);
    EXPECT_NEAR(static_cast<double>(times.stop - times.start), 106666.0, 1.0);
    EXPECT_EQ(times.mediaStart, previous.mediaStop);
    stamps.endRun();
}

}  // namespace
