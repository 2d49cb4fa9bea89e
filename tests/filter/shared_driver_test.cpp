// Several filters on one driver, as a host with one source per microphone makes them: each
// with its own channel range and format, started and stopped at its own time, one of them
// stalled downstream, all on the rate the driver runs at, all offering its clock.
#include "ASIOSource/conversion/sample_conversion.h"
#include "ASIOSource/filter/wave_format.h"
#include "tests/filter/filter_harness.h"
#include "tests/support/engine_test_hooks.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The tests run several live sources on one fake driver with eight inputs and compare what each
// sink received with a reference conversion. A Source ties a filter to its sink and settings:
// configure() must come before Run, and expectExact() judges the recorded stream afterwards.
// Buffers are released by number, so the samples due at each sink can be computed: a filter gets
// one fewer than the buffers switched while it runs, because its first only fixes the duration.
// The release helper waits for the driver's thread alone, so a sink's count has to be awaited
// separately.
const char kDriverName[] = "Shared Eight";
constexpr int32_t kFrames = 64;
constexpr int kRate = 48000;

// One filter with its sink, its channel range and its format.
struct Source {
    Source(int first, int channels, int bits, bool isFloat) : first(first), channels(channels), bits(bits), isFloat(isFloat)
    {
        // The filter and the sink already exist here, created by their member initialisers.
        // Failures are recorded with EXPECT because the ASSERT macros return from the function,
        // which a constructor does not allow.
        EXPECT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()), S_OK);
        EXPECT_EQ(filter->pin()->QueryInterface(IID_IAMStreamConfig, streams.outVoid()), S_OK);
        sink->AcceptOnly([](const CMediaType &type) { return IsEqualGUID(type.majortype, MEDIATYPE_Audio) != 0; });
    }
    ~Source()
    {
        // Runs for filters that a test left running, too. Sources are locals of the test body, so
        // they are gone before the fixture resets the engine and destroys the driver.
        filter->Stop();
        sink->Stop();
        filter->pin()->Disconnect();
        sink->InputPin()->Disconnect();
    }

    // Selects the driver, the range and the format, and connects the sink.
    void configure()
    {
        // A failed ASSERT leaves only configure(); the calling test carries on with a source that
        // is not fully set up.
        ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
        ASSERT_EQ(config->SetFirstInputChannel(first), S_OK);
        CMediaType type;
        ASSERT_EQ(describeWaveFormat(makeWaveFormat(channels, bits, kRate, isFloat), &type), S_OK);
        ASSERT_EQ(streams->SetFormat(&type), S_OK);
        ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
        ASSERT_EQ(sink->Run(0), S_OK);
    }

    // Every sample's channel k holds what input first + k was filled with, and the times run
    // on from 0 without a gap: nothing was lost.
    void expectExact(size_t samples) const
    {
        const OutputSampleFormat format = isFloat ? OutputSampleFormat::float32
                                          : bits == 16 ? OutputSampleFormat::int16
                                          : bits == 24 ? OutputSampleFormat::int24
                                                       : OutputSampleFormat::int32;
        const int width = bits / 8;
        // One expected frame serves for the whole stream, since each input holds a constant value.
        // The bytes therefore cannot reveal a missing buffer; the sample count and the times have
        // to.
        std::vector<uint8_t> frame(static_cast<size_t>(channels * width));
        for (int c = 0; c < channels; ++c) {
            // The input's number, counted from 1, lands in the top byte as a multiple of 4, so
            // channels stay distinguishable in the narrower formats. Input 2 gives 3 << 26 =
            // 0x0C000000, and the last of the eight gives 0x20000000, still positive in 32 bits.
            const int32_t driverSample = (first + c + 1) << 26;  // fillEachInputWithItsNumber
            uint8_t in[4];
            std::memcpy(in, &driverSample, 4);
            referenceConvertSample(ASIOSTInt32LSB, in, format, &frame[static_cast<size_t>(c * width)]);
        }
        const std::vector<ReceivedSample> received = sink->Samples();
        ASSERT_EQ(received.size(), samples);
        REFERENCE_TIME next = 0;
        for (size_t n = 0; n < received.size(); ++n) {
            SCOPED_TRACE(n);
            const ReceivedSample &sample = received[n];
            // Each start must equal the previous stop, so both a gap and an overlap fail.
            EXPECT_EQ(sample.start, next);
            EXPECT_GT(sample.stop, sample.start);
            next = sample.stop;
            // For four float channels this is 64 * 4 * 4 = 1024 bytes. It is an ASSERT because the
            // comparison below indexes the bytes by this length.
            ASSERT_EQ(sample.actualLength, kFrames * channels * width);
            for (int32_t f = 0; f < kFrames; ++f)
                ASSERT_EQ(std::memcmp(&sample.bytes[static_cast<size_t>(f) * frame.size()], frame.data(), frame.size()), 0);
        }
    }

    int first, channels, bits;
    bool isFloat;
    ComRef<CLiveSource> filter{newLiveSource()};
    ComRef<CSinkFilter> sink{CSinkFilter::Create()};
    ComRef<IPLASIOSourceConfig> config;
    ComRef<IAMStreamConfig> streams;
};

class SharedDriverTest : public ::testing::Test {
protected:
    SharedDriverTest()
    {
        FakeAsioScript &script = driver.script();
        script.inputChannels = 8;
        script.preferredSize = kFrames;
        script.sampleRate = kRate;
        // Both rates are acceptable to the driver, so a refusal of 44100 in the tests comes from
        // the driver being in use at 48000.
        script.acceptedRates = {44100.0, 48000.0};
        script.driverThread = true;
        script.beforeEachBuffer = fillEachInputWithItsNumber;
    }
    // The destructor's body runs before the members are destroyed, so the engine is reset while
    // the fake driver still exists.
    ~SharedDriverTest() override { resetCaptureEngine(); }

    // Releases `count` buffers and waits until the driver's thread has switched them.
    void release(int count)
    {
        // Taken before the release: the driver's thread may switch buffers at once, and a later
        // reading would count them twice and wait for buffers that never come.
        const int64_t target = driver.buffersDelivered() + count;
        driver.releaseBuffers(count);
        ASSERT_TRUE(driver.waitForBuffers(target, 10s));
    }

    FakeAsioDriver driver{"Shared Eight"};
};

bool settled(CSinkFilter *sink, size_t samples)
{
    // The second test catches a surplus sample that is already there when the wait ends;
    // expectExact compares the final number again.
    return sink->WaitForSamples(samples, 10s) && sink->SampleCount() == samples;
}

// The statistics count a delivery once downstream's Receive has returned, a moment after the
// sink recorded the sample: waits until they count `delivered`, for 10 s at most.
ASIOSourceDeliveryStatistics statisticsAfter(IPLASIOSourceConfig *config, int64_t delivered)
{
    // On a timeout or a failed call the last reading is returned as it stands, so the caller's own
    // comparison reports the shortfall.
    ASIOSourceDeliveryStatistics statistics{};
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (SUCCEEDED(config->GetDeliveryStatistics(&statistics)) && statistics.buffersDelivered < delivered &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    return statistics;
}

TEST_F(SharedDriverTest, threeFiltersStartedInTurnEachGetTheirChannelsExactlyFromOneDriverStartedOnce)
{
    // The third range overlaps the other two, so inputs 0 to 5 each feed two filters in different
    // formats.
    Source pair(0, 2, 16, false);
    Source middle(2, 4, 32, true);
    Source all(0, 8, 24, false);
    pair.configure();
    ASSERT_EQ(pair.filter->Run(0), S_OK);
    release(4);  // the first buffer only fixes the duration
    ASSERT_TRUE(settled(pair.sink.get(), 3));

    // The record is not cleared again in this test, so the later checks cover everything the
    // driver was asked from here to the last Stop.
    driver.clearCalls();
    middle.configure();
    all.configure();
    EXPECT_TRUE(driver.calls().empty()) << "selecting the running driver asks the session, not the driver";
    ASSERT_EQ(middle.filter->Run(0), S_OK);
    release(3);
    ASSERT_EQ(all.filter->Run(0), S_OK);
    release(3);
    // The middle filter saw 3 + 3 buffers and the last one 3; less the first of each, that makes 5
    // and 2.
    ASSERT_TRUE(settled(middle.sink.get(), 5));
    ASSERT_TRUE(settled(all.sink.get(), 2));

    // Each filter's Stop comes once its sink has what was switched for it: Stop may drop what
    // its delivery thread has not delivered yet.
    ASSERT_TRUE(settled(pair.sink.get(), 9));
    ASSERT_EQ(pair.filter->Stop(), S_OK);
    release(2);
    ASSERT_TRUE(settled(middle.sink.get(), 7));
    ASSERT_EQ(middle.filter->Stop(), S_OK);
    release(2);
    ASSERT_TRUE(settled(all.sink.get(), 6));
    EXPECT_TRUE(driver.calls().empty()) << "joins and leaves neither restart nor stop the driver";
    EXPECT_EQ(sessionCounts(kDriverName).driverCreations, 1);
    EXPECT_EQ(sessionCounts(kDriverName).driverStarts, 1);

    ASSERT_EQ(all.filter->Stop(), S_OK);
    EXPECT_EQ(driver.calls(), (std::vector<std::string>{"stop", "disposeBuffers", "release"}));
    EXPECT_EQ(driver.objectsCreated(), 2) << "the first filter's probe, and the session";
    EXPECT_EQ(driver.objectsAlive(), 0);

    pair.expectExact(9);
    middle.expectExact(7);
    all.expectExact(6);
}

TEST_F(SharedDriverTest, aFilterWhoseDownstreamBlocksLosesOnlyItsOwnBuffers)
{
    Source blocked(0, 2, 16, false);
    Source flowing(2, 6, 16, false);
    blocked.configure();
    flowing.configure();
    ASSERT_EQ(blocked.config->SetRingDuration(20), S_OK);
    ASSERT_EQ(blocked.filter->Run(0), S_OK);
    ASSERT_EQ(flowing.filter->Run(0), S_OK);
    // Set before any buffer is released, so the filter's very first sample is the one that gets
    // stuck.
    blocked.sink->BlockReceive();
    release(2);  // the first buffer only fixes the duration
    ASSERT_TRUE(blocked.sink->WaitForBlockedReceive(10s));
    // Half a second of buffers and more while the blocked filter's Receive waits.
    constexpr int kBuffers = 400;  // 533 ms at 64 frames and 48000 Hz
    for (int k = 0; k < kBuffers; k += 50)
        release(50);
    // 2 + 400 buffers, less the first, make 401 samples.
    ASSERT_TRUE(settled(flowing.sink.get(), kBuffers + 1));
    const ASIOSourceDeliveryStatistics flowed = statisticsAfter(flowing.config.get(), kBuffers + 1);
    ASIOSourceDeliveryStatistics held{};
    // Read before Receive is released, while the ring cannot drain, so the drops are those of the
    // blocked period.
    ASSERT_EQ(blocked.config->GetDeliveryStatistics(&held), S_OK);
    blocked.sink->ReleaseReceive();
    flowing.expectExact(kBuffers + 1);
    EXPECT_EQ(flowed.buffersDropped, 0);
    EXPECT_EQ(flowed.buffersDelivered, kBuffers + 1);
    // The ring and the waiting Receive can hold back only a few buffers; the rest must be dropped.
    // With 10 slots, for example, the count must exceed 400 - 10 - 2 = 388.
    EXPECT_GT(held.buffersDropped, kBuffers - held.ringSlots - 2) << "the blocked filter's ring overflowed";
}

TEST_F(SharedDriverTest, whileTheDriverRunsOnlyItsRateIsOfferedAndAnotherIsRefusedNamingIt)
{
    Source running(0, 2, 16, false);
    running.configure();
    ASSERT_EQ(running.filter->Run(0), S_OK);
    release(2);

    Source joining(2, 2, 16, false);
    ASSERT_EQ(joining.filter->SetDriver(kDriverName), S_OK);
    int count = 0, size = 0;
    ASSERT_EQ(joining.streams->GetNumberOfCapabilities(&count, &size), S_OK);
    // With an empty list the loop would check nothing and still pass.
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE *type = nullptr;
        AUDIO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(joining.streams->GetStreamCaps(i, &type, reinterpret_cast<BYTE *>(&caps)), S_OK);
        EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX *>(type->pbFormat)->nSamplesPerSec, 48000u) << i;
        // The caller owns the media type that GetStreamCaps returns, format block included, and
        // frees it on each pass.
        DeleteMediaType(type);
    }

    CMediaType other;
    ASSERT_EQ(describeWaveFormat(makeWaveFormat(2, 16, 44100, false), &other), S_OK);
    EXPECT_EQ(joining.streams->SetFormat(&other), ASIOSOURCE_E_RATE_IN_USE);
    HRESULT kept = S_OK;
    char text[320] = "";
    ASSERT_EQ(joining.config->GetLastRunError(&kept, text, sizeof text), S_OK);
    EXPECT_EQ(kept, ASIOSOURCE_E_RATE_IN_USE);
    EXPECT_NE(std::string(text).find("runs at 48000 Hz"), std::string::npos) << text;
    CMediaType same;
    ASSERT_EQ(describeWaveFormat(makeWaveFormat(2, 16, 48000, false), &same), S_OK);
    EXPECT_EQ(joining.streams->SetFormat(&same), S_OK);

    // Once the driver is free again, the other rate can be had.
    ASSERT_EQ(running.filter->Stop(), S_OK);
    // The same format that was refused above is accepted now, because the only running filter has
    // stopped.
    EXPECT_EQ(joining.streams->SetFormat(&other), S_OK);
}

TEST_F(SharedDriverTest, aFilterWhoseFormatHasAnotherRateThanTheRunningDriverIsRefusedAtPauseAndConnection)
{
    // Probed while the driver was free: its default format has the probe's 44100 Hz.
    Source early(0, 2, 16, false);
    // The early and late sources skip configure(), which would set 48000 Hz. One connects before
    // the driver runs and is refused at Pause; the other connects afterwards and is refused there.
    ASSERT_EQ(early.filter->SetDriver(kDriverName), S_OK);
    ASSERT_EQ(early.filter->pin()->Connect(early.sink->InputPin(), nullptr), S_OK);
    Source late(2, 2, 16, false);
    ASSERT_EQ(late.filter->SetDriver(kDriverName), S_OK);

    Source running(4, 2, 16, false);
    running.configure();  // 48000 Hz, chosen
    ASSERT_EQ(running.filter->Run(0), S_OK);
    release(2);

    driver.clearCalls();
    EXPECT_EQ(early.filter->Pause(), ASIOSOURCE_E_RATE_IN_USE);
    EXPECT_NE(early.filter->lastError().text().find("runs at 48000 Hz"), std::string::npos)
        << early.filter->lastError().text();
    // Starts as State_Running so that the check below proves GetState wrote State_Stopped.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(early.filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(late.filter->pin()->Connect(late.sink->InputPin(), nullptr), ASIOSOURCE_E_RATE_IN_USE)
        << "its 44100 Hz connection is refused while the driver runs at 48000 Hz";
    EXPECT_TRUE(driver.calls().empty()) << "the running driver is left alone";
    release(2);
    // 2 + 2 buffers less the first: the running stream lost nothing through the two refusals.
    ASSERT_TRUE(settled(running.sink.get(), 3));
}

TEST_F(SharedDriverTest, everyFilterOnTheDriverOffersAClockOnTheSameTiming)
{
    Source first(0, 2, 16, false);
    Source second(4, 4, 16, false);
    first.configure();
    second.configure();
    ASSERT_EQ(first.filter->Run(0), S_OK);
    ASSERT_EQ(second.filter->Run(0), S_OK);
    release(20);
    ASSERT_TRUE(first.sink->WaitForSamples(19, 10s));
    PLASIOClockStatistics a{}, b{};
    ASSERT_EQ(first.config->GetClockStatistics(&a), S_OK);
    // No buffers are released between the two readings, so the update counts can be compared for
    // equality.
    ASSERT_EQ(second.config->GetClockStatistics(&b), S_OK);
    EXPECT_EQ(a.timingKnown, 1);
    EXPECT_EQ(a.timingUpdates, b.timingUpdates) << "one timing, read by both";
    EXPECT_GE(a.timingUpdates, 10);

    ComRef<IReferenceClock> clockA, clockB;
    ASSERT_EQ(first.filter->QueryInterface(IID_IReferenceClock, clockA.outVoid()), S_OK);
    ASSERT_EQ(second.filter->QueryInterface(IID_IReferenceClock, clockB.outVoid()), S_OK);
    REFERENCE_TIME a0 = 0, b0 = 0, a1 = 0, b1 = 0;
    ASSERT_EQ(clockA->GetTime(&a0), S_OK);
    ASSERT_EQ(clockB->GetTime(&b0), S_OK);
    release(40);
    ASSERT_EQ(clockA->GetTime(&a1), S_OK);
    ASSERT_EQ(clockB->GetTime(&b1), S_OK);
    // Each clock is compared only with its own earlier reading, as the two are not read at the
    // same instant. The 40 buffers between the readings carry 40 * 64 / 48000 s, about 53 ms of
    // audio.
    EXPECT_GT(a1, a0);
    EXPECT_GT(b1, b0);
}

}  // namespace
