// Driver buffers larger than the allocator's samples: a host that asked for small samples (as
// ffmpeg's audio_buffer_size does), a driver whose buffer size changed after the allocator was
// sized (before Pause, or at a reset while running), a driver buffer longer than the default
// one-second sample. Each buffer goes downstream in pieces: every frame arrives once, in
// order, each piece with its share of the buffer's times, and only a restart breaks the times.
#include "tests/filter/filter_harness.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/sink_filter.h"

#include "ASIOSource/filter/wave_format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char kDriverName[] = "Small Samples ASIO";
constexpr int kRate = 48000;
constexpr int kFrameBytes = 8;  // two 32-bit channels

struct PieceCase {
    const char *name;
    LONG suggestedBytes;  // -1: the default allocator
    int32_t probedFrames;
    int32_t startFrames;  // the driver's size once Pause starts it
    int32_t resetFrames;  // 0: no reset; else the size after a reset at the last buffer before it
    int buffersBefore;
    int buffersAfter;
};

const PieceCase kCases[] = {
    // The suggested 256 bytes become one driver buffer of 64 frames, 512 bytes.
    {"small samples, then a reset to larger buffers", 256, 64, 64, 512, 5, 4},
    {"small samples, then a reset to a size that is no multiple of theirs", 256, 64, 64, 100, 3, 6},
    {"the driver's size grew between probe and Pause", 256, 64, 300, 0, 4, 0},
    {"a one-second sample and a driver buffer beyond a second", -1, 4096, 4096, 65536, 2, 2},
};

// Frame n of the stream holds n in its first channel and n + kSecond in its second.
constexpr int32_t kSecond = 1 << 24;

class SmallSamples : public ::testing::TestWithParam<PieceCase> {
protected:
    SmallSamples() : driver(kDriverName) {}

    void SetUp() override
    {
        resetCaptureEngine();
        const PieceCase &c = GetParam();
        FakeAsioScript &script = driver.script();
        script.driverThread = true;
        script.sampleRate = kRate;
        script.acceptedRates = {double(kRate)};
        script.inputType = ASIOSTInt32LSB;
        script.maxSize = 65536;
        script.preferredSize = c.probedFrames;
        script.duringStart = [this](FakeAsioDriver &) { ++starts; };
        script.beforeEachBuffer = [this, c](FakeAsioDriver &d, int32_t half) {
            const int32_t frames = d.bufferRequest().bufferSize;
            std::vector<int32_t> first(static_cast<size_t>(frames)), second(first.size());
            for (int32_t i = 0; i < frames; ++i) {
                first[static_cast<size_t>(i)] = nextFrame + i;
                second[static_cast<size_t>(i)] = nextFrame + i + kSecond;
            }
            d.fillInput(0, half, first);
            d.fillInput(1, half, second);
            nextFrame += frames;
            if (++fired == c.buffersBefore && c.resetFrames > 0) {
                firstFrameAfterReset = nextFrame;
                d.script().preferredSize = c.resetFrames;
                d.asioMessage(kAsioResetRequest, 0);
            }
        };
    }
    void TearDown() override { resetCaptureEngine(); }

    FakeAsioDriver driver;
    std::atomic<int> starts{0};
    std::atomic<int> fired{0};
    int32_t nextFrame = 0;  // the driver thread's
    std::atomic<int32_t> firstFrameAfterReset{-1};
};

int64_t receivedFrames(const std::vector<ReceivedSample> &samples)
{
    int64_t frames = 0;
    for (const ReceivedSample &s : samples)
        frames += s.actualLength / kFrameBytes;
    return frames;
}

template <class Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 10000 && !condition(); ++i)
        std::this_thread::sleep_for(1ms);
    return condition();
}

int32_t frameValue(const ReceivedSample &s, int32_t frame, int channel)
{
    int32_t value;
    std::memcpy(&value, s.bytes.data() + frame * kFrameBytes + channel * 4, sizeof value);
    return value;
}

TEST_P(SmallSamples, EveryBufferArrivesInOrderInPiecesWithContiguousTimesAndFlags)
{
    const PieceCase &c = GetParam();
    ComRef<CLiveSource> filter(newLiveSource());
    ComRef<CSinkFilter> sink(CSinkFilter::Create());
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    ComRef<IAMStreamConfig> streams;
    ASSERT_EQ(filter->pin()->QueryInterface(IID_IAMStreamConfig, streams.outVoid()), S_OK);
    CMediaType format;
    ASSERT_EQ(describeWaveFormat(makeWaveFormat(2, 32, kRate, false), &format), S_OK);
    ASSERT_EQ(streams->SetFormat(&format), S_OK);
    ComRef<IAMBufferNegotiation> negotiation;
    ASSERT_EQ(filter->pin()->QueryInterface(IID_IAMBufferNegotiation, negotiation.outVoid()), S_OK);
    const ALLOCATOR_PROPERTIES suggestion{-1, c.suggestedBytes, -1, -1};
    ASSERT_EQ(negotiation->SuggestAllocatorProperties(&suggestion), S_OK);
    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    driver.script().preferredSize = c.startFrames;

    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    driver.releaseBuffers(c.buffersBefore);
    // The run's first buffer only sets the step of the times; the stream starts with the second.
    const int64_t framesBefore = int64_t{c.buffersBefore - 1} * c.startFrames;
    if (c.resetFrames > 0) {
        ASSERT_TRUE(eventually([&] { return starts.load() == 2; })) << "the driver restarted";
        driver.releaseBuffers(c.buffersAfter);
    }
    const int64_t expected = framesBefore + int64_t{c.buffersAfter} * c.resetFrames;
    const int buffers = c.buffersBefore - 1 + c.buffersAfter;
    ASSERT_TRUE(eventually([&] {
        return receivedFrames(sink->Samples()) >= expected && filter->pin()->ring()->statistics().delivered >= buffers;
    })) << receivedFrames(sink->Samples()) << " of " << expected << " frames; buffers captured "
        << filter->pin()->ring()->statistics().captured << ", delivered " << filter->pin()->ring()->statistics().delivered
        << ", dropped " << filter->pin()->ring()->statistics().dropped << ", fired " << fired.load();

    const BufferRing::Statistics counts = filter->pin()->ring()->statistics();
    EXPECT_EQ(counts.captured, buffers);
    EXPECT_EQ(counts.delivered, buffers);
    EXPECT_EQ(counts.dropped, 0);

    const std::vector<ReceivedSample> samples = sink->Samples();
    ASSERT_GT(samples.size(), static_cast<size_t>(buffers)) << "at least one buffer went in pieces";
    EXPECT_EQ(receivedFrames(samples), expected);
    int32_t frame = c.startFrames;
    int discontinuities = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "sample " << n << ", frame " << frame);
        const ReceivedSample &s = samples[n];
        ASSERT_EQ(s.actualLength % kFrameBytes, 0);
        ASSERT_GT(s.actualLength, 0);
        ASSERT_LE(s.actualLength, s.size);
        const int32_t frames = s.actualLength / kFrameBytes;
        for (int32_t i = 0; i < frames; ++i) {
            ASSERT_EQ(frameValue(s, i, 0), frame + i) << "frames in order, none lost or repeated";
            ASSERT_EQ(frameValue(s, i, 1), frame + i + kSecond);
        }
        EXPECT_TRUE(s.syncPoint);
        EXPECT_TRUE(s.timeSet());
        const double duration = frames * 1e7 / kRate;
        EXPECT_NEAR(static_cast<double>(s.stop - s.start), duration, 1.0) << "the piece's share of the times";
        if (s.discontinuity) {
            ++discontinuities;
            EXPECT_EQ(frame, firstFrameAfterReset.load()) << "only the first sample after the restart";
        } else if (n > 0) {
            EXPECT_EQ(s.start, samples[n - 1].stop) << "times follow each other";
        }
        frame += frames;
    }
    EXPECT_EQ(discontinuities, c.resetFrames > 0 ? 1 : 0);

    filter->Stop();
    sink->Stop();
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Cases, SmallSamples, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PieceCase> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
