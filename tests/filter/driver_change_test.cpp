// The driver changed between probe and start, or at a reset: its rate, its input count, the
// inputs a first input names, its buffer size, its sample type. Each change gives either the
// stream the connection describes or a clear failure (EC_ERRORABORT with the cause, the text
// naming what no longer fits), never samples of another format under the connection's label.
#include "ASIOSource/conversion/sample_conversion.h"
#include "tests/filter/filter_harness.h"
#include "tests/support/event_recording_graph.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char kDriverName[] = "Changing ASIO";
constexpr int32_t kProbedInputs = 8;
constexpr int32_t kProbedFrames = 64;

// Fills each input with the bytes 0, x, 0, x repeated, x = (input + 1) * 4: a sample of
// input c is then known whether the driver's samples are 32- or 16-bit integers.
void fillEachInputForAnyWidth(FakeAsioDriver &fake, int32_t half)
{
    for (const ASIOBufferInfo &entry : fake.bufferRequest().entries) {
        if (entry.isInput != ASIOTrue)
            continue;
        const uint8_t x = static_cast<uint8_t>((entry.channelNum + 1) << 2);
        fake.fillInputWith(entry.channelNum, half, {0, x, 0, x});
    }
}

enum class When { betweenProbeAndStart, atAReset };

struct DriverChange {
    const char *name;
    When when;
    int32_t firstInput;  // set before the connection; its default format takes what remains
    std::function<void(FakeAsioScript &)> change;
    HRESULT cause;             // S_OK: the right stream goes on
    int32_t framesAfter;       // the driver's buffer size after the change
    std::vector<std::string> said;  // in the run error's text
};

void PrintTo(const DriverChange &c, std::ostream *out) { *out << c.name; }

const DriverChange kChanges[] = {
    {"rateMovedAndBroughtBack", When::betweenProbeAndStart, 0,
     [](FakeAsioScript &s) { s.sampleRate = 48000.0; }, S_OK, kProbedFrames, {}},
    {"rateMovedAndHeld", When::betweenProbeAndStart, 0,
     [](FakeAsioScript &s) {
         s.sampleRate = 48000.0;
         s.acceptedRates = {48000.0};
     },
     ASIOSOURCE_E_RATE_REFUSED, 0, {"48000 Hz", "44100 Hz"}},
    {"fewerInputs", When::betweenProbeAndStart, 0, [](FakeAsioScript &s) { s.inputChannels = 2; },
     ASIOSOURCE_E_FORMAT_CHANGED, 0, {"2 inputs", "takes 8 from input 1"}},
    {"firstInputGone", When::betweenProbeAndStart, 6, [](FakeAsioScript &s) { s.inputChannels = 4; },
     ASIOSOURCE_E_FORMAT_CHANGED, 0, {"4 inputs", "takes 2 from input 7"}},
    {"firstInputKept", When::betweenProbeAndStart, 6, [](FakeAsioScript &) {}, S_OK, kProbedFrames, {}},
    {"smallerBuffers", When::betweenProbeAndStart, 0, [](FakeAsioScript &s) { s.preferredSize = 32; }, S_OK, 32, {}},
    {"otherSampleType", When::betweenProbeAndStart, 0, [](FakeAsioScript &s) { s.inputType = ASIOSTInt16LSB; }, S_OK,
     kProbedFrames, {}},

#ifndef _WIN32
    // Native only: under Wine the fake driver cannot be created again on the session's
    // monitor thread, where a reset makes its new object.
    {"resetRateMovedAndBroughtBack", When::atAReset, 0, [](FakeAsioScript &s) { s.sampleRate = 48000.0; }, S_OK,
     kProbedFrames, {}},
    {"resetRateMovedAndHeld", When::atAReset, 0,
     [](FakeAsioScript &s) {
         s.sampleRate = 48000.0;
         s.acceptedRates = {48000.0};
     },
     ASIOSOURCE_E_RATE_REFUSED, 0, {"48000 Hz", "44100 Hz"}},
    {"resetFewerInputs", When::atAReset, 0, [](FakeAsioScript &s) { s.inputChannels = 2; },
     ASIOSOURCE_E_FORMAT_CHANGED, 0, {"2 inputs", "takes 8 from input 1"}},
    {"resetFirstInputGone", When::atAReset, 6, [](FakeAsioScript &s) { s.inputChannels = 4; },
     ASIOSOURCE_E_FORMAT_CHANGED, 0, {"4 inputs", "takes 2 from input 7"}},
    {"resetMoreInputs", When::atAReset, 6, [](FakeAsioScript &s) { s.inputChannels = 12; }, S_OK, kProbedFrames, {}},
    {"resetSmallerBuffers", When::atAReset, 0, [](FakeAsioScript &s) { s.preferredSize = 32; }, S_OK, 32, {}},
    {"resetLargerBuffers", When::atAReset, 0, [](FakeAsioScript &s) { s.preferredSize = 128; }, S_OK, 128, {}},
    {"resetOtherSampleType", When::atAReset, 0, [](FakeAsioScript &s) { s.inputType = ASIOSTInt16LSB; }, S_OK,
     kProbedFrames, {}},
#endif
};

class DriverChangeTest : public ::testing::TestWithParam<DriverChange> {
protected:
    DriverChangeTest()
    {
        FakeAsioScript &script = driver.script();
        script.inputChannels = kProbedInputs;
        script.preferredSize = kProbedFrames;
        script.sampleRate = 44100.0;
        script.acceptedRates = {44100.0, 48000.0};
        script.driverThread = true;
        script.beforeEachBuffer = fillEachInputForAnyWidth;
    }
    void SetUp() override
    {
        resetCaptureEngine();
        ASSERT_TRUE(filter);
        ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()), S_OK);
        ASSERT_EQ(filter->JoinFilterGraph(&graph, L"source"), S_OK);
    }
    void TearDown() override
    {
        filter->Stop();
        sink->Stop();
        filter->pin()->Disconnect();
        sink->InputPin()->Disconnect();
        filter->JoinFilterGraph(nullptr, nullptr);
        resetCaptureEngine();
        EXPECT_EQ(driver.objectsAlive(), 0);
    }

    void release(int count)
    {
        const int64_t target = driver.buffersDelivered() + count;
        driver.releaseBuffers(count);
        ASSERT_TRUE(driver.waitForBuffers(target, 10s));
    }

    // Samples `from` .. `until`-1 hold `channels` inputs from `first` for `frames` frames each,
    // in 16 bits from the driver's `type`, and follow each other without a gap.
    void expectTheConnectionsStream(size_t from, size_t until, int32_t first, int32_t channels, int32_t frames,
                                    ASIOSampleType type = ASIOSTInt32LSB)
    {
        const std::vector<ReceivedSample> samples = sink->Samples();
        for (size_t n = from; n < samples.size() && n < until; ++n) {
            SCOPED_TRACE(n);
            const ReceivedSample &sample = samples[n];
            ASSERT_EQ(sample.actualLength, frames * channels * 2);
            EXPECT_NEAR(static_cast<double>(sample.stop - sample.start), frames * 1e7 / 44100.0, 1.0)
                << "a buffer's duration at 44100 Hz";
            if (n > 0) {
                EXPECT_EQ(sample.start, samples[n - 1].stop);
            }
            for (int32_t f = 0; f < frames; ++f) {
                for (int32_t c = 0; c < channels; ++c) {
                    int16_t value = 0;
                    std::memcpy(&value, &sample.bytes[static_cast<size_t>((f * channels + c) * 2)], 2);
                    const uint8_t x = static_cast<uint8_t>((first + c + 1) << 2);
                    const uint8_t in[4] = {0, x, 0, x};
                    int16_t expected = 0;
                    referenceConvertSample(type, in, OutputSampleFormat::int16, reinterpret_cast<uint8_t *>(&expected));
                    ASSERT_EQ(value, expected) << "frame " << f << " channel " << c;
                }
            }
        }
    }

    FakeAsioDriver driver{kDriverName};
    EventRecordingGraph graph;
    ComRef<CLiveSource> filter{newLiveSource()};
    ComRef<CSinkFilter> sink{CSinkFilter::Create()};
    ComRef<IPLASIOSourceConfig> config;
};

TEST_P(DriverChangeTest, givesTheConnectionsStreamOrFailsSayingWhatNoLongerFits)
{
    const DriverChange &c = GetParam();
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    ASSERT_EQ(config->SetFirstInputChannel(c.firstInput), S_OK);
    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    const int32_t channels = kProbedInputs - c.firstInput;
    ASSERT_EQ(sink->Run(0), S_OK);

    size_t before = 0;
    if (c.when == When::betweenProbeAndStart)
        c.change(driver.script());
    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    if (c.when == When::atAReset) {
        // The first buffer of a run only fixes the duration: three buffers, two samples.
        release(3);
        ASSERT_TRUE(sink->WaitForSamples(2, 10s));
        before = sink->SampleCount();
        const int created = driver.objectsCreated();
        c.change(driver.script());
        EXPECT_EQ(driver.asioMessage(kAsioResetRequest, 0), 1);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end && graph.events().empty() &&
               !(driver.objectsCreated() == created + 1 && driver.threadRunning()))
            std::this_thread::sleep_for(1ms);
    }

    if (c.cause == S_OK) {
        release(4);
        ASSERT_TRUE(sink->WaitForSamples(before + 3, 10s));
        EXPECT_TRUE(graph.events().empty());
        HRESULT kept = E_FAIL;
        EXPECT_EQ(config->GetLastRunError(&kept, nullptr, 0), S_OK);
        EXPECT_EQ(kept, S_OK);
        expectTheConnectionsStream(0, before, c.firstInput, channels, kProbedFrames);
        expectTheConnectionsStream(before, SIZE_MAX, c.firstInput, channels, c.framesAfter, driver.script().inputType);
    } else {
        ASSERT_TRUE(graph.waitForEvents(1, 10s));
        const std::vector<RecordedEvent> events = graph.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, EC_ERRORABORT);
        EXPECT_EQ(static_cast<HRESULT>(events[0].param1), c.cause);
        HRESULT kept = S_OK;
        char text[256] = "";
        EXPECT_EQ(config->GetLastRunError(&kept, text, sizeof text), S_OK);
        EXPECT_EQ(kept, c.cause);
        for (const std::string &part : c.said)
            EXPECT_NE(std::string(text).find(part), std::string::npos) << text;
        // Nothing of another format follows what the connection's format carried.
        EXPECT_TRUE(driver.objectsAlive() == 0 || !driver.threadRunning());
        EXPECT_EQ(sink->SampleCount(), before);
        expectTheConnectionsStream(0, SIZE_MAX, c.firstInput, channels, kProbedFrames);
    }
    EXPECT_EQ(filter->Stop(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Changes, DriverChangeTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<DriverChange> &info) { return std::string(info.param.name); });

}  // namespace
