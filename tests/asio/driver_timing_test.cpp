// DriverTiming on synthetic driver timing: a crystal off by a known number of ppm, reported
// either as the ASIOTime record does (the buffer's ideal instant on a millisecond timer) or as
// jittered callback instants. The figures the clock needs: the rate within 50 ppm, a line
// that stays within 0.5 ms of straight after kSettle, and the jitter it reports. Then drivers
// as wineasio is one: callback instants on a millisecond timer, cycles skipped without a gap in
// the positions, and late callbacks; the rate stays within 20 ppm and the skipped cycles are
// counted, the late callbacks not.

#include "ASIOSource/realtime/buffer_timing.h"
#include "ASIOSource/asio/driver_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr double kUnitsPerSecond = 1e7;

struct Crystal {
    const char *what;
    double ppm;
    double jitterMs;         // uniform callback jitter, +-
    bool millisecondTimer;   // report the ideal instant truncated to ms instead of the callback
    double seconds;
    int32_t bufferFrames;
    double maxRateErrorPpm;
    double maxDeviationMs;
    double settleSeconds;  // the deviation counts from here on
};

struct SimulatedRun {
    double ratePpm;
    double jitterMs;
    double worstDeviationMs;   // from the straight line fitted after the settling time
    double worstTruthErrorMs;  // from the crystal's own line, less the mean offset
    bool monotonic;
};

// Feeds a whole run and reads the estimate the way the clock does: at 2 ms steps, the
// latest estimate's position for that time, never less than the last one.
SimulatedRun simulate(const Crystal &c, uint32_t seed)
{
    const double rate = 48000.0;
    const double period = c.bufferFrames / (rate * (1.0 + c.ppm * 1e-6)) * kUnitsPerSecond;
    const double origin = 1e9;  // the counter when the stream started
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-c.jitterMs * 1e4, c.jitterMs * 1e4);

    DriverTiming timing;
    timing.reset(rate, 1e7 / rate);
    std::vector<double> updateInstants;
    std::vector<TimingEstimate> estimates;
    for (int64_t n = 0;; ++n) {
        const double ideal = origin + (n + 1) * period;
        if (ideal > origin + c.seconds * kUnitsPerSecond)
            break;
        const double callback = ideal + jitter(random);
        const double reported = c.millisecondTimer ? std::floor(ideal / 1e4) * 1e4 : callback;
        timing.update(n * c.bufferFrames, static_cast<int64_t>(reported));
        updateInstants.push_back(callback);
        estimates.push_back(timing.estimate());
    }

    SimulatedRun run{timing.estimate().ratePpm, timing.estimate().jitter() / 1e4, 0.0, 0.0, true};
    std::vector<double> times, positions;
    double last = -1e300;
    size_t current = 0;
    for (double t = updateInstants[1]; t < origin + c.seconds * kUnitsPerSecond; t += 2e4) {
        while (current + 1 < updateInstants.size() && updateInstants[current + 1] <= t)
            ++current;
        const double position = estimates[current].positionAt(t);
        run.monotonic = run.monotonic && estimates[current].unitsPerFrame > 0.0;
        last = std::max(last, position);
        if (t >= origin + c.settleSeconds * kUnitsPerSecond) {
            times.push_back(t);
            positions.push_back(last);
        }
    }
    // Least-squares line through (time, position) after settling.
    const double n = static_cast<double>(times.size());
    double mt = 0, mp = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        mt += times[i] / n;
        mp += positions[i] / n;
    }
    double stt = 0, stp = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        stt += (times[i] - mt) * (times[i] - mt);
        stp += (times[i] - mt) * (positions[i] - mp);
    }
    const double slope = stp / stt;
    const double unitsPerFrame = period / c.bufferFrames;
    double meanTruth = 0;
    for (size_t i = 0; i < times.size(); ++i)
        meanTruth += (positions[i] - (times[i] - origin) / unitsPerFrame) / n;
    for (size_t i = 0; i < times.size(); ++i) {
        const double fitted = mp + slope * (times[i] - mt);
        run.worstDeviationMs = std::max(run.worstDeviationMs, std::fabs(positions[i] - fitted) / rate * 1e3);
        const double truth = (times[i] - origin) / unitsPerFrame + meanTruth;
        run.worstTruthErrorMs = std::max(run.worstTruthErrorMs, std::fabs(positions[i] - truth) / rate * 1e3);
    }
    return run;
}

TEST(DriverTiming, LearnsTheCrystalsRateAndRunsStraightAfterSettling)
{
    const Crystal crystals[] = {
        {"ASIOTime on a ms timer, +1000 ppm, 8 s", 1000, 2.0, true, 8, 512, 20, 0.15, 2},
        {"ASIOTime on a ms timer, -250 ppm, 30 s", -250, 2.0, true, 30, 256, 5, 0.15, 2},
        {"ASIOTime on a ms timer, +1000 ppm, 32 frames", 1000, 0.3, true, 8, 32, 20, 0.15, 2},
        // Raw callback instants carry four times the noise; the loop needs longer to narrow.
        {"callback instants +-2 ms, +1000 ppm, 30 s", 1000, 2.0, false, 30, 512, 50, 0.5, 5},
        {"callback instants +-0.3 ms, +50 ppm, 8 s", 50, 0.3, false, 8, 512, 20, 0.15, 2},
    };
    for (const Crystal &c : crystals) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
            const SimulatedRun run = simulate(c, seed);
            EXPECT_NEAR(run.ratePpm, c.ppm, c.maxRateErrorPpm);
            EXPECT_LT(run.worstDeviationMs, c.maxDeviationMs);
            EXPECT_LT(run.worstTruthErrorMs, 2 * c.maxDeviationMs) << "the line is the crystal's";
            EXPECT_TRUE(run.monotonic);
        }
    }
}

TEST(DriverTiming, ReportsTheJitterOfTheTimesItIsGiven)
{
    // Uniform jitter of +-a has an RMS of a / sqrt(3); a millisecond timer's steps, 1/sqrt(12) ms.
    const Crystal jittered = {"+-2 ms", 100, 2.0, false, 8, 512, 0, 0, 2};
    EXPECT_NEAR(simulate(jittered, 7).jitterMs, 2.0 / std::sqrt(3.0), 0.25);
    const Crystal timer = {"ms timer", 100, 2.0, true, 8, 512, 0, 0, 2};
    EXPECT_NEAR(simulate(timer, 7).jitterMs, 1.0 / std::sqrt(12.0), 0.08);
}

TEST(DriverTiming, ALateBufferHardlyMovesTheLine)
{
    DriverTiming timing;
    timing.reset(48000.0, 208.3);
    const double period = 512 / 48000.0 * kUnitsPerSecond;
    int64_t n = 0;
    for (; n < 2000; ++n)
        timing.update(n * 512, static_cast<int64_t>(n * period));
    const TimingEstimate before = timing.estimate();
    timing.update(n * 512, static_cast<int64_t>(n * period + 80e4));  // 80 ms late
    const TimingEstimate after = timing.estimate();
    EXPECT_LT(std::fabs(after.timeAt(n * 512.0) - before.timeAt(n * 512.0)), 0.1e4) << "under 0.1 ms";
    EXPECT_NEAR(after.ratePpm, 0.0, 5.0);
}

TEST(DriverTiming, StartsANewLineWhenTheDriversCountStartsAgain)
{
    DriverTiming timing;
    EXPECT_FALSE(timing.estimate().valid);
    timing.reset(48000.0, 208.3);
    EXPECT_FALSE(timing.estimate().valid) << "nothing reported yet";
    const double period = 512 / (48000.0 * 1.001) * kUnitsPerSecond;
    for (int64_t n = 0; n < 1000; ++n)
        timing.update(n * 512, static_cast<int64_t>(n * period));
    EXPECT_NEAR(timing.estimate().ratePpm, 1000.0, 20.0);
    const uint64_t firstLine = timing.estimate().line;

    // The count starts at 0 again, half a second later.
    const int64_t restart = static_cast<int64_t>(1000 * period + 0.5e7);
    timing.update(0, restart);
    TimingEstimate e = timing.estimate();
    EXPECT_TRUE(e.valid);
    EXPECT_EQ(e.anchorPosition, 0);
    EXPECT_DOUBLE_EQ(e.anchorTime, static_cast<double>(restart));
    EXPECT_NEAR(e.ratePpm, 1000.0, 20.0) << "the rate is kept";
    EXPECT_GT(e.line, firstLine) << "positions of the two lines are unrelated";
    // The same pair twice changes nothing.
    timing.update(0, restart + 50000);
    EXPECT_DOUBLE_EQ(timing.estimate().anchorTime, static_cast<double>(restart));

    timing.reset(48000.0, 208.3);
    EXPECT_FALSE(timing.estimate().valid);
    EXPECT_EQ(timing.estimate().updates, 0u);
}

TEST(DriverTiming, ReadersNeverSeeAHalfWrittenEstimate)
{
    DriverTiming timing;
    timing.reset(48000.0, 208.3);
    std::atomic<bool> done{false};
    std::atomic<bool> torn{false};
    std::thread writer([&] {
        for (int64_t n = 0; n < 200000; ++n)
            timing.update(n * 64, static_cast<int64_t>(n * 13333.3 + (n % 7) * 100));
        done = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                const TimingEstimate e = timing.estimate();
                if (e.valid && e.anchorPosition != static_cast<int64_t>(e.updates - 1) * 64)
                    torn = true;
            }
        });
    }
    writer.join();
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_FALSE(torn);
}

TEST(TimingFeed, ReadersDrainWhatTheDriverPushedAndALateReaderStartsFromTheOldestPairKept)
{
    TimingFeed feed;
    feed.reset(48000.0, 208.3);
    EXPECT_FALSE(feed.estimate().valid);
    const double period = 512 / (48000.0 * 1.001) * 1e7;
    for (int64_t n = 0; n < 3000; ++n)
        feed.push(n * 512, static_cast<int64_t>(n * period));
    TimingEstimate e = feed.estimate();
    ASSERT_TRUE(e.valid);
    EXPECT_EQ(e.updates, 1024u) << "the ring keeps the newest pairs";
    EXPECT_EQ(e.anchorPosition, 2999 * 512);
    EXPECT_NEAR(e.ratePpm, 1000.0, 20.0);
    const uint64_t epoch = feed.epoch();
    EXPECT_EQ(e.epoch, epoch);

    // The driver's count starts again: a new epoch, a new line.
    feed.push(0, static_cast<int64_t>(3000 * period));
    EXPECT_EQ(feed.epoch(), epoch + 1);
    e = feed.estimate();
    EXPECT_EQ(e.epoch, epoch + 1);
    EXPECT_EQ(e.anchorPosition, 0);

    feed.reset(48000.0, 208.3);
    EXPECT_FALSE(feed.estimate().valid) << "pairs before the reset are forgotten";
    EXPECT_GT(feed.epoch(), epoch + 1);
}

TEST(TimingFeed, ReadersOnOtherThreadsSeeOnlyPairsThatWerePushed)
{
    TimingFeed feed;
    feed.reset(48000.0, 208.3);
    std::atomic<int64_t> lastPushed{-1};
    std::atomic<bool> done{false};
    std::atomic<bool> wrong{false};
    std::thread writer([&] {
        for (int64_t n = 0; n < 200000; ++n) {
            feed.push(n * 64, static_cast<int64_t>(n * 13333.3 + (n % 7) * 100));
            lastPushed = n * 64;
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                const TimingEstimate e = feed.estimate();
                if (e.valid && (e.anchorPosition % 64 != 0 || e.anchorPosition > lastPushed.load() + 64))
                    wrong = true;
            }
        });
    }
    writer.join();
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_FALSE(wrong);
    EXPECT_EQ(feed.estimate().anchorPosition, lastPushed.load()) << "the last pair is drained";
}

// A driver like wineasio: each buffer stamped with the millisecond timer at its callback,
// which comes up to `jitterMs` late; every `skipEverySeconds` it skips `skipBuffers` cycles
// that its position does not count, and every `lateEverySeconds` one callback comes
// `lateBuffers` periods late, those due meanwhile right after it, and the next on time.
struct SkippingDriver {
    const char *what;
    double ppm;
    int32_t bufferFrames;
    double jitterMs;
    double skipEverySeconds;
    int32_t skipBuffers;
    double lateEverySeconds;
    double lateBuffers;
};

struct SkippingRun {
    double ratePpm;
    int64_t skipped;   // cycles the driver skipped
    int64_t counted;   // what UncountedLossDetector counted
};

SkippingRun runSkippingDriver(const SkippingDriver &d, double seconds, uint32_t seed)
{
    const double rate = 48000.0;
    const double period = d.bufferFrames / (rate * (1.0 + d.ppm * 1e-6)) * kUnitsPerSecond;
    const double origin = 3.7e9;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> late(0.0, d.jitterMs * 1e4);
    DriverTiming timing;
    timing.reset(rate, 1e7 / rate, d.bufferFrames);
    UncountedLossDetector detector;
    detector.reset(rate, d.bufferFrames);
    SkippingRun run{0.0, 0, 0};
    double nextSkip = d.skipEverySeconds, nextLate = d.lateEverySeconds;
    double previous = 0.0;
    for (int64_t n = 0;; ++n) {
        const double cycle = static_cast<double>(n + run.skipped);
        const double elapsed = cycle * period / kUnitsPerSecond;
        if (elapsed > seconds)
            break;
        double callback = origin + cycle * period + late(random);
        if (d.skipEverySeconds > 0 && elapsed >= nextSkip) {
            run.skipped += d.skipBuffers;
            callback += d.skipBuffers * period;
            nextSkip += d.skipEverySeconds;
        } else if (d.lateEverySeconds > 0 && elapsed >= nextLate) {
            callback += d.lateBuffers * period;
            nextLate += d.lateEverySeconds;
        }
        // Callbacks due while a late one ran follow it at once, as a driver catches up.
        callback = std::max(callback, previous + 500.0);
        previous = callback;
        const int64_t stamp = static_cast<int64_t>(std::floor(callback / 1e4)) * 10000;  // whole ms
        const int64_t position = n * d.bufferFrames;
        timing.update(position, stamp);
        run.counted += detector.note(position, stamp * 100);
    }
    run.ratePpm = timing.estimate().ratePpm;
    return run;
}

TEST(DriverTiming, ADriverThatSkipsCyclesAndStampsWholeMillisecondsKeepsItsRateWithin20Ppm)
{
    const SkippingDriver drivers[] = {
        {"clean, +3 ppm", 3, 256, 0.5, 0, 0, 0, 0},
        {"skips 2 to 6 buffers twice a minute, -4 ppm", -4, 256, 1.0, 2.0, 4, 0, 0},
        {"skips 6 buffers every second, +80 ppm", 80, 256, 1.0, 1.0, 6, 0, 0},
        {"skips 1 buffer every 0.7 s, 512 frames, -300 ppm", -300, 512, 2.0, 0.7, 1, 0, 0},
        {"late by 0.8 of a period every 0.5 s, +10 ppm", 10, 256, 1.0, 0, 0, 0.5, 0.8},
        {"skips and comes late, 128 frames, +1 ppm", 1, 128, 0.5, 1.3, 8, 0.9, 0.6},
    };
    for (const SkippingDriver &d : drivers) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << d.what << ", seed " << seed);
            const SkippingRun run = runSkippingDriver(d, 10.0, seed);
            EXPECT_NEAR(run.ratePpm, d.ppm, 20.0) << "after 10 s of the driver's time";
        }
    }
}

TEST(UncountedLossDetector, CountsTheCyclesADriverSkippedWithoutAGapInItsPositionsAndNotItsLateCallbacks)
{
    const SkippingDriver drivers[] = {
        {"skips 4 buffers every 2 s", -4, 256, 1.0, 2.0, 4, 0, 0},
        {"skips 1 buffer every 0.7 s, 512 frames", 50, 512, 1.0, 0.7, 1, 0, 0},
        {"skips 2 buffers every 3 s, 128 frames, 900 ppm slow", -900, 128, 0.5, 3.0, 2, 0, 0},
        {"skips 3 buffers every 3 s, 900 ppm fast", 900, 256, 1.0, 3.0, 3, 0, 0},
        {"late by 0.9 of a period every 0.5 s", 10, 256, 0.5, 0, 0, 0.5, 0.9},
        {"late by 2.5 periods every 0.5 s, the next two catching up", 10, 256, 0.5, 0, 0, 0.5, 2.5},
        {"late by 6.4 periods every 0.5 s, 512 frames", 10, 512, 0.5, 0, 0, 0.5, 6.4},
        {"clean, 1000 ppm slow, 64 frames", -1000, 64, 0.0, 0, 0, 0, 0},
    };
    for (const SkippingDriver &d : drivers) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << d.what << ", seed " << seed);
            const SkippingRun run = runSkippingDriver(d, 60.0, seed);
            EXPECT_EQ(run.counted, run.skipped);
        }
    }
}

TEST(DriverTiming, AStepOfWholeBufferPeriodsMovesTheLinesOriginAndNotItsSlope)
{
    DriverTiming timing;
    timing.reset(48000.0, 208.3, 256);
    const double period = 256 / (48000.0 * 1.0002) * kUnitsPerSecond;  // +200 ppm
    int64_t n = 0;
    for (; n < 3000; ++n) {
        // One callback three periods late, and one that comes two late and catches up: late,
        // not skipped cycles.
        const double late = n == 1000 ? 3 * period : n == 2000 ? 2 * period : n == 2001 ? period : 0.0;
        timing.update(n * 256, static_cast<int64_t>(n * period + late));
        ASSERT_EQ(timing.estimate().uncountedFrames, 0) << "late callbacks skipped no cycles, at " << n;
    }
    const TimingEstimate before = timing.estimate();
    EXPECT_NEAR(before.ratePpm, 200.0, 2.0);
    const double step = 5 * period;  // five cycles skipped, the first after them stamped 0.4 ms late
    for (int64_t k = 0; k < 200; ++k, ++n)
        timing.update(n * 256, static_cast<int64_t>(n * period + step + (k == 0 ? 0.4e4 : 0.0)));
    const TimingEstimate after = timing.estimate();
    EXPECT_EQ(after.line, before.line) << "the same line: the skipped frames passed on it";
    EXPECT_EQ(after.uncountedFrames - before.uncountedFrames, 5 * 256);
    EXPECT_NEAR(after.framesPassedAt(n * period + step), static_cast<double>(n * 256 + 5 * 256), 20.0);
    EXPECT_NEAR(after.ratePpm, before.ratePpm, 2.0) << "the slope is untouched";
    EXPECT_NEAR(after.timeAt(static_cast<double>(n * 256)), n * period + step, 0.5e4) << "within 0.5 ms";
}

}  // namespace
