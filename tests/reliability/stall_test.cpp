// A downstream filter that stalls, against a driver that keeps hardware time: the simulated
// driver in overrun mode, where a callback that returns too late loses the buffers that
// became due meanwhile, as a sound card's do.
//
// The stall test: downstream holds Receive for 200 ms once per second of audio. With the ring
// the driver's callbacks never wait, so nothing is lost and the stream's PCM and times are
// continuous. Without it (buffers pushed to the pin on the driver's thread, the design before
// the ring) every stall holds the driver's callback and the driver loses buffers. Measured
// natively at the full size, 2048 frames at 44100 Hz (a period of 46.4 ms): 27 buffers lost in
// 9 stalls, 3 per stall; with 512-frame buffers (11.6 ms) 145 in 9 stalls, 16 per stall. The
// test asserts at least one per stall.
//
// STALL_TEST_SECONDS sets the length: the test command runs 3 s, the full size is 10 s.
#include "ASIOSource/conversion/sample_conversion.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "drivers/simulated_asio/test_signal.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/ringless_capture_service.h"
#include "tests/support/module_registration.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Buffers of 46 ms: a callback must be held for two of them to lose one, far beyond what the
// machine's scheduling does to a callback that only converts and queues, and far below the stall.
constexpr int32_t kFrames = 2048;
constexpr int32_t kRate = 44100;
constexpr int32_t kChannels = 2;
constexpr std::chrono::milliseconds kStopAllowance = 50ms;
constexpr std::chrono::milliseconds kSchedulingSlack = 1000ms;

void setEnvironment(const char *name, const char *value)
{
#ifdef _WIN32
    SetEnvironmentVariableA(name, value);
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

int stallTestSeconds()
{
    const char *text = std::getenv("STALL_TEST_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 3;
}

// The PCM that the filter makes of driver buffer `buffer` of the pattern signal.
std::vector<BYTE> expectedPcm(int64_t buffer)
{
    std::vector<int32_t> words[kChannels];
    const int32_t *planes[kChannels];
    for (int32_t c = 0; c < kChannels; ++c) {
        words[c].resize(kFrames);
        generateSignal(SignalKind::Pattern, c, static_cast<uint64_t>(buffer) * kFrames, kFrames, kRate,
                       words[c].data());
        planes[c] = words[c].data();
    }
    std::vector<float> interleaved(kFrames * kChannels);
    std::vector<int16_t> pcm(kFrames * kChannels);
    convertInt32ToFloat(planes, interleaved.data(), kFrames, kChannels);
    convertFloatToInt16(interleaved.data(), pcm.data(), kFrames * kChannels);
    std::vector<BYTE> bytes(pcm.size() * 2);
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    return bytes;
}

class StallTest : public ReliabilityTest {
protected:
    void SetUp() override
    {
        ReliabilityTest::SetUp();
        ASSERT_TRUE(module.loaded()) << SIMULATED_ASIO_MODULE;
        ASSERT_EQ(module.registerServer(), S_OK);
        lostBuffers = reinterpret_cast<LostBuffers>(
            reinterpret_cast<void *>(GetProcAddress(module.handle(), "SimulatedAsioLostBuffers")));
        ASSERT_NE(lostBuffers, nullptr);
        setEnvironment("SIMASIO_OVERRUN", "on");
        setEnvironment("SIMASIO_SIGNAL", "pattern");
        setEnvironment("SIMASIO_BUFFER_SIZE", "2048");
        sink = CSinkFilter::Create();
        ASSERT_NO_FATAL_FAILURE(makeSource(std::make_unique<FilterUnderTest>()));
        ASSERT_EQ(sink->Run(0), S_OK);
    }
    // Selects the simulated driver on `made` and connects it to the sink, as the source.
    void makeSource(std::unique_ptr<FilterUnderTest> made)
    {
        if (source != nullptr)
            source->disconnect();
        if (config != nullptr)
            config->Release();
        config = nullptr;
        source = std::move(made);
        ASSERT_TRUE(source->created());
        {
            DiagnosticsCapture quiet;
            ASSERT_EQ(source->selector()->SetDriver(kSimulatedAsioDriverName), S_OK);
        }
        ASSERT_EQ(source->filter()->QueryInterface(IID_IPLASIOSourceConfig, reinterpret_cast<void **>(&config)),
                  S_OK);
        ASSERT_EQ(source->connect(sink->InputPin()), S_OK);
    }
    void TearDown() override
    {
        if (sink != nullptr) {
            sink->ReleaseReceive();
            sink->Stop();
        }
        if (source != nullptr)
            source->disconnect();
        if (config != nullptr)
            config->Release();
        source.reset();
        if (sink != nullptr)
            sink->Release();
        for (const char *name : {"SIMASIO_OVERRUN", "SIMASIO_SIGNAL", "SIMASIO_BUFFER_SIZE"})
            setEnvironment(name, nullptr);
        module.unregisterServer();
        ReliabilityTest::TearDown();
    }
    HRESULT run()
    {
        DiagnosticsCapture quiet;
        return source->filter()->Run(0);
    }
    std::chrono::microseconds stop()
    {
        return runGuarded("Stop", [&] { EXPECT_EQ(source->filter()->Stop(), S_OK); });
    }
    ASIOSourceDeliveryStatistics statistics()
    {
        ASIOSourceDeliveryStatistics s = {};
        EXPECT_EQ(config->GetDeliveryStatistics(&s), S_OK);
        return s;
    }

    using LostBuffers = int64_t(WINAPI *)();
    ComModule module{SIMULATED_ASIO_MODULE};
    LostBuffers lostBuffers = nullptr;
    std::unique_ptr<FilterUnderTest> source;
    IPLASIOSourceConfig *config = nullptr;
    CSinkFilter *sink = nullptr;
};

TEST_F(StallTest, aDownstreamThatStallsOncePerSecondLosesNothingThroughTheRing)
{
    const int seconds = stallTestSeconds();
    const size_t buffersPerSecond = kRate / kFrames;
    sink->StallEvery(buffersPerSecond, 200ms);
    const int64_t lostBefore = lostBuffers();
    ASSERT_EQ(run(), S_OK);
    ASSERT_TRUE(sink->WaitForSamples(buffersPerSecond * seconds, std::chrono::seconds(seconds * 10)));
    stop();
    const int64_t lost = lostBuffers() - lostBefore;
    const ASIOSourceDeliveryStatistics s = statistics();

    EXPECT_EQ(lost, 0) << "the driver lost buffers";
    EXPECT_EQ(s.driverLostBuffers, 0);
    EXPECT_EQ(s.buffersDropped, 0);
    EXPECT_GT(s.ringHighWater, 1) << "the stalls were bridged by the ring";
    EXPECT_GE(s.ringSlots, 2 * kRate / kFrames) << "two seconds by default";
    // A delivery that Stop left inside a stalled Receive is counted once Receive returns.
    EXPECT_TRUE(eventually([&] { return statistics().buffersDelivered == static_cast<int64_t>(sink->SampleCount()); }));
    const std::vector<ReceivedSample> samples = sink->Samples();
    EXPECT_LE(s.buffersDelivered, s.buffersCaptured);
    ASSERT_GE(samples.size(), buffersPerSecond * seconds);
    // The first buffer of a run only fixes the duration: sample n holds driver buffer n + 1.
    const REFERENCE_TIME duration = samples[0].stop;
    for (size_t n = 0; n < samples.size(); ++n) {
        ASSERT_EQ(samples[n].start, static_cast<REFERENCE_TIME>(n) * duration) << "sample " << n;
        ASSERT_EQ(samples[n].stop, samples[n].start + duration) << "sample " << n;
        ASSERT_FALSE(samples[n].discontinuity) << "sample " << n;
        ASSERT_TRUE(samples[n].syncPoint) << "sample " << n;
        ASSERT_EQ(samples[n].bytes, expectedPcm(static_cast<int64_t>(n) + 1)) << "sample " << n;
    }
}

TEST_F(StallTest, withoutTheRingTheSameStallsMakeTheDriverLoseBuffers)
{
    const int seconds = stallTestSeconds();
    const size_t buffersPerSecond = kRate / kFrames;
    sink->StallEvery(buffersPerSecond, 200ms);
    // Buffers go to the pin's PushFrame on the driver's thread: a filter whose service gives
    // its subscribers no ring.
    static RinglessCaptureService ringless;  // stateless; outlives the fixture's filter
    ASSERT_EQ(sink->Stop(), S_OK);
    ASSERT_NO_FATAL_FAILURE(makeSource(std::make_unique<FilterUnderTest>(ringless)));
    ASSERT_EQ(sink->Run(0), S_OK);
    const int64_t lostBefore = lostBuffers();
    ASSERT_EQ(run(), S_OK);
    ASSERT_TRUE(sink->WaitForSamples(buffersPerSecond * seconds / 2, std::chrono::seconds(seconds * 10)));
    std::this_thread::sleep_for(std::chrono::seconds(seconds) / 2);
    stop();
    const int64_t lost = lostBuffers() - lostBefore;
    const size_t stalls = sink->SampleCount() / buffersPerSecond;
    ASSERT_GE(stalls, 1u);
    // 200 ms is more than 4 periods: each stall overruns the driver's double buffer.
    EXPECT_GE(lost, static_cast<int64_t>(stalls)) << stalls << " stalls";
    RecordProperty("lostBuffers", static_cast<int>(lost));
    RecordProperty("stalls", static_cast<int>(stalls));
    std::printf("without the ring: %lld buffers lost in %zu stalls\n", static_cast<long long>(lost), stalls);
}

// A stall longer than the ring: the newest buffers are dropped and counted, the sample after
// the gap is a discontinuity whose times show the gap, and Stop stays prompt while downstream
// still blocks.
TEST_F(StallTest, aStallLongerThanTheRingDropsCountsFlagsAndStillStopsPromptly)
{
    ASSERT_EQ(source->filter()->Stop(), S_OK);
    ASSERT_EQ(config->SetRingDuration(100), S_OK);  // 3 buffers
    ASSERT_EQ(run(), S_OK);
    ASSERT_TRUE(sink->WaitForSamples(5, 10s));
    sink->BlockReceive();
    ASSERT_TRUE(sink->WaitForBlockedReceive(10s));
    std::this_thread::sleep_for(400ms);  // 8 periods
    sink->ReleaseReceive();
    ASIOSourceDeliveryStatistics s = statistics();
    EXPECT_GT(s.buffersDropped, 0);
    const size_t before = sink->SampleCount();
    ASSERT_TRUE(sink->WaitForSamples(before + 20, 10s));

    // Stop while downstream blocks again: the driver stops at once, the delivery is left to
    // return from Receive, which it does once downstream lets go.
    sink->BlockReceive();
    ASSERT_TRUE(sink->WaitForBlockedReceive(10s));
    const std::chrono::microseconds took = stop();
    const std::chrono::microseconds period(kFrames * 1000000LL / kRate);
    EXPECT_LT(took, period + kStopAllowance + kSchedulingSlack);
    sink->ReleaseReceive();

    s = statistics();
    EXPECT_EQ(s.ringSlots, 3);
    EXPECT_EQ(s.ringHighWater, 3);
    EXPECT_EQ(s.driverLostBuffers, 0) << "the driver's callbacks never waited";
    const std::vector<ReceivedSample> samples = sink->Samples();
    const REFERENCE_TIME duration = samples[0].stop;
    int64_t gapBuffers = 0;
    size_t discontinuities = 0;
    for (size_t n = 1; n < samples.size(); ++n) {
        const REFERENCE_TIME gap = samples[n].start - samples[n - 1].stop;
        EXPECT_EQ(gap % duration, 0) << "sample " << n;
        EXPECT_EQ(samples[n].discontinuity, gap != 0) << "sample " << n;
        gapBuffers += gap / duration;
        discontinuities += samples[n].discontinuity ? 1 : 0;
        // The PCM after a gap is the driver's buffer of that time: nothing is shifted.
        EXPECT_EQ(samples[n].bytes, expectedPcm(samples[n].start / duration + 1)) << "sample " << n;
    }
    EXPECT_GE(discontinuities, 1u);
    // Every dropped buffer is a gap in time, except those still queued or dropped at the end.
    EXPECT_LE(gapBuffers, s.buffersDropped);
    EXPECT_GT(gapBuffers, 0);
}

}  // namespace
