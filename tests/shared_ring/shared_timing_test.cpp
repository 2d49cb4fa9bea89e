// The driver's timing through the shared block: the filter's side runs the loop that an
// in-process TimingFeed runs, over the same pairs, and so publishes the same estimates;
// pairs and run facts that no driver could have produced are left out without a hang.
#include "ASIOSource/asio/driver_timing.h"
#include "ASIOSource/shared_ring/shared_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

void expectSameEstimate(const TimingEstimate &shared, const TimingEstimate &feed)
{
    EXPECT_EQ(shared.valid, feed.valid);
    EXPECT_EQ(shared.anchorPosition, feed.anchorPosition);
    EXPECT_EQ(shared.anchorTime, feed.anchorTime);
    EXPECT_EQ(shared.unitsPerFrame, feed.unitsPerFrame);
    EXPECT_EQ(shared.ratePpm, feed.ratePpm);
    EXPECT_EQ(shared.jitterSquared, feed.jitterSquared);
    EXPECT_EQ(shared.updates, feed.updates);
    EXPECT_EQ(shared.line, feed.line);
    EXPECT_EQ(shared.epoch, feed.epoch);
    EXPECT_EQ(shared.live, feed.live);
    EXPECT_EQ(shared.streamUnitsPerFrame, feed.streamUnitsPerFrame);
}

class SharedTiming : public ::testing::Test {
protected:
    std::vector<uint8_t> block = std::vector<uint8_t>(kSharedRingFixedBytes);
    SharedTimingWriter writer;
    SharedTimingReader reader;
    TimingFeed feed;

    void SetUp() override
    {
        writer.attach(block.data());
        reader.attach(block.data());
    }
    void reset(double rate, double unitsPerFrame, int32_t bufferFrames)
    {
        writer.reset(rate, unitsPerFrame, bufferFrames);
        feed.reset(rate, unitsPerFrame, bufferFrames);
    }
    void push(int64_t position, int64_t time)
    {
        writer.push(position, time);
        feed.push(position, time);
    }
};

TEST_F(SharedTiming, theFiltersEstimateIsTheOneAnInProcessFeedGivesForTheSamePairs)
{
    // A driver 300 ppm fast with 1 ms steps in its times, a skipped cycle, the same position
    // twice, a count that starts again, a late reader that finds pairs overwritten, the end of
    // the run and a second run.
    reset(48000.0, 1e7 / 48000.0, 256);
    const double unitsPerFrame = 1e7 / 48000.0 / 1.0003;
    for (int64_t n = 0; n < 3000; ++n) {
        const int64_t elapsedFrames = n * 256 + (n >= 500 ? 256 : 0);  // a cycle skipped, uncounted
        const int64_t position = n >= 900 ? (n - 900) * 256 : n * 256;  // the count begins again
        const int64_t time = 1000000 + static_cast<int64_t>(std::floor(elapsedFrames * unitsPerFrame / 10000.0)) * 10000;
        push(position, time);
        if (n == 700)
            push(position, time + 5);  // the same position again
        if (n < 1500 || n % 1500 == 1499)  // then a reader that comes after 1500 pairs
            expectSameEstimate(reader.estimate(true), feed.estimate(true));
    }
    writer.end();
    feed.end();
    expectSameEstimate(reader.estimate(), feed.estimate());
    EXPECT_FALSE(reader.estimate().live);

    reset(44100.0, 1e7 / 44100.0, 64);
    expectSameEstimate(reader.estimate(), feed.estimate());
    for (int n = 0; n < 50; ++n) {
        push(n * 64, 50000000 + static_cast<int64_t>(n * 64 * 1e7 / 44100.0));
        expectSameEstimate(reader.estimate(true), feed.estimate(true));
    }
    EXPECT_TRUE(reader.estimate().live);
    EXPECT_EQ(reader.estimate().epoch, writer.epoch());
}

TEST_F(SharedTiming, whetherTheRunIsTimedByTimeRecordsReachesTheReaderAndEachRunDecidesAgain)
{
    EXPECT_FALSE(reader.timedByRecords()) << "a block no run has written";
    reset(48000.0, 1e7 / 48000.0, 256);
    writer.noteTimedByRecords(true);
    EXPECT_TRUE(reader.timedByRecords());
    // A restart is undecided until its first buffer; a run of switch instants says no.
    reset(48000.0, 1e7 / 48000.0, 256);
    EXPECT_FALSE(reader.timedByRecords());
    writer.noteTimedByRecords(true);
    writer.end();
    EXPECT_TRUE(reader.timedByRecords()) << "a run that ended still says how it was timed";
    reset(48000.0, 1e7 / 48000.0, 256);
    writer.noteTimedByRecords(false);
    EXPECT_FALSE(reader.timedByRecords());
    // Only 1 says yes, whatever else the other process wrote.
    sharedTimingRun(block.data()).timedByRecords.store(2);
    EXPECT_FALSE(reader.timedByRecords());
}

TEST_F(SharedTiming, pairsAndRunFactsNoDriverCouldProduceAreLeftOut)
{
    reset(48000.0, 1e7 / 48000.0, 256);
    for (int n = 0; n < 20; ++n)
        push(n * 256, 1000000 + static_cast<int64_t>(n * 256 * 1e7 / 48000.0));
    const TimingEstimate good = reader.estimate(true);
    ASSERT_TRUE(good.valid);

    // Pairs whose differences would overflow the loop's arithmetic.
    SharedTimingPair *pairs = sharedTimingPairs(block.data());
    writer.push(20 * 256, 0);
    pairs[20].position.store(INT64_MAX);
    writer.push(21 * 256, 0);
    pairs[21].time.store(INT64_MIN);
    // A pair whose writer stopped midway: its sequence word stays odd.
    writer.push(22 * 256, 0);
    pairs[22].sequence.store(1);
    const TimingEstimate after = reader.estimate(true);
    EXPECT_EQ(after.updates, good.updates) << "none of the three reached the loop";
    EXPECT_EQ(after.anchorPosition, good.anchorPosition);

    // A count of pairs that goes back is nothing new.
    sharedTimingRun(block.data()).pushed.store(3);
    EXPECT_EQ(reader.estimate(true).updates, good.updates);

    // A run whose rate is no rate: the loop stops as it does for an unknown rate.
    for (const double rate : {-48000.0, 0.0, double(NAN), double(INFINITY), 1e12}) {
        SCOPED_TRACE(rate);
        writer.reset(rate, NAN, -5);
        EXPECT_FALSE(reader.estimate(true).valid);
        writer.push(1000, 2000);
        writer.push(2000, 4000);
        EXPECT_FALSE(reader.estimate(true).valid);
        EXPECT_EQ(reader.estimate(true).streamUnitsPerFrame, 0.0);
    }

    // A run record whose sequence stays odd: the reader neither hangs nor takes it.
    writer.reset(48000.0, 1e7 / 48000.0, 256);
    ASSERT_TRUE(reader.estimate(true).live);
    sharedTimingRun(block.data()).sequence.store(7);
    sharedTimingRun(block.data()).live.store(0);
    EXPECT_TRUE(reader.estimate(true).live) << "the last run read whole stays";
}

}  // namespace
