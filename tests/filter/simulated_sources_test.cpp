// Several filters on the simulated driver module itself, the card users try first: natively
// through our COM runtime, under Wine through Wine's. Its 8 inputs carry the test pattern, so
// every sample of every filter can be predicted:
//   - three filters (inputs 1-2 at 16 bits, 3-6 as float, all 8 at 24 bits) started in turn,
//     the first stopped while the others run on: each stream exact for its range and format
//     from a whole driver buffer on, with continuous times from 0; the driver object created
//     once and started once for all of them, stopped and released with the last;
//   - a filter on each of the module's two driver entries at once, each exact, the second's
//     pattern moved by its SignalChannelOffset so that the streams cannot pass for each other;
//   - a driver that skips cycles without a gap in its positions, as wineasio under JACK: the
//     frames it lost are counted as lost by the driver and the stream is marked after each gap.
#include "ASIOSource/conversion/sample_conversion.h"
#include "ASIOSource/filter/wave_format.h"
#include "drivers/simulated_asio/sample_encoding.h"
#include "drivers/simulated_asio/simulated_asio_counts.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "drivers/simulated_asio/test_signal.h"
#include "tests/filter/crystal_driver.h"  // setEnvironment
#include "tests/filter/filter_harness.h"
#include "tests/support/module_registration.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int32_t kFrames = 512;  // the simulated driver's buffer
constexpr int kRate = 48000;
constexpr size_t kSamplesPerPhase = 8;
constexpr int32_t kSecondDriverOffset = 100;

// One filter with its own sink, range and format.
struct Source {
    Source(const char *driver, int first, int channels, int bits, bool isFloat)
        : first(first), channels(channels), bits(bits), isFloat(isFloat)
    {
        sink->AcceptOnly([](const CMediaType &type) { return IsEqualGUID(type.majortype, MEDIATYPE_Audio) != 0; });
        EXPECT_EQ(filter->SetDriver(driver), S_OK);
        ComRef<IPLASIOSourceConfig> config;
        EXPECT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()), S_OK);
        EXPECT_EQ(config->SetFirstInputChannel(first), S_OK);
        ComRef<IAMStreamConfig> streams;
        EXPECT_EQ(filter->pin()->QueryInterface(IID_IAMStreamConfig, streams.outVoid()), S_OK);
        CMediaType type;
        EXPECT_EQ(describeWaveFormat(makeWaveFormat(channels, bits, kRate, isFloat), &type), S_OK);
        EXPECT_EQ(streams->SetFormat(&type), S_OK);
        EXPECT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
        EXPECT_EQ(sink->Run(0), S_OK);
    }
    ~Source()
    {
        filter->Stop();
        sink->Stop();
        filter->pin()->Disconnect();
        sink->InputPin()->Disconnect();
    }
    void run() { ASSERT_EQ(filter->Run(0), S_OK); }
    void receive(size_t more) { ASSERT_TRUE(sink->WaitForSamples(sink->SampleCount() + more, 10s)); }

    // Every sample: one driver buffer of the range in the format, its times following on from
    // 0, its frames the pattern's from a whole buffer on, with no discontinuity after the first.
    void expectExactStream(int32_t channelOffset) const
    {
        const std::vector<ReceivedSample> samples = sink->Samples();
        ASSERT_FALSE(samples.empty());
        OutputSampleFormat format;
        ASSERT_TRUE(outputSampleFormatFor(bits, isFloat, &format));
        const size_t width = static_cast<size_t>(outputSampleBytes(format));
        const size_t frameBytes = width * static_cast<size_t>(channels);
        // The driver frame of the first sample: the first buffer whose first frame matches.
        int64_t firstFrame = -1;
        for (int64_t buffer = 0; buffer < 100000 && firstFrame < 0; ++buffer) {
            if (expectedFrame(buffer * kFrames, channelOffset, format) ==
                std::vector<uint8_t>(samples[0].bytes.begin(), samples[0].bytes.begin() + frameBytes))
                firstFrame = buffer * kFrames;
        }
        ASSERT_GE(firstFrame, 0) << "no driver buffer starts with the stream's first frame";
        const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(
            static_cast<float>(static_cast<float>(kFrames) / static_cast<float>(kRate)) * 1.0e7f);
        for (size_t n = 0; n < samples.size(); ++n) {
            SCOPED_TRACE(testing::Message() << "sample " << n << " of " << samples.size());
            ASSERT_EQ(samples[n].actualLength, static_cast<LONG>(frameBytes) * kFrames);
            EXPECT_EQ(samples[n].start, static_cast<REFERENCE_TIME>(n) * duration);
            EXPECT_EQ(samples[n].stop, static_cast<REFERENCE_TIME>(n + 1) * duration);
            if (n > 0) {
                EXPECT_FALSE(samples[n].discontinuity);
            }
            for (int32_t k = 0; k < kFrames; ++k) {
                const int64_t frame = firstFrame + static_cast<int64_t>(n) * kFrames + k;
                ASSERT_EQ(expectedFrame(frame, channelOffset, format),
                          std::vector<uint8_t>(samples[n].bytes.begin() + k * frameBytes,
                                               samples[n].bytes.begin() + (k + 1) * frameBytes))
                    << "driver frame " << frame;
            }
        }
    }

    // One frame of the range as the pin delivers it: the pattern in the driver's Int32LSB,
    // through the reference conversion.
    std::vector<uint8_t> expectedFrame(int64_t frame, int32_t channelOffset, OutputSampleFormat format) const
    {
        const size_t width = static_cast<size_t>(outputSampleBytes(format));
        std::vector<uint8_t> out(width * static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            int32_t word = 0;
            generateSignal(SignalKind::Pattern, first + c + channelOffset, static_cast<uint64_t>(frame), 1, kRate, &word);
            uint8_t stored[4];
            encodeSamples(ASIOSTInt32LSB, &word, 1, stored);
            referenceConvertSample(ASIOSTInt32LSB, stored, format, out.data() + width * static_cast<size_t>(c));
        }
        return out;
    }

    int first, channels, bits;
    bool isFloat;
    ComRef<CLiveSource> filter{newLiveSource()};
    ComRef<CSinkFilter> sink{CSinkFilter::Create()};
};

class SimulatedSourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_module.loaded()) << SIMULATED_ASIO_MODULE;
        ASSERT_EQ(S_OK, m_module.registerServer());
        using Install = HRESULT(WINAPI *)(BOOL, LPCWSTR);
        const auto install =
            reinterpret_cast<Install>(reinterpret_cast<void *>(GetProcAddress(m_module.handle(), "DllInstall")));
        ASSERT_NE(nullptr, install);
        ASSERT_EQ(S_OK, install(TRUE, L"second"));
        const std::string secondKey = std::string("software\\asio\\") + kSimulatedAsioDriverName2;
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, secondKey.c_str(), 0, KEY_ALL_ACCESS, &key));
        const DWORD offset = kSecondDriverOffset;
        RegSetValueExA(key, "SignalChannelOffset", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&offset), sizeof offset);
        RegCloseKey(key);
        counts = reinterpret_cast<SimulatedAsioCountsFunction>(
            reinterpret_cast<void *>(GetProcAddress(m_module.handle(), kSimulatedAsioCountsExport)));
        ASSERT_NE(nullptr, counts);
        setEnvironment("SIMASIO_INPUTS", "8");
        setEnvironment("SIMASIO_SIGNAL", "pattern");
        m_comInitialised = SUCCEEDED(CoInitialize(nullptr));
        resetCaptureEngine();
    }
    void TearDown() override
    {
        resetCaptureEngine();
        setEnvironment("SIMASIO_INPUTS", nullptr);
        setEnvironment("SIMASIO_SIGNAL", nullptr);
        EXPECT_EQ(S_OK, m_module.unregisterServer());
        if (m_comInitialised)
            CoUninitialize();
    }

    SimulatedAsioCounts countsOf(const CLSID &entry) const
    {
        SimulatedAsioCounts c{};
        EXPECT_EQ(S_OK, counts(&entry, &c));
        return c;
    }
    static SimulatedAsioCounts since(const SimulatedAsioCounts &now, const SimulatedAsioCounts &base)
    {
        return {now.created - base.created, now.released - base.released, now.started - base.started,
                now.stopped - base.stopped};
    }

    ComModule m_module{SIMULATED_ASIO_MODULE};
    bool m_comInitialised = false;
    SimulatedAsioCountsFunction counts = nullptr;
};

// Created, released, started, stopped.
using Counts = std::vector<int64_t>;
Counts listed(const SimulatedAsioCounts &c) { return {c.created, c.released, c.started, c.stopped}; }

TEST_F(SimulatedSourcesTest, threeFiltersOnTheEightInputDriverStartedInTurnEachGetTheirRangeExactlyFromOneDriver)
{
    std::vector<std::unique_ptr<Source>> sources;
    sources.push_back(std::make_unique<Source>(kSimulatedAsioDriverName, 0, 2, 16, false));
    sources.push_back(std::make_unique<Source>(kSimulatedAsioDriverName, 2, 4, 32, true));
    sources.push_back(std::make_unique<Source>(kSimulatedAsioDriverName, 0, 8, 24, false));
    // Selecting the driver probed it; from here on only capture creates it.
    const SimulatedAsioCounts base = countsOf(CLSID_SimulatedAsioDriver);
    for (const auto &source : sources) {
        source->run();
        source->receive(kSamplesPerPhase);
    }
    ASSERT_EQ(sources[0]->filter->Stop(), S_OK);
    sources[1]->receive(kSamplesPerPhase);
    sources[2]->receive(kSamplesPerPhase);
    EXPECT_EQ(listed(since(countsOf(CLSID_SimulatedAsioDriver), base)), (Counts{1, 0, 1, 0}))
        << "created and started once for three filters, running on after the first one's stop";
    ASSERT_EQ(sources[1]->filter->Stop(), S_OK);
    EXPECT_EQ(listed(since(countsOf(CLSID_SimulatedAsioDriver), base)), (Counts{1, 0, 1, 0}));
    ASSERT_EQ(sources[2]->filter->Stop(), S_OK);
    EXPECT_EQ(listed(since(countsOf(CLSID_SimulatedAsioDriver), base)), (Counts{1, 1, 1, 1}))
        << "the last filter's stop stops and releases it";
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "filter " << i);
        sources[i]->expectExactStream(0);
    }
}

TEST_F(SimulatedSourcesTest, filtersOnTheTwoDriverEntriesRunAtOnceEachExactFromItsOwnDriver)
{
    Source first(kSimulatedAsioDriverName, 0, 2, 16, false);
    Source second(kSimulatedAsioDriverName2, 2, 4, 24, false);
    const SimulatedAsioCounts firstBase = countsOf(CLSID_SimulatedAsioDriver);
    const SimulatedAsioCounts secondBase = countsOf(CLSID_SimulatedAsioDriver2);
    first.run();
    second.run();
    first.receive(kSamplesPerPhase);
    second.receive(kSamplesPerPhase);
    EXPECT_EQ(listed(since(countsOf(CLSID_SimulatedAsioDriver), firstBase)), (Counts{1, 0, 1, 0}));
    EXPECT_EQ(listed(since(countsOf(CLSID_SimulatedAsioDriver2), secondBase)), (Counts{1, 0, 1, 0}));
    ASSERT_EQ(first.filter->Stop(), S_OK);
    second.receive(kSamplesPerPhase);
    ASSERT_EQ(second.filter->Stop(), S_OK);
    EXPECT_EQ(listed(since(countsOf(CLSID_SimulatedAsioDriver), firstBase)), (Counts{1, 1, 1, 1}));
    EXPECT_EQ(listed(since(countsOf(CLSID_SimulatedAsioDriver2), secondBase)), (Counts{1, 1, 1, 1}));
    {
        SCOPED_TRACE("first driver");
        first.expectExactStream(0);
    }
    {
        SCOPED_TRACE("second driver");
        second.expectExactStream(kSecondDriverOffset);
    }
}

TEST_F(SimulatedSourcesTest, cyclesTheDriverSkippedWithoutAGapInItsPositionsAreCountedAsLostAndMarked)
{
    constexpr int64_t kEvery = 6, kSkipped = 3;  // 32 ms lost every 64 ms of audio
    setEnvironment("SIMASIO_SKIP_EVERY", "6");
    setEnvironment("SIMASIO_SKIP_BUFFERS", "3");
    std::vector<ReceivedSample> samples;
    ASIOSourceDeliveryStatistics statistics{};
    {
        Source source(kSimulatedAsioDriverName, 0, 2, 32, false);
        source.run();
        source.receive(4 * kEvery);
        ASSERT_EQ(source.filter->Stop(), S_OK);
        ComRef<IPLASIOSourceConfig> config;
        ASSERT_EQ(source.filter->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()), S_OK);
        ASSERT_EQ(config->GetDeliveryStatistics(&statistics), S_OK);
        samples = source.sink->Samples();
    }
    setEnvironment("SIMASIO_SKIP_EVERY", nullptr);
    setEnvironment("SIMASIO_SKIP_BUFFERS", nullptr);

    // Which driver buffer each sample holds, from the pattern of its first frame on input 1.
    std::vector<int64_t> buffers;
    for (const ReceivedSample &sample : samples) {
        int32_t first = 0;
        ASSERT_GE(sample.bytes.size(), sizeof first);
        std::memcpy(&first, sample.bytes.data(), sizeof first);
        int64_t buffer = -1;
        for (int64_t b = buffers.empty() ? 0 : buffers.back() + 1; b < 100000 && buffer < 0; ++b) {
            if (patternSample(0, static_cast<uint64_t>(b * kFrames)) == first)
                buffer = b;
        }
        ASSERT_GE(buffer, 0) << "sample " << buffers.size() << " holds a driver buffer";
        buffers.push_back(buffer);
    }
    // A loss is told by the buffer after the first one past it, which carries the mark.
    int64_t lost = 0, lastGapLost = 0;
    for (size_t n = 1; n < buffers.size(); ++n) {
        const int64_t gap = buffers[n] - buffers[n - 1] - 1;
        EXPECT_TRUE(gap == 0 || gap == kSkipped) << "sample " << n;
        if (gap == 0)
            continue;
        lost += gap;
        lastGapLost = n + 1 < buffers.size() ? 0 : gap;
        if (n + 1 < buffers.size()) {
            EXPECT_TRUE(samples[n].discontinuity || samples[n + 1].discontinuity) << "sample " << n;
        }
    }
    ASSERT_GE(lost, 3 * kSkipped) << "the driver skipped during the run";
    EXPECT_GE(statistics.driverLostBuffers, lost - lastGapLost);
    EXPECT_LE(statistics.driverLostBuffers, lost + kSkipped) << "at most one skip past the last sample";
    EXPECT_EQ(statistics.driverLostBuffers % kSkipped, 0);
    int64_t marks = 0;
    for (size_t n = 1; n < samples.size(); ++n)
        marks += samples[n].discontinuity ? 1 : 0;
    EXPECT_LE(marks * kSkipped, lost) << "no mark without a loss";
}

}  // namespace
