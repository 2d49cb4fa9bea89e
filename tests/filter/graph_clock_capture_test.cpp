// Time stamps of a whole capture from the simulated driver playing a crystal 1000 ppm fast
// with +-2 ms of callback jitter, the graph running on the system's clock (Wine's system clock
// under Wine; natively a clock on the system counter with the same millisecond steps):
//   - graph-clock mode: start times lie on the line of the crystal's true rate within 1 ms
//     over the whole run, each sample starts where the last one stopped, media times count
//     the frames exactly, and each sample arrives after its last frame was captured;
//   - sample-count mode, the same run: the times run away from that line at the crystal's
//     rate, about 1 ms per second (30 ms in the full 30 s run), which shows the measure works.
// FILTER_CLOCK_SECONDS sets the audio each run holds (6 s in the test command, 30 s at full
// size); a run lasts until the sink has it, however long a busy machine takes.
#include "baseclasses/reference_clock.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "tests/filter/filter_harness.h"
#include "tests/filter/crystal_driver.h"
#include "tests/support/module_registration.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kFrames = 512;
constexpr double kRate = 48000.0;
constexpr double kPpm = 1000.0;
// The graph clock's units per frame of the crystal: it runs on the system's pace.
constexpr double kTrueUnitsPerFrame = 1e7 / (kRate * (1.0 + kPpm * 1e-6));
constexpr double kMillisecond = 1e4;

// The buffers that hold `seconds` of the crystal's audio.
size_t buffersFor(double seconds)
{
    return static_cast<size_t>(std::ceil(seconds * kRate / kFrames));
}

// The seconds of audio in `buffers` buffers.
double secondsIn(size_t buffers)
{
    return static_cast<double>(buffers * kFrames) / kRate;
}

// A system clock as graphs have one: the system counter in whole milliseconds.
struct MillisecondSource final : ReferenceTimeSource {
    REFERENCE_TIME now() override { return systemCounterTime() / 10000 * 10000; }
};

struct Capture {
    std::vector<ReceivedSample> samples;
    REFERENCE_TIME streamStart = 0;
    // Pairs (system counter, graph clock) read during the run, to place arrivals on the clock.
    std::vector<std::pair<double, double>> clockPairs;

    double graphTimeAtCounter(double counter) const
    {
        auto after = std::lower_bound(clockPairs.begin(), clockPairs.end(), std::make_pair(counter, -1e300));
        if (after == clockPairs.begin())
            after = clockPairs.begin() + 1;
        if (after == clockPairs.end())
            after = clockPairs.end() - 1;
        const auto before = after - 1;
        return before->second +
               (counter - before->first) * (after->second - before->second) / (after->first - before->first);
    }
};

struct Line {
    double slope, intercept;
};

// Start times against frame positions: least squares, or with the slope given.
Line fitStarts(const std::vector<ReceivedSample> &samples, size_t first, const double *slope)
{
    double n = 0, mx = 0, my = 0;
    for (size_t i = first; i < samples.size(); ++i) {
        mx += static_cast<double>(i * kFrames);
        my += static_cast<double>(samples[i].start);
        ++n;
    }
    mx /= n;
    my /= n;
    double sxx = 0, sxy = 0;
    for (size_t i = first; i < samples.size(); ++i) {
        const double x = static_cast<double>(i * kFrames) - mx;
        sxx += x * x;
        sxy += x * (static_cast<double>(samples[i].start) - my);
    }
    Line line{slope ? *slope : sxy / sxx, 0};
    line.intercept = my - line.slope * mx;
    return line;
}

double worstDistance(const std::vector<ReceivedSample> &samples, size_t first, const Line &line, size_t *where = nullptr)
{
    double worst = 0;
    for (size_t i = first; i < samples.size(); ++i) {
        const double distance = std::fabs(static_cast<double>(samples[i].start) -
                                          (line.intercept + line.slope * static_cast<double>(i * kFrames)));
        if (distance > worst && where != nullptr)
            *where = i;
        worst = std::max(worst, distance);
    }
    return worst;
}

class GraphClockCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_driverModule.loaded()) << SIMULATED_ASIO_MODULE;
        ASSERT_EQ(S_OK, m_driverModule.registerServer());
        m_comInitialised = SUCCEEDED(CoInitialize(nullptr));
        resetCaptureEngine();
#ifdef _WIN32
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                         m_clock.outVoid()));
#else
        m_clock.reset(new CBaseReferenceClock("system clock", nullptr, &m_systemSource));
        m_clock->AddRef();
#endif
    }

    void TearDown() override
    {
        m_clock.reset();
        resetCaptureEngine();
        EXPECT_EQ(S_OK, m_driverModule.unregisterServer());
        if (m_comInitialised)
            CoUninitialize();
    }

    Capture capture(TimeStampMode mode, double seconds)
    {
        Capture result;
        ComRef<CLiveSource> source(newLiveSource());
        ComRef<CSinkFilter> sink(CSinkFilter::Create());
        EXPECT_EQ(S_OK, source->SetDriver(kSimulatedAsioDriverName));
        EXPECT_EQ(S_OK, source->SetTimeStampMode(mode == TimeStampMode::graphClock ? PLASIO_TIMESTAMPS_GRAPH_CLOCK
                                                                                : PLASIO_TIMESTAMPS_SAMPLE_COUNT));
        EXPECT_EQ(S_OK, source->pin()->Connect(sink->InputPin(), nullptr));
        EXPECT_EQ(S_OK, source->SetSyncSource(m_clock.get()));
        EXPECT_EQ(S_OK, sink->SetSyncSource(m_clock.get()));
        // The sink runs before the source streams: the base classes' input pin reads its
        // filter's state on the streaming thread without the filter's lock.
        REFERENCE_TIME now = 0;
        m_clock->GetTime(&now);
        result.streamStart = now + 100000;
        EXPECT_EQ(S_OK, sink->Run(result.streamStart));
        EXPECT_EQ(S_OK, source->Run(result.streamStart));
        // The run lasts until the sink has `seconds` of the driver's audio, however long a busy
        // machine takes to deliver it; the limit only keeps a driver that stalls from hanging.
        const size_t wanted = buffersFor(seconds);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(5 * seconds + 30);
        while (sink->SampleCount() < wanted && std::chrono::steady_clock::now() < limit) {
            const REFERENCE_TIME before = systemCounterTime();
            REFERENCE_TIME graph = 0;
            m_clock->GetTime(&graph);
            const REFERENCE_TIME after = systemCounterTime();
            if (after - before < 1000)
                result.clockPairs.emplace_back(0.5 * static_cast<double>(before + after), static_cast<double>(graph));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(S_OK, source->Stop());
        EXPECT_EQ(S_OK, sink->Stop());
        result.samples = sink->Samples();
        EXPECT_EQ(S_OK, source->SetSyncSource(nullptr));
        EXPECT_EQ(S_OK, sink->SetSyncSource(nullptr));
        // Connected pins hold each other's filters.
        EXPECT_EQ(S_OK, source->pin()->Disconnect());
        EXPECT_EQ(S_OK, sink->InputPin()->Disconnect());
        return result;
    }

    ComModule m_driverModule{SIMULATED_ASIO_MODULE};
    bool m_comInitialised = false;
    CrystalDriverSettings m_crystal;
    MillisecondSource m_systemSource;
    ComRef<IReferenceClock> m_clock;
};

TEST_F(GraphClockCaptureTest, GraphClockTimesStayOnTheGraphsClockAndSampleCountTimesDriftAtTheCrystalsRate)
{
    const double seconds = crystalRunSeconds();
    const Capture graph = capture(TimeStampMode::graphClock, seconds);
    const std::vector<ReceivedSample> &samples = graph.samples;
    ASSERT_GE(samples.size(), buffersFor(seconds)) << "the driver's buffers stopped coming";

    // Every sample carries times and media times; none is flagged, and no gap or overlap.
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(samples[i].timeResult, S_OK);
        ASSERT_EQ(samples[i].mediaTimeResult, S_OK);
        EXPECT_EQ(samples[i].mediaStart, static_cast<LONGLONG>(i) * kFrames) << "frames counted exactly";
        EXPECT_EQ(samples[i].mediaStop - samples[i].mediaStart, kFrames);
        EXPECT_FALSE(samples[i].discontinuity);
        if (i > 0) {
            EXPECT_EQ(samples[i].start, samples[i - 1].stop) << "contiguous";
        }
    }

    // On the line of the crystal's true rate within 1 ms, from the first sample on.
    const Line onCrystal = fitStarts(samples, 0, &kTrueUnitsPerFrame);
    size_t worstAt = 0;
    const double graphWorst = worstDistance(samples, 0, onCrystal, &worstAt);
    const Line free = fitStarts(samples, 0, nullptr);
    std::printf("graph clock: %.3f ms worst distance from the crystal's line (sample %zu of %zu); rate %+.1f ppm "
                "against it\n",
                graphWorst / kMillisecond, worstAt, samples.size(), (kTrueUnitsPerFrame / free.slope - 1.0) * 1e6);
    EXPECT_LT(graphWorst, 1.0 * kMillisecond) << "at sample " << worstAt << " of " << samples.size();

    // Each sample arrives after its last frame was captured. How much later depends on when a
    // busy machine runs the driver's and the delivery's threads; but the earliest arrival of
    // the run comes within half a second, or the stamps as a whole lie in the past.
    double earliestArrival = 1e300;
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const double arrived = graph.graphTimeAtCounter(static_cast<double>(samples[i].arrival)) -
                               static_cast<double>(graph.streamStart);
        EXPECT_GT(arrived - static_cast<double>(samples[i].stop), -3.5 * kMillisecond);
        earliestArrival = std::min(earliestArrival, arrived - static_cast<double>(samples[i].stop));
    }
    EXPECT_LT(earliestArrival, 500 * kMillisecond) << "the sample that came soonest after its capture";

    // The same run in sample-count mode drifts from the crystal's line at its rate.
    const Capture counted = capture(TimeStampMode::sampleCount, seconds);
    ASSERT_GE(counted.samples.size(), buffersFor(seconds)) << "the driver's buffers stopped coming";
    const Line countedFree = fitStarts(counted.samples, 0, nullptr);
    const double drift = (countedFree.slope - kTrueUnitsPerFrame) * static_cast<double>(counted.samples.size() * kFrames);
    // The drift over the audio the run holds, not over the time it took.
    const double audioSeconds = secondsIn(counted.samples.size());
    std::printf("sample count: drifts %.2f ms from the crystal's line over %.1f s of audio\n", drift / kMillisecond,
                audioSeconds);
    EXPECT_NEAR(drift, kPpm * 1e-6 * audioSeconds * 1e7, 0.25 * kPpm * 1e-6 * audioSeconds * 1e7);
    const Line countedOnCrystal = fitStarts(counted.samples, 0, &kTrueUnitsPerFrame);
    EXPECT_GT(worstDistance(counted.samples, 0, countedOnCrystal), 1.0 * kMillisecond)
        << "the measure that graph-clock mode passes fails here";
}

}  // namespace
