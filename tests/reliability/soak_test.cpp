// Many cycles of Pause, Run and Stop against a driver with a paced thread of its own and a
// downstream that now and then holds the delivering thread. Within each run the sample times
// must start at 0 and follow each other without a gap; no cycle may hang; every Stop must
// return within a buffer period plus 50 ms (bounded generously: this is a hang check) and
// leave no driver and no heap behind.
//
// SOAK_CYCLES sets the number of cycles (default 200); scripts/soak.sh runs the full 10,000.
#include "tests/reliability/checking_sink.h"
#include "tests/reliability/reliability_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define open _open
#define STDOUT_FILENO 1
const char kNullDevice[] = "NUL";
#else
#include <unistd.h>
const char kNullDevice[] = "/dev/null";
#endif

namespace {

using namespace std::chrono_literals;

const char kDriver[] = "Soak ASIO";
constexpr std::chrono::microseconds kPeriod = 500us;
constexpr int32_t kBufferFrames = 64;
constexpr std::chrono::milliseconds kStopAllowance = 50ms;
constexpr std::chrono::milliseconds kSchedulingSlack = 1000ms;
// Heap that may come and go between the two measurements without being a leak: the C
// library's and the sanitizer's own bookkeeping, and the driver thread's arena.
constexpr long long kHeapNoise = 256 * 1024;

int soakCycles()
{
    const char *text = std::getenv("SOAK_CYCLES");
    int cycles = text != nullptr ? std::atoi(text) : 0;
    return cycles > 0 ? cycles : 200;
}

// Sends what the engine prints to /dev/null for as long as it lives.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        int null = open(kNullDevice, O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }

private:
    int m_saved;
};

class SoakTest : public ReliabilityTest {
protected:
    void SetUp() override
    {
        ReliabilityTest::SetUp();
        driver = std::make_unique<FakeAsioDriver>(kDriver);
        FakeAsioScript &script = driver->script();
        script.preferredSize = kBufferFrames;
        script.driverThread = true;
        script.period = kPeriod;
        sink = CCheckingSink::Create();
        sink->BlockSometimes(5, 2ms);
    }
    void TearDown() override
    {
        source.reset();
        sink->Release();
        ReliabilityTest::TearDown();
        driver.reset();
    }

    void buildSource()
    {
        source.reset();
        source = std::make_unique<FilterUnderTest>();
        ASSERT_TRUE(source->created());
        ASSERT_EQ(source->selector()->SetDriver(kDriver), S_OK);
        ASSERT_EQ(source->connect(sink->InputPin()), S_OK);
    }

    std::unique_ptr<FakeAsioDriver> driver;
    std::unique_ptr<FilterUnderTest> source;
    CCheckingSink *sink = nullptr;
};

TEST_F(SoakTest, cyclesOfPauseRunAndStopStayContiguousPromptAndLeakFree)
{
    const int cycles = soakCycles();
    const int warmUp = std::min(20, cycles / 2);
    std::vector<std::chrono::microseconds> stopTimes;
    stopTimes.reserve(static_cast<size_t>(cycles));
    size_t heapAfterWarmUp = 0;
    int runsWithoutSamples = 0;
    char step[96];

    Watchdog watchdog(60s);
    {
        QuietStdout quiet;
        buildSource();
        for (int cycle = 0; cycle < cycles && !HasFatalFailure(); ++cycle) {
            if (cycle == warmUp)
                heapAfterWarmUp = heapInUse();
            // Now and then a new filter, as hosts build graphs afresh.
            if (cycle > 0 && cycle % 500 == 0)
                buildSource();
            std::snprintf(step, sizeof step, "cycle %d: Pause and Run", cycle);
            watchdog.kick(step);
            ASSERT_EQ(sink->Run(0), S_OK);
            IBaseFilter *filter = source->filter();
            switch (cycle % 4) {
            case 0:
                ASSERT_EQ(filter->Pause(), S_OK);
                ASSERT_EQ(filter->Run(0), S_OK);
                break;
            case 1:
                ASSERT_EQ(filter->Run(0), S_OK);
                break;
            case 2:
                ASSERT_EQ(filter->Pause(), S_OK);
                break;
            case 3:
                ASSERT_EQ(filter->Run(0), S_OK);
                ASSERT_EQ(filter->Pause(), S_OK);
                break;
            }
            if (!eventually([&] { return sink->RunSamples() >= 3; }, 5s))
                ++runsWithoutSamples;

            std::snprintf(step, sizeof step, "cycle %d: Stop", cycle);
            watchdog.kick(step);
            auto begin = std::chrono::steady_clock::now();
            ASSERT_EQ(filter->Stop(), S_OK);
            stopTimes.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin));
            ASSERT_EQ(sink->Stop(), S_OK);
            ASSERT_EQ(engineState(), EngineState::idle) << "cycle " << cycle;
            ASSERT_EQ(driver->objectsAlive(), 0) << "cycle " << cycle;
            // The fake logs every call it gets; that log is not the filter's memory.
            driver->clearCalls();
        }
    }
    watchdog.kick("the checks");
    size_t heapAtEnd = heapInUse();

    EXPECT_EQ(sink->Breaks(), 0) << sink->FirstBreak();
    EXPECT_EQ(runsWithoutSamples, 0);
    EXPECT_EQ(sink->RunsWithSamples(), cycles);
    if (heapInUseIsKnown()) {
        EXPECT_LE(static_cast<long long>(heapAtEnd) - static_cast<long long>(heapAfterWarmUp), kHeapNoise)
            << "heap grew from " << heapAfterWarmUp << " to " << heapAtEnd << " bytes";
    }

    ASSERT_FALSE(stopTimes.empty());
    std::vector<std::chrono::microseconds> sorted = stopTimes;
    std::sort(sorted.begin(), sorted.end());
    auto median = sorted[sorted.size() / 2];
    auto worst = sorted.back();
    EXPECT_LT(worst, kPeriod + kStopAllowance + kSchedulingSlack);
    std::printf("soak: %d cycles, %lld samples, Stop median %lld us, maximum %lld us, heap %+lld bytes\n", cycles,
                static_cast<long long>(sink->TotalSamples()), static_cast<long long>(median.count()),
                static_cast<long long>(worst.count()),
                static_cast<long long>(heapAtEnd) - static_cast<long long>(heapAfterWarmUp));
    RecordProperty("cycles", cycles);
    RecordProperty("stopMedianMicroseconds", static_cast<int>(median.count()));
    RecordProperty("stopMaximumMicroseconds", static_cast<int>(worst.count()));
}

}  // namespace
