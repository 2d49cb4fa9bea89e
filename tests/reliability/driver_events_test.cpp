// Driver events through the filter: reset and resync requests, rate changes and a driver that
// falls silent, each while the driver's own thread streams into a sink. For every case the
// stream's times go on without a gap, the discontinuity flags stand on the first sample after
// each restart, a run that cannot go on ends with EC_ERRORABORT naming the cause, Stop comes
// back promptly, and no thread or driver object is left behind.
//
// Native only: a restart creates the driver again on the run's monitor thread, and under Wine
// the fake driver's class object serves only the apartment that registered it. The end-to-end
// tests restart the installed simulated driver under Wine.
#include "ASIOSource/session/capture_monitor.h"
#include "ASIOSource/session/driver_session.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/event_recording_graph.h"
#include "tests/support/sink_filter.h"
#include "tests/support/thread_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

const char kDriver[] = "Driver Events ASIO";
constexpr int32_t kFrames = 64;      // at 48000 Hz: 13333 per buffer
constexpr int32_t kNewFrames = 128;  // after a reset that changes the size: 26666
constexpr std::chrono::seconds kPromptStop(5);

int64_t durationOf(LONG bytes)
{
    const int32_t frames = bytes / 4;  // two channels of 16 bits
    return frames == kFrames ? 13333 : frames == kNewFrames ? 26666 : -1;
}

class DriverEventsTest;

struct EventCase {
    const char *name;
    // True: the driver calls back on its own short period. False: only for released buffers.
    bool paced;
    bool watchdog;
    // Runs on the driver's thread before buffer n, counted from 1 over all driver objects.
    std::function<void(FakeAsioDriver &, int64_t n, DriverEventsTest &)> beforeBuffer;
    // Drives the run from the test's thread until the case is ready to stop.
    std::function<void(DriverEventsTest &)> drive;
    int driversCreated;   // by the probe, the start and every restart; -1: any
    HRESULT abort;        // S_OK, or the cause that EC_ERRORABORT names
    int32_t framesAfter;  // frames per buffer after the first restart
};

// A filter in a graph of its own, into a sink.
struct SubscribedFilter {
    std::unique_ptr<FilterUnderTest> source = std::make_unique<FilterUnderTest>();
    CSinkFilter *sink = CSinkFilter::Create();
    EventRecordingGraph graph;
    ~SubscribedFilter()
    {
        source->filter()->JoinFilterGraph(nullptr, nullptr);
        source.reset();
        sink->Release();
    }
};

class DriverEventsTest : public ReliabilityTest, public ::testing::WithParamInterface<EventCase> {
public:
    std::unique_ptr<FakeAsioDriver> driver;
    std::unique_ptr<FilterUnderTest> source;
    CSinkFilter *sink = nullptr;
    EventRecordingGraph graph;
    std::atomic<int64_t> buffers{0};
    std::atomic<bool> stopping{false};
    // With a second filter on the driver, whose probe creates one more driver object; the
    // driver's buffers count for the cases only once it has joined.
    std::unique_ptr<SubscribedFilter> second;
    std::atomic<bool> counting{true};

    // Waits for `count` samples; fails the test when they do not come.
    void waitForSamples(size_t count) { EXPECT_TRUE(sink->WaitForSamples(count, 10s)) << "samples: " << count; }
    // Waits until `received` holds `count` samples from the first one that carries a
    // discontinuity on (the restarted stream's): a count taken at the restart could still be
    // met by buffers of the old stream that the ring was delivering.
    void waitForSamplesAfterRestart(CSinkFilter *received, size_t count)
    {
        EXPECT_TRUE(eventually([&] {
            const std::vector<ReceivedSample> got = received->Samples();
            const auto first =
                std::find_if(got.begin(), got.end(), [](const ReceivedSample &r) { return r.discontinuity; });
            return static_cast<size_t>(got.end() - first) >= count;
        })) << "samples after the restart: " << count;
    }
    // `created` counts the driver objects of the probe, the start and the restarts.
    void waitForRestart(int created)
    {
        const int objects = created + probes() - 1;
        EXPECT_TRUE(eventually([&] { return driver->objectsCreated() == objects && driver->threadRunning(); }));
    }
    int probes() const { return second ? 2 : 1; }
    void runCase();
    // The checks of one filter's samples and events.
    void expectStream(CSinkFilter *sink, EventRecordingGraph &graph, CLiveSource *filter, int created);

protected:
    void SetUp() override
    {
        ReliabilityTest::SetUp();
        const EventCase &row = GetParam();
        driver = std::make_unique<FakeAsioDriver>(kDriver);
        FakeAsioScript &script = driver->script();
        script.preferredSize = kFrames;
        script.sampleRate = 48000.0;
        script.acceptedRates = {48000.0};
        script.driverThread = true;
        script.period = row.paced ? 200us : 0us;
        script.beforeEachBuffer = [this, &row](FakeAsioDriver &d, int32_t) {
            if (!counting.load())
                return;
            const int64_t n = ++buffers;
            if (row.beforeBuffer)
                row.beforeBuffer(d, n, *this);
        };
        sink = CSinkFilter::Create();
        source = std::make_unique<FilterUnderTest>();
        ASSERT_TRUE(source->created());
        ASSERT_EQ(source->filter()->JoinFilterGraph(&graph, L"source"), S_OK);
        {
            DiagnosticsCapture quiet;
            ASSERT_EQ(source->selector()->SetDriver(kDriver), S_OK);
        }
        ASSERT_EQ(source->connect(sink->InputPin()), S_OK);
        ASSERT_EQ(sink->Run(0), S_OK);
        setSilentDriverWatchdog(row.watchdog);
        if (withSecondFilter()) {
            second = std::make_unique<SubscribedFilter>();
            ASSERT_EQ(second->source->filter()->JoinFilterGraph(&second->graph, L"second"), S_OK);
            {
                DiagnosticsCapture quiet;
                ASSERT_EQ(second->source->selector()->SetDriver(kDriver), S_OK);
            }
            ASSERT_EQ(second->source->connect(second->sink->InputPin()), S_OK);
            ASSERT_EQ(second->sink->Run(0), S_OK);
            counting.store(false);
        }
    }
    virtual bool withSecondFilter() const { return false; }
    void TearDown() override
    {
        second.reset();
        if (source)
            source->filter()->JoinFilterGraph(nullptr, nullptr);
        source.reset();
        if (sink != nullptr)
            sink->Release();
        ReliabilityTest::TearDown();
        driver.reset();
    }
};

class DriverEventsWithTwoFiltersTest : public DriverEventsTest {
protected:
    bool withSecondFilter() const override { return true; }
};

void DriverEventsTest::runCase()
{
    const EventCase &row = GetParam();
    // ThreadSanitizer starts a thread of its own at the first thread the process creates.
    std::thread([] {}).join();
    const int threadsBefore = threadCount();
    ASSERT_EQ(source->filter()->Run(0), S_OK);
    if (second) {
        ASSERT_EQ(second->source->filter()->Run(0), S_OK);
        counting.store(true);
    }
    row.drive(*this);
    const std::chrono::microseconds took = runGuarded("Stop", [&] { EXPECT_EQ(source->filter()->Stop(), S_OK); });
    EXPECT_LT(took, kPromptStop);
    if (second) {
        const std::chrono::microseconds tookToo =
            runGuarded("Stop", [&] { EXPECT_EQ(second->source->filter()->Stop(), S_OK); });
        EXPECT_LT(tookToo, kPromptStop);
    }

    // Nothing is left: no driver object, no driver thread, no monitor, no open session.
    EXPECT_EQ(driver->objectsAlive(), 0);
    EXPECT_FALSE(driver->threadRunning());
    EXPECT_EQ(openSessionCount(), 0);
    // At most as many as before: a thread that was joined just before that count can still have
    // been listed in it (the join returns before the system has removed the thread).
    EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }))
        << threadCount() << " threads, " << threadsBefore << " before";
    const int created = driver->objectsCreated();
    if (row.driversCreated >= 0) {
        EXPECT_EQ(created, row.driversCreated + probes() - 1);
    }
    expectStream(sink, graph, source->object(), created);
    if (second)
        expectStream(second->sink, second->graph, second->source->object(), created);
    sink->Stop();
    if (second)
        second->sink->Stop();
}

void DriverEventsTest::expectStream(CSinkFilter *received, EventRecordingGraph &told, CLiveSource *filter, int created)
{
    const EventCase &row = GetParam();
    // The times go on from sample to sample; each restart puts a discontinuity on the first
    // sample after it, which is also the first of the new size. Where a busy machine let the
    // pin's ring fill, the buffers dropped leave a flagged gap of whole buffers, and the
    // filter counts them.
    const std::vector<ReceivedSample> samples = received->Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples[0].start, 0);
    ASIOSourceDeliveryStatistics delivery{};
    ASSERT_EQ(filter->GetDeliveryStatistics(&delivery), S_OK);
    int discontinuities = 0, gaps = 0;
    LONGLONG gapBuffers = 0;
    bool restarted = false;
    for (size_t n = 0; n < samples.size(); ++n) {
        SCOPED_TRACE(n);
        const ReceivedSample &sample = samples[n];
        if (n > 0 && sample.start != samples[n - 1].stop) {
            // Buffers of the size before (a restart to another size discards what was queued)
            // or of this one.
            const REFERENCE_TIME gap = sample.start - samples[n - 1].stop;
            const REFERENCE_TIME before = samples[n - 1].stop - samples[n - 1].start;
            const REFERENCE_TIME duration = before > 0 && gap % before == 0 ? before : sample.stop - sample.start;
            EXPECT_TRUE(sample.discontinuity) << "a gap is flagged";
            EXPECT_GT(gap, 0) << "a gap, never an overlap";
            if (duration > 0) {
                EXPECT_EQ(gap % duration, 0) << "whole buffers";
                gapBuffers += gap / duration;
            }
            // The first sample of a new size is a restart's, whatever was dropped before it.
            gaps += sample.actualLength == samples[n - 1].actualLength ? 1 : 0;
        }
        EXPECT_EQ(sample.stop - sample.start, durationOf(sample.actualLength));
        if (sample.discontinuity) {
            ++discontinuities;
            restarted = true;
        }
        EXPECT_EQ(sample.actualLength, (restarted ? row.framesAfter : kFrames) * 4);
    }
    EXPECT_LE(gapBuffers, delivery.buffersDropped) << "every buffer missing is one the ring dropped";
    discontinuities -= gaps;
    // Restarts that succeeded: every driver object after the probes' and the start's but one
    // that failed to start again. A restart that Stop overtook delivered no sample.
    const int opened = created - probes() - 1;
    const int restarts = row.abort == ASIOSOURCE_E_RATE_REFUSED ? opened - 1 : opened;
    if (row.abort == ASIOSOURCE_E_DRIVER_SILENT) {
        EXPECT_EQ(discontinuities, 0) << "the restarted driver stayed silent";
    } else if (row.driversCreated >= 0) {
        EXPECT_EQ(discontinuities, restarts);
    } else {
        EXPECT_LE(discontinuities, restarts);
    }

    const std::vector<RecordedEvent> events = told.events();
    if (row.abort == S_OK) {
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(filter->lastError().result(), S_OK);
    } else {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, EC_ERRORABORT);
        EXPECT_EQ(static_cast<HRESULT>(events[0].param1), row.abort);
        EXPECT_EQ(filter->lastError().result(), row.abort);
        EXPECT_NE(filter->lastError().text(), "");
    }
}

TEST_P(DriverEventsTest, theStreamGoesOnOrEndsWithTheCauseAndStopLeavesNothingBehind)
{
    runCase();
}

// The same with a second filter on the driver: one restart serves both, each filter's stream
// goes on or ends with the cause, and each graph hears of it.
TEST_P(DriverEventsWithTwoFiltersTest, theStreamsGoOnOrEndWithTheCauseAndStopLeavesNothingBehind)
{
    runCase();
}

void resetTo(FakeAsioDriver &d, int32_t frames)
{
    d.script().preferredSize = frames;
    d.asioMessage(kAsioResetRequest, 0);
}

void changeRate(FakeAsioDriver &d, std::vector<double> accepted)
{
    d.script().sampleRate = 96000.0;
    d.script().acceptedRates = std::move(accepted);
    d.sampleRateDidChange(96000.0);
}

// Until the driver has been restarted and ten samples of the restarted stream have come to
// each filter.
std::function<void(DriverEventsTest &)> untilRestartedAndStreaming()
{
    return [](DriverEventsTest &t) {
        t.waitForRestart(3);
        t.waitForSamplesAfterRestart(t.sink, 10);
        if (t.second)
            t.waitForSamplesAfterRestart(t.second->sink, 10);
    };
}

std::function<void(DriverEventsTest &)> untilTheGraphHearsOfIt()
{
    return [](DriverEventsTest &t) { EXPECT_TRUE(t.graph.waitForEvents(1, 10s)); };
}

const EventCase kCases[] = {
    // Nothing delivered yet: the stream starts afresh at the new size.
    {"resetAtTheFirstBuffer", false, false,
     [](FakeAsioDriver &d, int64_t n, DriverEventsTest &) {
         if (n == 1)
             resetTo(d, kNewFrames);
     },
     [](DriverEventsTest &t) {
         t.driver->releaseBuffers(1);
         t.waitForRestart(3);
         t.driver->releaseBuffers(10);
         t.waitForSamples(9);
     },
     3, S_OK, kNewFrames},
    {"resetMidRun", true, false,
     [](FakeAsioDriver &d, int64_t n, DriverEventsTest &) {
         if (n == 10)
             resetTo(d, kNewFrames);
     },
     untilRestartedAndStreaming(), 3, S_OK, kNewFrames},
    {"twoRequestsAtOnce", true, false,
     [](FakeAsioDriver &d, int64_t n, DriverEventsTest &) {
         if (n != 10)
             return;
         d.script().preferredSize = kNewFrames;
         std::thread other([&d] { d.asioMessage(kAsioResetRequest, 0); });
         d.asioMessage(kAsioResyncRequest, 0);
         other.join();
     },
     untilRestartedAndStreaming(), 3, S_OK, kNewFrames},
    {"resetsDuringStop", true, false,
     [](FakeAsioDriver &d, int64_t, DriverEventsTest &t) {
         if (t.stopping.load())
             d.asioMessage(kAsioResetRequest, 0);
     },
     [](DriverEventsTest &t) {
         t.waitForSamples(10);
         t.stopping.store(true);
         std::this_thread::sleep_for(1ms);
     },
     -1, S_OK, kFrames},
    {"silentDriver", false, true, nullptr,
     [](DriverEventsTest &t) {
         t.driver->releaseBuffers(10);
         t.waitForSamples(9);
         // The restarted driver object stays silent too.
         EXPECT_TRUE(t.graph.waitForEvents(1, 10s));
     },
     3, ASIOSOURCE_E_DRIVER_SILENT, kFrames},
    {"driverSilentOnce", false, true, nullptr,
     [](DriverEventsTest &t) {
         t.driver->releaseBuffers(10);
         t.waitForSamples(9);
         t.waitForRestart(3);
         t.driver->releaseBuffers(10);
         t.waitForSamples(19);
     },
     3, S_OK, kFrames},
    {"rateChangeTheDriverRefusesToUndo", true, false,
     [](FakeAsioDriver &d, int64_t n, DriverEventsTest &) {
         if (n == 10)
             changeRate(d, {96000.0});
     },
     untilTheGraphHearsOfIt(), 3, ASIOSOURCE_E_RATE_REFUSED, kFrames},
    {"rateChangeTheDriverUndoes", true, false,
     [](FakeAsioDriver &d, int64_t n, DriverEventsTest &) {
         if (n == 10)
             changeRate(d, {48000.0, 96000.0});
     },
     untilRestartedAndStreaming(), 3, S_OK, kFrames},
};

INSTANTIATE_TEST_SUITE_P(Events, DriverEventsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EventCase> &info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Events, DriverEventsWithTwoFiltersTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EventCase> &info) { return info.param.name; });

}  // namespace
