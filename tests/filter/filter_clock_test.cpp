// The filter's reference clock with the simulated driver playing a crystal that runs 1000 ppm
// fast with callbacks that jitter by +-2 ms, through the installed modules: natively through
// our COM runtime, under Wine through Wine's (and there also through Wine's filter graph), with
// the driver in the session host as a user's runs.
//
// The run lasts FILTER_CLOCK_SECONDS (6 in the test command; the full size is 30:
// FILTER_CLOCK_SECONDS=30 ctest -R filter_clock_test). Bounds:
//   - rate: 1000 ppm fast within 50 ppm. The clock advances by the stream's frame duration,
//     which is the buffer duration truncated to 100 ns: 512 frames at 48000 Hz give 106666
//     units for 106666.7, 6.25 ppm slow, so the expected figure is 993.8 ppm;
//   - straightness: within 0.5 ms of the line fitted to the clock once the driver's timing has
//     settled, which is after kSettleSeconds of its buffers (the filter measures the driver by
//     its buffers, so a busy machine that delivers them late only delays this); the run goes
//     on until it has FILTER_CLOCK_SECONDS - kSettleSeconds of readings after that. Where the
//     buffers come later than the readings (a busy machine), the clock runs ahead of them on
//     the smoothed rate, so the bounds widen by kExtrapolationPpm of the longest time the
//     clock ran ahead of the buffers it had; the test reads that from the statistics;
//   - advise requests: never before their time in the clock, and never still unsignalled at a
//     check the test's thread began more than kLateBound after it (the clock's thread is
//     prompt; how late the test's own thread comes to look is the machine's, and is left out);
//   - the statistics count every buffer measured: the run goes on until they count
//     FILTER_CLOCK_SECONDS of the driver's buffers, however long a busy machine takes.
#include "baseclasses/reference_clock.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "include/asiosource/asiosource.h"
#include "tests/support/com_ref.h"
#include "tests/filter/crystal_driver.h"
#include "tests/support/module_registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "ASIOSource/host_transport/host_names.h"
#else
#include <dirent.h>
#endif

namespace {

using namespace std::chrono_literals;

constexpr double kUnitsPerSecond = 1e7;
constexpr double kSettleSeconds = 2.0;
constexpr REFERENCE_TIME kLateBound = 2500000;  // 250 ms
constexpr double kBufferSeconds = 512 / 48000.0;
// How far the rate of a settled estimate may still move: the distance from straight of a clock
// that runs ahead of the driver's buffers grows by at most this much per second ahead.
constexpr double kExtrapolationPpm = 100.0;
constexpr double kExpectedPpm = (1.0 + 1000e-6) * (106666.0 / (512 / 48000.0 * 1e7)) * 1e6 - 1e6;

struct ClockReading {
    double counter;  // system counter, 100 ns
    REFERENCE_TIME clock;
    LONGLONG measured;  // buffers the filter's statistics had measured by then
};

struct Line {
    double slope, intercept, worstResidual;
};

Line fit(const std::vector<ClockReading> &readings, double from)
{
    double n = 0, mx = 0, my = 0;
    for (const ClockReading &r : readings) {
        if (r.counter < from)
            continue;
        ++n;
        mx += r.counter;
        my += static_cast<double>(r.clock);
    }
    mx /= n;
    my /= n;
    double sxx = 0, sxy = 0;
    for (const ClockReading &r : readings) {
        if (r.counter < from)
            continue;
        sxx += (r.counter - mx) * (r.counter - mx);
        sxy += (r.counter - mx) * (static_cast<double>(r.clock) - my);
    }
    Line line{sxy / sxx, 0, 0};
    line.intercept = my - line.slope * mx;
    for (const ClockReading &r : readings) {
        if (r.counter >= from)
            line.worstResidual = std::max(line.worstResidual, std::fabs(static_cast<double>(r.clock) -
                                                                         (line.intercept + line.slope * r.counter)));
    }
    return line;
}

// The first reading at which the statistics had measured `buffers`; null when none.
const ClockReading *settledReading(const std::vector<ClockReading> &readings, LONGLONG buffers)
{
    for (const ClockReading &r : readings)
        if (r.measured >= buffers)
            return &r;
    return nullptr;
}

// Reads the clock every 2 ms for `seconds`; a reading during which the thread was preempted is
// left out. With `config`, each reading notes the buffers measured, and the reading goes on
// until `afterSettling` seconds of readings follow the one at `settleBuffers` (or a limit
// that only keeps a driver that stalls from hanging the test).
std::vector<ClockReading> readClock(IReferenceClock *clock, double seconds, bool *monotonic,
                                    IPLASIOSourceConfig *config = nullptr, LONGLONG settleBuffers = 0,
                                    double afterSettling = 0.0)
{
    std::vector<ClockReading> readings;
    const REFERENCE_TIME begin = systemCounterTime();
    const REFERENCE_TIME end = begin + static_cast<REFERENCE_TIME>(seconds * kUnitsPerSecond);
    const REFERENCE_TIME limit = begin + static_cast<REFERENCE_TIME>((5 * seconds + 30) * kUnitsPerSecond);
    auto enough = [&] {
        if (config == nullptr || readings.empty())
            return true;
        const ClockReading *settled = settledReading(readings, settleBuffers);
        return settled != nullptr && readings.back().counter - settled->counter >= afterSettling * kUnitsPerSecond;
    };
    REFERENCE_TIME last = INT64_MIN;
    *monotonic = true;
    for (REFERENCE_TIME now = begin; now < end || (!enough() && now < limit); now = systemCounterTime()) {
        PLASIOClockStatistics statistics{};
        if (config != nullptr)
            config->GetClockStatistics(&statistics);
        const REFERENCE_TIME before = systemCounterTime();
        REFERENCE_TIME time = 0;
        clock->GetTime(&time);
        const REFERENCE_TIME after = systemCounterTime();
        *monotonic = *monotonic && time >= last;
        last = time;
        if (after - before < 1000)
            readings.push_back({0.5 * static_cast<double>(before + after), time, statistics.timingUpdates});
        std::this_thread::sleep_for(2ms);
    }
    return readings;
}

#ifdef _WIN32
// Whether a session host of this process's width answers on this user's pipe.
bool sessionHostAnswers()
{
    host_transport::ProcessIdentity own;
    if (host_transport::currentProcessIdentity(&own) != S_OK)
        return false;
    const std::string name = host_transport::hostPipeName(host_transport::kOwnPointerBits, own);
    return WaitNamedPipeA(name.c_str(), NMPWAIT_NOWAIT) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

void waitForNoSessionHost()
{
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (sessionHostAnswers()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a session host of an earlier test still runs";
        std::this_thread::sleep_for(50ms);
    }
}

// Whether two interfaces belong to one COM object.
bool sameObject(IUnknown *a, IUnknown *b)
{
    ComRef<IUnknown> identityA, identityB;
    return SUCCEEDED(a->QueryInterface(IID_IUnknown, identityA.outVoid())) &&
           SUCCEEDED(b->QueryInterface(IID_IUnknown, identityB.outVoid())) && identityA.get() == identityB.get();
}

// The system's filter graph with `source` in it, after SetDefaultSyncSource.
ComRef<IFilterGraph> graphChoosingItsClock(IBaseFilter *source)
{
    ComRef<IFilterGraph> graph;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                                     graph.outVoid()));
    if (graph) {
        EXPECT_EQ(S_OK, graph->AddFilter(source, L"ASIO source"));
        EXPECT_EQ(S_OK, graph->SetDefaultSyncSource());
    }
    return graph;
}
#endif

class FilterClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_driverModule.loaded()) << SIMULATED_ASIO_MODULE;
        ASSERT_TRUE(m_filterModule.loaded()) << ASIOSOURCE_MODULE;
        ASSERT_EQ(S_OK, m_driverModule.registerServer());
        ASSERT_EQ(S_OK, m_filterModule.registerServer());
        m_comInitialised = SUCCEEDED(CoInitialize(nullptr));
#ifdef _WIN32
        // Under Windows the driver runs in the session host, which this process starts with the
        // crystal's settings in its environment: one of an earlier test, started with other
        // settings, lingers out first.
        waitForNoSessionHost();
#endif
    }

    void TearDown() override
    {
        EXPECT_EQ(S_OK, m_filterModule.unregisterServer());
        EXPECT_EQ(S_OK, m_driverModule.unregisterServer());
        if (m_comInitialised)
            CoUninitialize();
    }

    ComRef<IBaseFilter> createSource()
    {
        ComRef<IBaseFilter> source;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ASIOSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         source.outVoid()));
        if (source) {
            ComRef<IPLASIOSourceFilter> asio;
            EXPECT_EQ(S_OK, source->QueryInterface(IID_IPLASIOSourceFilter, asio.outVoid()));
            EXPECT_EQ(S_OK, asio->SetDriver(kSimulatedAsioDriverName));
        }
        return source;
    }

    ComModule m_driverModule{SIMULATED_ASIO_MODULE};
    ComModule m_filterModule{ASIOSOURCE_MODULE};
    bool m_comInitialised = false;
    CrystalDriverSettings m_crystal;
};

// Waits on an event and a semaphore and notes the clock's time of each signal, and the clock's
// time before the last check that found nothing before it: the signal came after that.
struct AdviseWatcher {
    AdviseWatcher(IReferenceClock *clock, HANDLE event, HANDLE semaphore) : clock(clock), event(event), semaphore(semaphore) {}
    IReferenceClock *clock;
    HANDLE event, semaphore;
    std::atomic<bool> done{false};
    std::vector<REFERENCE_TIME> eventTimes, periodTimes;
    std::vector<REFERENCE_TIME> eventUnsignalledAt, periodUnsignalledAt;
    std::thread thread;

    void start()
    {
        thread = std::thread([this] {
            REFERENCE_TIME eventEmpty = INT64_MIN, semaphoreEmpty = INT64_MIN;
            while (!done) {
                REFERENCE_TIME before = 0, now = 0;
                clock->GetTime(&before);
                if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {
                    clock->GetTime(&now);
                    eventTimes.push_back(now);
                    eventUnsignalledAt.push_back(eventEmpty);
                } else {
                    eventEmpty = before;
                }
                clock->GetTime(&before);
                if (WaitForSingleObject(semaphore, 1) == WAIT_OBJECT_0) {
                    clock->GetTime(&now);
                    periodTimes.push_back(now);
                    periodUnsignalledAt.push_back(semaphoreEmpty);
                } else {
                    semaphoreEmpty = before;
                }
            }
        });
    }
    void stop()
    {
        done = true;
        thread.join();
    }
};

TEST_F(FilterClockTest, RunsAtTheDriversRateStraightAndMonotonicAndKeepsItsAdviseRequests)
{
    ComRef<IBaseFilter> source = createSource();
    ASSERT_TRUE(source);
    ComRef<IReferenceClock> clock;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IReferenceClock, clock.outVoid()));
    ASSERT_EQ(S_OK, source->SetSyncSource(clock.get()));
    ASSERT_EQ(S_OK, source->Pause());
    REFERENCE_TIME startTime = 0;
    clock->GetTime(&startTime);
    ASSERT_EQ(S_OK, source->Run(startTime));
#ifdef _WIN32
    EXPECT_TRUE(sessionHostAnswers()) << "the driver runs in the session host";
#endif

    // Advise requests in the clock's time: three one-shots given out of order, and a period.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
    AdviseWatcher watcher(clock.get(), event, semaphore);
    const REFERENCE_TIME period = 250 * 10000;
    const REFERENCE_TIME oneShots[] = {startTime + 30000000, startTime + 10000000, startTime + 20000000};
    DWORD_PTR cookies[3] = {}, periodic = 0;
    watcher.start();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(S_OK, clock->AdviseTime(oneShots[i], 0, reinterpret_cast<HEVENT>(event), &cookies[i]));
    ASSERT_EQ(S_OK, clock->AdvisePeriodic(startTime + period, period, reinterpret_cast<HSEMAPHORE>(semaphore), &periodic));

    bool monotonic = false;
    const double seconds = crystalRunSeconds();
    ComRef<IPLASIOSourceConfig> config;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()));
    const LONGLONG settleBuffers = static_cast<LONGLONG>(std::ceil(kSettleSeconds / kBufferSeconds));
    const std::vector<ClockReading> readings =
        readClock(clock.get(), seconds, &monotonic, config.get(), settleBuffers, seconds - kSettleSeconds);
    // On until the statistics have measured `seconds` of the driver's buffers; the limit only
    // keeps a driver that stalls from hanging the test.
    const LONGLONG wantedBuffers = static_cast<LONGLONG>(std::ceil(seconds / kBufferSeconds));
    PLASIOClockStatistics statistics{};
    const REFERENCE_TIME limit = systemCounterTime() + static_cast<REFERENCE_TIME>((4 * seconds + 30) * kUnitsPerSecond);
    while (SUCCEEDED(config->GetClockStatistics(&statistics)) && statistics.timingUpdates < wantedBuffers &&
           systemCounterTime() < limit)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(S_OK, clock->Unadvise(periodic));
    REFERENCE_TIME unadvisedAt = 0;
    clock->GetTime(&unadvisedAt);
    std::this_thread::sleep_for(600ms);
    watcher.stop();

    EXPECT_TRUE(monotonic);
    ASSERT_GT(readings.size(), 100u);
    const ClockReading *settled = settledReading(readings, settleBuffers);
    ASSERT_NE(settled, nullptr) << "the driver's buffers stopped coming";
    const double settledAfter = (settled->counter - readings.front().counter) / kUnitsPerSecond;
    const double measuredSpan = (readings.back().counter - settled->counter) / kUnitsPerSecond;
    ASSERT_GE(measuredSpan, seconds - kSettleSeconds - 0.01) << "the driver's buffers stopped coming";
    const Line line = fit(readings, settled->counter);
    const double ppm = (line.slope - 1.0) * 1e6;
    // The longest time a reading ran ahead of the buffers measured by then.
    double ahead = 0.0;
    for (const ClockReading &r : readings) {
        if (r.counter >= settled->counter)
            ahead = std::max(ahead, (r.counter - readings.front().counter) / kUnitsPerSecond -
                                        static_cast<double>(r.measured) * kBufferSeconds);
    }
    const double extrapolated = kExtrapolationPpm * 1e-6 * ahead;  // seconds
    std::printf("measured over %.1f s from %.1f s on: %.1f ppm against the system counter, %.3f ms worst deviation "
                "from straight, at most %.1f s ahead of the driver's buffers\n",
                measuredSpan, settledAfter, ppm, line.worstResidual / 1e4, ahead);
    EXPECT_NEAR(ppm, kExpectedPpm, 50.0 + extrapolated / measuredSpan * 1e6) << "the driver's rate";
    EXPECT_LT(line.worstResidual, 5000.0 + extrapolated * kUnitsPerSecond)
        << "within 0.5 ms of straight after " << kSettleSeconds << " s of the driver's buffers";

    // The one-shots fire in the order of their times, each on time.
    ASSERT_EQ(watcher.eventTimes.size(), 3u);
    const REFERENCE_TIME ordered[] = {oneShots[1], oneShots[2], oneShots[0]};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(watcher.eventTimes[i], ordered[i]);
        EXPECT_LE(watcher.eventUnsignalledAt[i], ordered[i] + kLateBound) << "still unsignalled then";
    }
    // The period: the k-th release never before start + k periods, none missing, none after
    // Unadvise.
    const size_t expectedPeriods = static_cast<size_t>((unadvisedAt - startTime) / period);
    EXPECT_GE(watcher.periodTimes.size() + 1, expectedPeriods);
    EXPECT_LE(watcher.periodTimes.size(), expectedPeriods + 1);
    for (size_t k = 0; k < watcher.periodTimes.size(); ++k) {
        SCOPED_TRACE(k);
        const REFERENCE_TIME due = startTime + static_cast<REFERENCE_TIME>(k + 1) * period;
        EXPECT_GE(watcher.periodTimes[k], due);
        EXPECT_LE(watcher.periodUnsignalledAt[k], due + kLateBound) << "still unreleased then";
    }
    CloseHandle(event);
    CloseHandle(semaphore);

    // Stopped, the clock goes on from where it stood at the system's pace: across the stop it
    // advances by no more than the system counter did (Stop itself may take long on a busy
    // machine), give or take the 20 ms the bound allows.
    const double counterBeforeStop = static_cast<double>(systemCounterTime());
    REFERENCE_TIME beforeStop = 0;
    clock->GetTime(&beforeStop);
    ASSERT_EQ(S_OK, source->Stop());
    bool stoppedMonotonic = false;
    const std::vector<ClockReading> stopped = readClock(clock.get(), 1.0, &stoppedMonotonic);
    EXPECT_TRUE(stoppedMonotonic);
    ASSERT_FALSE(stopped.empty());
    EXPECT_GE(stopped.front().clock, beforeStop);
    EXPECT_LT(static_cast<double>(stopped.front().clock - beforeStop) - (stopped.front().counter - counterBeforeStop),
              200000.0)
        << "no jump at the stop";
    const double stoppedPace = static_cast<double>(stopped.back().clock - stopped.front().clock) /
                               (stopped.back().counter - stopped.front().counter);
    EXPECT_NEAR(stoppedPace, 1.0, 0.002);
    EXPECT_EQ(S_OK, source->SetSyncSource(nullptr));

    // What the statistics say of the run, once stopped: the crystal's rate from the driver's
    // time records, and the jitter of their millisecond steps (an RMS of about 290 us).
    statistics = PLASIOClockStatistics{};
    ASSERT_EQ(S_OK, config->GetClockStatistics(&statistics));
    EXPECT_EQ(statistics.timingKnown, 1);
    EXPECT_EQ(statistics.fromTimeRecords, 1);
    EXPECT_NEAR(statistics.driverRatePpm, 1000.0, 50.0);
    EXPECT_GT(statistics.jitterMicroseconds, 100.0);
    EXPECT_LT(statistics.jitterMicroseconds, 600.0);
    EXPECT_GE(statistics.timingUpdates, wantedBuffers) << "the driver's buffers stopped coming";
}

TEST_F(FilterClockTest, TheConfigurationTurnsTheClockOffAndSetsTheTimeStampModeWhileStopped)
{
    ComRef<IBaseFilter> source = createSource();
    ASSERT_TRUE(source);
    ComRef<IPLASIOSourceConfig> config;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()));
    BOOL offered = FALSE;
    EXPECT_EQ(E_POINTER, config->GetClockOffered(nullptr));
    ASSERT_EQ(S_OK, config->GetClockOffered(&offered));
    EXPECT_TRUE(offered) << "offered by default";
    ASSERT_EQ(S_OK, config->SetClockOffered(FALSE));
    ComRef<IReferenceClock> clock;
    EXPECT_EQ(E_NOINTERFACE, source->QueryInterface(IID_IReferenceClock, clock.outVoid()));
#ifdef _WIN32
    {
        // The graph then runs on its own system clock.
        ComRef<IFilterGraph> graph = graphChoosingItsClock(source.get());
        ASSERT_TRUE(graph);
        ComRef<IReferenceClock> held;
        ASSERT_EQ(S_OK, source->GetSyncSource(held.out()));
        ASSERT_TRUE(held) << "a clock of the graph's";
        EXPECT_FALSE(sameObject(held.get(), source.get()));
        ASSERT_EQ(S_OK, graph->RemoveFilter(source.get()));
    }
#endif
    ASSERT_EQ(S_OK, config->SetClockOffered(TRUE));
    EXPECT_EQ(S_OK, source->QueryInterface(IID_IReferenceClock, clock.outVoid()));

    LONG mode = -1;
    EXPECT_EQ(E_POINTER, config->GetTimeStampMode(nullptr));
    ASSERT_EQ(S_OK, config->GetTimeStampMode(&mode));
    EXPECT_EQ(mode, PLASIO_TIMESTAMPS_SAMPLE_COUNT) << "the default";
    EXPECT_EQ(E_INVALIDARG, config->SetTimeStampMode(2));
    EXPECT_EQ(E_INVALIDARG, config->SetTimeStampMode(-1));
    ASSERT_EQ(S_OK, config->SetTimeStampMode(PLASIO_TIMESTAMPS_GRAPH_CLOCK));
    ASSERT_EQ(S_OK, config->GetTimeStampMode(&mode));
    EXPECT_EQ(mode, PLASIO_TIMESTAMPS_GRAPH_CLOCK);
    ASSERT_EQ(S_OK, source->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, config->SetTimeStampMode(PLASIO_TIMESTAMPS_SAMPLE_COUNT));
    ASSERT_EQ(S_OK, source->Stop());
    EXPECT_EQ(S_OK, config->SetTimeStampMode(PLASIO_TIMESTAMPS_SAMPLE_COUNT));
    EXPECT_EQ(E_POINTER, config->GetClockStatistics(nullptr));
}

TEST_F(FilterClockTest, TheFilterHoldsItsOwnClockWithoutAReferenceSoThatReleaseEndsIt)
{
    ComRef<IBaseFilter> source = createSource();
    ASSERT_TRUE(source);
    IReferenceClock *clock = nullptr;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IReferenceClock, reinterpret_cast<void **>(&clock)));
    ASSERT_EQ(S_OK, source->SetSyncSource(clock));
    IReferenceClock *held = nullptr;
    ASSERT_EQ(S_OK, source->GetSyncSource(&held));
    EXPECT_EQ(held, clock);
    held->Release();
    clock->Release();
    // Only the host's reference is left: the filter's own clock added none.
    EXPECT_EQ(source->AddRef(), 2u);
    EXPECT_EQ(source->Release(), 1u);
    source.reset();
    EXPECT_EQ(S_OK, m_filterModule.canUnloadNow()) << "the filter is gone";
}

#ifdef _WIN32
// The graph's choice of its default clock. Wine's filter graph manager takes the first filter
// that offers IReferenceClock (renderers and sources alike), else its system clock; so does
// Windows, which looks for a live source's clock first.
TEST_F(FilterClockTest, TheSystemsFilterGraphChoosesTheFiltersClockByDefault)
{
    ComRef<IBaseFilter> source = createSource();
    ASSERT_TRUE(source);
    {
        ComRef<IFilterGraph> graph = graphChoosingItsClock(source.get());
        ASSERT_TRUE(graph);
        ComRef<IMediaFilter> graphAsFilter;
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaFilter, graphAsFilter.outVoid()));
        ComRef<IReferenceClock> chosen;
        ASSERT_EQ(S_OK, graphAsFilter->GetSyncSource(chosen.out()));
        ASSERT_TRUE(chosen);
        EXPECT_TRUE(sameObject(chosen.get(), source.get())) << "the graph runs on the filter's clock";
        ComRef<IReferenceClock> held;
        ASSERT_EQ(S_OK, source->GetSyncSource(held.out()));
        EXPECT_EQ(held.get(), chosen.get()) << "and has told the filter";
    }
    // The graph is gone; the filter's hold on its own clock kept nothing alive.
    EXPECT_EQ(source->AddRef(), 2u);
    EXPECT_EQ(source->Release(), 1u);
}
#endif

}  // namespace
