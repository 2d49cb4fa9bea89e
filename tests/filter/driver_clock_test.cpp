// DriverClockSource on a synthetic driver timing: it follows the run's frames, hands over to
// the system counter and back without a step back, starts a new segment when the driver's
// count starts again, and ignores the driver when told to. On a real timing feed: a driver that
// skipped cycles moves the line by whole buffers, and the clock neither steps back nor jumps.

#include "ASIOSource/filter/driver_clock.h"
#include "baseclasses/reference_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

constexpr double kStreamUnitsPerFrame = 106666.0 / 512;

TimingEstimate fake;
TimingEstimate readFake() { return fake; }

// A driver 5 % fast, so that following it shows plainly against the system's pace.
void startRun(uint64_t line)
{
    fake = TimingEstimate{};
    fake.valid = true;
    fake.live = true;
    fake.anchorPosition = 0;
    fake.anchorTime = static_cast<double>(systemCounterTime());
    fake.unitsPerFrame = 1e7 / 48000.0 / 1.05;
    fake.line = line;
    fake.epoch = line;
    fake.streamUnitsPerFrame = kStreamUnitsPerFrame;
}

// The clock's advance against the system counter's over `milliseconds`.
double paceOver(DriverClockSource &source, int milliseconds, REFERENCE_TIME *first, REFERENCE_TIME *last)
{
    const REFERENCE_TIME counterBefore = systemCounterTime();
    *first = source.now();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    *last = source.now();
    return static_cast<double>(*last - *first) / static_cast<double>(systemCounterTime() - counterBefore);
}

TEST(DriverClockSource, FollowsARunAndRunsOnTheSystemCounterBetweenRunsWithoutASetBack)
{
    fake = TimingEstimate{};
    DriverClockSource source(&readFake);
    REFERENCE_TIME first = 0, last = 0;
    EXPECT_NEAR(paceOver(source, 100, &first, &last), 1.0, 0.02) << "no run: the system's pace";

    startRun(1);
    REFERENCE_TIME start = 0;
    // The stream's frame duration is 0.1 % longer than 1/48000 s, the driver 5 % faster.
    const double expected = 1.05 * kStreamUnitsPerFrame / (1e7 / 48000.0);
    EXPECT_NEAR(paceOver(source, 200, &start, &last), expected, 0.02) << "the driver's pace";
    EXPECT_GE(start, first + 1000000 - 1000000 / 50) << "went on from where it stood";

    const REFERENCE_TIME beforeEnd = source.now();
    fake.live = false;  // the run ended
    const REFERENCE_TIME afterEnd = source.now();
    EXPECT_GE(afterEnd, beforeEnd);
    EXPECT_LT(afterEnd - beforeEnd, 50000) << "no jump at the end";
    EXPECT_NEAR(paceOver(source, 100, &first, &last), 1.0, 0.02);
}

TEST(DriverClockSource, ANewCountOfTheDriverStartsANewSegmentFromWhereTheClockStood)
{
    startRun(1);
    DriverClockSource source(&readFake);
    source.now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const REFERENCE_TIME before = source.now();
    // The driver's count starts at 0 again half a second "later": the old line's positions
    // mean nothing on the new one.
    fake.anchorPosition = 0;
    fake.anchorTime = static_cast<double>(systemCounterTime()) - 0.5e7;
    fake.line = 2;
    fake.epoch = 2;
    const REFERENCE_TIME after = source.now();
    EXPECT_GE(after, before);
    EXPECT_LT(after - before, 50000) << "no jump to the new line's time";
    REFERENCE_TIME first = 0, last = 0;
    EXPECT_NEAR(paceOver(source, 150, &first, &last), 1.05 * kStreamUnitsPerFrame / (1e7 / 48000.0), 0.02);
}

TEST(DriverClockSource, IgnoresTheDriverWhenTold)
{
    startRun(1);
    DriverClockSource source(&readFake);
    source.setFollowDriver(false);
    EXPECT_FALSE(source.followsDriver());
    REFERENCE_TIME first = 0, last = 0;
    EXPECT_NEAR(paceOver(source, 150, &first, &last), 1.0, 0.02);
}

TimingFeed feed;
TimingEstimate readFeed() { return feed.estimate(); }
TimingEstimate readFeedCurrent() { return feed.estimate(true); }

TEST(DriverClockSource, CyclesTheDriverSkippedNeitherSetTheClockBackNorMoveItOn)
{
    const double period = 512 / 48000.0 * 1e7;
    constexpr int64_t kPairs = 2000, kSkipped = 5;
    feed.reset(48000.0, kStreamUnitsPerFrame, 512);
    // Buffers up to six periods ago; the five cycles since were skipped.
    const double origin = static_cast<double>(systemCounterTime()) - (kPairs + kSkipped) * period;
    for (int64_t n = 0; n < kPairs; ++n)
        feed.push(n * 512, static_cast<int64_t>(origin + n * period));
    DriverClockSource source(&readFeed, &readFeedCurrent);
    const REFERENCE_TIME counterBefore = systemCounterTime();
    const REFERENCE_TIME before = source.now();

    // The buffer after the skip, stamped now and counted as the next one.
    feed.push(kPairs * 512, static_cast<int64_t>(origin + (kPairs + kSkipped) * period));
    const REFERENCE_TIME after = source.now();
    const REFERENCE_TIME elapsed = systemCounterTime() - counterBefore;
    EXPECT_GE(after, before) << "no step back";
    EXPECT_LT(after - before, elapsed * 11 / 10 + 1000)
        << "no jump by the skipped periods (" << kSkipped * period / 1e4 << " ms)";
    feed.end();
}

// A driver 300 ppm fast whose timing changes between two readings of a clock that is read
// seldom (a graph that only asks for the time now and then): the clock's advance between them
// is what the driver's frames say passed, at the stream's frame duration, skipped cycles
// included, and across a new line of the timing the old line's pace until the change.
struct SeldomRead {
    const char *what;
    enum { skips, restart, newCount } change;
};

TEST(DriverClockSource, ARarelyReadClockKeepsTheDriversPaceAcrossSkippedCyclesAndRestarts)
{
    const double period = 512 / (48000.0 * 1.0003) * 1e7;
    const double clockPerCounter = kStreamUnitsPerFrame * 512 / period;
    const SeldomRead cases[] = {
        {"4 cycles skipped after every 50, uncounted in the positions", SeldomRead::skips},
        {"the driver restarted", SeldomRead::restart},
        {"the driver's count starts again", SeldomRead::newCount},
    };
    for (const SeldomRead &c : cases) {
        SCOPED_TRACE(c.what);
        feed.reset(48000.0, kStreamUnitsPerFrame, 512);
        const double origin = static_cast<double>(systemCounterTime()) - 60 * period;
        int64_t tick = 0;
        for (; tick < 50; ++tick)
            feed.push(tick * 512, static_cast<int64_t>(origin + tick * period));
        DriverClockSource source(&readFeed, &readFeedCurrent);
        const double counterA = static_cast<double>(systemCounterTime());
        const REFERENCE_TIME a = source.now();

        // The driver's next second, pushed at once: the clock is not read meanwhile.
        int64_t position = 50 * 512;
        if (c.change == SeldomRead::restart)
            feed.reset(48000.0, kStreamUnitsPerFrame, 512);
        if (c.change != SeldomRead::skips)
            position = 0;
        for (; tick < 160; ++tick) {
            if (c.change == SeldomRead::skips && tick % 54 >= 50)
                continue;
            feed.push(position, static_cast<int64_t>(origin + tick * period));
            position += 512;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const double counterB = static_cast<double>(systemCounterTime());
        const REFERENCE_TIME b = source.now();
        const double expected = (counterB - counterA) * clockPerCounter;
        EXPECT_NEAR(static_cast<double>(b - a), expected, period / 10)
            << "the clock advanced " << (b - a) / 1e4 << " ms while the driver's frames say " << expected / 1e4;
        if (c.change == SeldomRead::skips) {
            EXPECT_EQ(feed.estimate().uncountedFrames, 8 * 512);
        }
        feed.end();
    }
}

}  // namespace
