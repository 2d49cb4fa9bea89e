// The buffer-switch path driven directly, with a hand-built stream in activeDriverInfo.
#include "tests/asio/engine_test_support.h"

#include "ASIOSource/realtime/buffer_allocation.h"
#include "tests/support/fake_asio_driver.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>

// The buffer-switch path's allocations of this program: the engine's own definition
// (buffer_allocation.cpp) is not linked, since this one comes first. While `failingAllocation`
// is above 0, the allocation of that number fails.
namespace {
// Advances only while a failure is armed, because allocateBufferMemory tests `failing > 0` before
// it increments. Allocations made with `failingAllocation` at 0 leave the count as it was, so a
// test that arms a second failure has to set this back to 0 first.
std::atomic<int> allocations{0};
std::atomic<int> failingAllocation{0};
}  // namespace

// Stands in for the engine's allocator. `&&` binds tighter than `?:`, so the null is returned
// exactly when the armed count is reached. With `failingAllocation` at 4, calls 1 to 3 go to
// malloc, call 4 returns null and call 5 goes to malloc again.
void *allocateBufferMemory(size_t bytes)
{
    const int failing = failingAllocation.load();
    return failing > 0 && ++allocations == failing ? nullptr : std::malloc(bytes);
}

namespace {

// k * kUnit converts to exactly k for small k: 65540 * 32767 / 2^31 is just above 1.
constexpr int32_t kUnit = 65540;

// Makes the fixture's own record the current one, so the callbacks can be called without starting
// a capture. A ManualStream in each test supplies the stream they read. The first buffer switch on
// a fresh record arms it, and delivery starts with the second.
class BufferSwitchTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        capture.sink = &sink;
        currentCaptureState = &capture;
    }
    void TearDown() override
    {
        // The record is reset while it and its sink still exist as members. Tests that loop over
        // cases call the same function to make the next switch arm again; the sink pointer
        // survives it, since they go on receiving buffers without setting it anew.
        resetCaptureState(&capture);
        EngineTest::TearDown();
    }

    // Fires `count` buffer switches of one family, alternating the halves from 0.
    void run(int count, bool timeInfo = true)
    {
        // Each call starts again at half 0, whatever half the previous call ended on. run(1)
        // followed by run(3) therefore fires halves 0, then 0, 1, 0.
        for (int i = 0; i < count; ++i) {
            // The time info pointer is null, so this path has to work without times from the
            // driver. The null result is expected even when the switch is ignored because the
            // other callback family owns the run.
            if (timeInfo)
                EXPECT_EQ(bufferSwitchTimeInfo(nullptr, i % 2, ASIOTrue), nullptr);
            else
                bufferSwitch(i % 2, ASIOTrue);
        }
    }

    RecordingSink sink;
    CaptureState capture{};
};

// `duration` is the length of one buffer in units of 100 ns, with the fraction cut off: 256 frames
// at 48000 give 2560000000 / 48000 = 53333.3, hence 53333.
struct DurationCase {
    int32_t frames;
    double rate;
    int64_t duration;
};

class FrameDurationTest : public BufferSwitchTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(FrameDurationTest, theFirstBufferFixesTheDurationAndLaterBuffersAreStampedInSteps)
{
    const DurationCase c = GetParam();
    ManualStream stream(1, c.frames, c.rate);

    // The first switch fixes the duration and hands nothing to the sink. That is why the three
    // further switches below yield three buffers and not four.
    run(1);
    EXPECT_EQ(capture.frameDuration, c.duration);
    EXPECT_EQ(sink.bufferCount(), 0u);

    run(3);
    std::vector<RecordedBuffer> buffers = sink.buffers();
    ASSERT_EQ(buffers.size(), 3u);
    // Stamps count delivered buffers, not switches, so the first one starts at 0 although the
    // arming switch came before it. With 480 frames at 48000 the buffers run 0 to 100000, 100000
    // to 200000 and 200000 to 300000.
    for (size_t n = 0; n < buffers.size(); ++n) {
        EXPECT_EQ(buffers[n].startTime, static_cast<int64_t>(n) * c.duration);
        EXPECT_EQ(buffers[n].stopTime, static_cast<int64_t>(n + 1) * c.duration);
    }
}

// The last case shows that the rate loses its fraction before the division. 512 frames at 44100
// give 116099.8, cut to 116099, whereas dividing by 44100.9 would give 116097.
INSTANTIATE_TEST_SUITE_P(BufferSizesAndRates, FrameDurationTest,
                         ::testing::Values(DurationCase{512, 44100.0, 116099}, DurationCase{480, 48000.0, 100000},
                                           DurationCase{256, 48000.0, 53333}, DurationCase{1024, 48000.0, 213333},
                                           DurationCase{1, 96000.0, 104}, DurationCase{512, 44100.9, 116099}));

TEST_F(BufferSwitchTest, aBufferSizeOfZeroNeverDeliversABuffer)
{
    // Zero frames make the duration 0, which is also its value in a record that has not been
    // armed. Five switches on, the record is still in that state.
    ManualStream stream(1, 0, 48000.0);
    run(5);
    EXPECT_EQ(capture.frameDuration, 0);
    EXPECT_EQ(sink.bufferCount(), 0u);
}

TEST_F(BufferSwitchTest, aRateWithoutAPositiveIntegerValueDeliversNothing)
{
    // Each of these fails in its own way when converted to an integer rate: 0.5 is cut to 0, 1e12
    // exceeds the 32-bit range, and NaN and the infinities have no integer value, so converting
    // them in C++ is undefined and they must be caught before the cast.
    const double rates[] = {0.0,
                            -48000.0,
                            0.5,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            1e12};
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        // Without the reset, state from the previous rate could decide the result of this one.
        resetCaptureState(&capture);
        ManualStream stream(1, 256, rate);
        run(4);
        EXPECT_EQ(capture.frameDuration, 0);
        EXPECT_EQ(capture.stopTime, 0);
        EXPECT_EQ(sink.bufferCount(), 0u);
    }
}

TEST_F(BufferSwitchTest, eachInt32SampleBecomesTheTruncatedSixteenBitValue)
{
    // The sample is scaled by 32767 / 2^31 and cut toward zero, so 0x40000000 gives 16383.5 and
    // becomes 16383, and its negative becomes -16383. A shift by 16 would give -16384 there, and 1
    // rather than 0 for 0x00010000. The most negative input stops at -32767. For 0x7FFFFFFF an
    // exact division by 2^31 would end just below 32767 and be cut to 32766, so a change in
    // arithmetic shows in the first row.
    const std::vector<std::pair<uint32_t, int16_t>> table = {
        {0x7FFFFFFFu, 32767}, {0x80000000u, -32767}, {0x40000000u, 16383}, {0xC0000000u, -16383},
        {0x7FFF0000u, 32766}, {0x12345678u, 4660},   {0x00010000u, 0},     {0x00020000u, 1},
        {0xFFFE0000u, -1},    {0x00000000u, 0}};
    ManualStream stream(1, static_cast<int32_t>(table.size()), 48000.0);
    std::vector<int32_t> samples;
    for (const auto &row : table)
        samples.push_back(static_cast<int32_t>(row.first));
    // The arguments are channel, half and samples. Half 1 is filled because run(2) arms on half 0
    // and delivers half 1.
    stream.fill(0, 1, samples);

    run(2);
    std::vector<RecordedBuffer> buffers = sink.buffers();
    ASSERT_EQ(buffers.size(), 1u);
    std::vector<int16_t> pcm = buffers[0].samples();
    ASSERT_EQ(pcm.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(pcm[i], table[i].second) << "input 0x" << std::hex << table[i].first;
}

TEST_F(BufferSwitchTest, bigEndianInt32SamplesAreByteSwappedBeforeConversion)
{
    // Apart from the sample type, this is the little-endian path. On a little-endian host
    // 0x78563412 lies in memory as 12 34 56 78, which read as big-endian is 0x12345678 and
    // converts to 4660, the value the table of the previous test has for it.
    ManualStream stream(1, 4, 48000.0, ASIOSTInt32MSB);
    // 0x40000000, 0xC0000000, 0x12345678 and 0x7FFFFFFF in big-endian byte order.
    stream.fill(0, 1,
                {static_cast<int32_t>(0x00000040u), static_cast<int32_t>(0x000000C0u),
                 static_cast<int32_t>(0x78563412u), static_cast<int32_t>(0xFFFFFF7Fu)});
    run(2);
    std::vector<RecordedBuffer> buffers = sink.buffers();
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].samples(), (std::vector<int16_t>{16383, -16383, 4660, 32767}));
}

TEST_F(BufferSwitchTest, channelsAreInterleavedFrameByFrameFromTheReadyHalf)
{
    ManualStream stream(2, 3, 48000.0);
    const int32_t unit = kUnit;
    stream.fill(0, 1, {10 * unit, 11 * unit, 12 * unit});
    stream.fill(1, 1, {20 * unit, 21 * unit, 22 * unit});
    // Half 0 holds negative values and half 1 positive ones, so a read of the wrong half shows in
    // the sign, and swapped channels show in the magnitude.
    stream.fill(0, 0, {-1 * unit, -1 * unit, -1 * unit});
    stream.fill(1, 0, {-2 * unit, -2 * unit, -2 * unit});

    run(3);  // halves 0 (arms), 1, 0
    std::vector<RecordedBuffer> buffers = sink.buffers();
    ASSERT_EQ(buffers.size(), 2u);
    // 3 frames of 2 channels at 2 bytes each, 12 bytes in total.
    EXPECT_EQ(buffers[0].byteCount, 3 * 4);
    EXPECT_EQ(buffers[0].samples(), (std::vector<int16_t>{10, 20, 11, 21, 12, 22}));
    EXPECT_EQ(buffers[1].samples(), (std::vector<int16_t>{-1, -2, -1, -2, -1, -2}));
}

TEST_F(BufferSwitchTest, moreThanSixteenInputsAreAllGatheredAndInterleaved)
{
    // Each channel carries its own number, positive in frame 0 and negative in frame 1, so a
    // dropped, repeated or misplaced channel changes a value that is checked below.
    const int32_t channels = 20;
    ManualStream stream(channels, 2, 48000.0);
    for (int32_t c = 0; c < channels; ++c)
        stream.fill(c, 1, {(c + 1) * kUnit, -(c + 1) * kUnit});

    run(2);
    EXPECT_EQ(capture.channelCount, channels);
    std::vector<RecordedBuffer> buffers = sink.buffers();
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].byteCount, 2 * channels * 2);
    std::vector<int16_t> pcm = buffers[0].samples();
    // A frame is 20 samples long: frame 0 occupies indices 0 to 19 and frame 1 indices 20 to 39.
    // Channel 4 is thus at index 4 with the value 5, and at index 24 with the value -5.
    for (int32_t c = 0; c < channels; ++c) {
        EXPECT_EQ(pcm[static_cast<size_t>(c)], c + 1);
        EXPECT_EQ(pcm[static_cast<size_t>(channels + c)], -(c + 1));
        // The record keeps pointers into the stream's own input memory, here those of half 1, the
        // last half switched. They are valid only as long as the stream's buffers are.
        EXPECT_EQ(capture.channelBuffers[c], stream.input(c, 1));
    }
}

TEST_F(BufferSwitchTest, theRecordTakesTheStreamFormatAndOnlyThePcmBuffer)
{
    ManualStream stream(3, 128, 44100.7);
    // Two switches are needed, because the PCM buffer is not allocated until the one after arming.
    run(2);
    EXPECT_EQ(capture.channelCount, 3);
    // The fraction of 44100.7 is dropped, not rounded up to 44101.
    EXPECT_EQ(capture.sampleRate, 44100);
    EXPECT_EQ(capture.sampleType, ASIOSTInt32LSB);
    EXPECT_EQ(capture.bufferFrames, 128);
    EXPECT_NE(capture.pcmBuffer, nullptr);
    // 128 frames of 3 channels at 2 bytes each make 768.
    EXPECT_EQ(capture.pcmBufferBytes, 128 * 3 * 2);
}

TEST_F(BufferSwitchTest, buffersHoldTheRunsOutputFormatAtItsWidth)
{
    // Expected bytes are little-endian, for inputs of plus and minus half of full scale. As int16
    // these are 16383 (0x3FFF) and -16383 (0xC001), because that format scales by 32767. int24 and
    // int32 keep the leading bytes of the input unchanged, and float32 holds 0.5 (0x3F000000) and
    // -0.5 (0xBF000000).
    const struct {
        OutputSampleFormat output;
        std::vector<uint8_t> left, right;  // frame 0's two samples
    } cases[] = {
        {OutputSampleFormat::int16, {0xFF, 0x3F}, {0x01, 0xC0}},
        {OutputSampleFormat::int24, {0x00, 0x00, 0x40}, {0x00, 0x00, 0xC0}},
        {OutputSampleFormat::int32, {0x00, 0x00, 0x00, 0x40}, {0x00, 0x00, 0x00, 0xC0}},
        {OutputSampleFormat::float32, {0x00, 0x00, 0x00, 0x3F}, {0x00, 0x00, 0x00, 0xBF}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.output));
        resetCaptureState(&capture);
        ManualStream stream(2, 3, 48000.0);
        // The format is set before the case's first switch, so both the PCM buffer's size and the
        // conversion follow it.
        stream.planOutput(c.output);
        stream.fill(0, 1, std::vector<int32_t>(3, 0x40000000));
        stream.fill(1, 1, std::vector<int32_t>(3, static_cast<int32_t>(0xC0000000u)));
        // The sink keeps the buffers of earlier cases, so the new one is found by the growth of
        // the count and read from the back of the list.
        const size_t before = sink.bufferCount();
        run(2);
        std::vector<RecordedBuffer> buffers = sink.buffers();
        ASSERT_EQ(buffers.size(), before + 1);
        const size_t width = c.left.size();
        ASSERT_EQ(buffers.back().byteCount, static_cast<int32_t>(3 * 2 * width));
        EXPECT_EQ(capture.pcmBufferBytes, static_cast<int32_t>(3 * 2 * width));
        for (size_t frame = 0; frame < 3; ++frame) {
            // A frame is one left and one right sample. At 3 bytes per sample, frame 2 starts at
            // byte 2 * 2 * 3 = 12, with the right sample at byte 15.
            const uint8_t *at = buffers.back().bytes.data() + frame * 2 * width;
            EXPECT_EQ(std::vector<uint8_t>(at, at + width), c.left) << "frame " << frame;
            EXPECT_EQ(std::vector<uint8_t>(at + width, at + 2 * width), c.right) << "frame " << frame;
        }
    }
}

TEST_F(BufferSwitchTest, aStreamWithoutInputsDeliversBuffersOfZeroBytes)
{
    ManualStream stream(0, 64, 48000.0, ASIOSTInt32LSB, {ASIOSTInt32LSB});
    // Having no channels does not stop delivery: the two switches after the arming one each hand
    // on a buffer, just without data.
    run(3);
    EXPECT_EQ(capture.channelCount, 0);
    std::vector<RecordedBuffer> buffers = sink.buffers();
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[0].byteCount, 0);
    EXPECT_EQ(buffers[1].byteCount, 0);
}

TEST_F(BufferSwitchTest, aFailedAllocationDropsOnlyThatBuffer)
{
    // The armed failure is global to the program. A failing ASSERT returns from the test at once,
    // so the disarming sits in a destructor, which runs on that way out as well.
    struct Disarm {
        ~Disarm() { failingAllocation = 0; }
    } disarm;
    ManualStream stream(1, 480, 48000.0);

    // Allocation 1 is the PCM buffer at the second buffer: that buffer is dropped, the third
    // allocates afresh (2) and delivers its copy (3); copy 4 fails and its buffer is lost.
    for (int fail : {1, 4}) {
        SCOPED_TRACE(fail);
        resetCaptureState(&capture);
        // The count goes back to 0 before the failure is armed; otherwise the second round would
        // go on from the first round's total and hit a different allocation.
        allocations = 0;
        failingAllocation = fail;
        size_t before = sink.bufferCount();
        run(4);
        std::vector<RecordedBuffer> buffers = sink.buffers();
        // Of the four switches one arms and one is lost, which leaves two in either case.
        ASSERT_EQ(buffers.size(), before + 2);
        // A dropped buffer still uses up its time. When the PCM allocation fails, the span 0 to
        // 100000 is lost and the next buffer starts at 100000. When the last copy fails, the two
        // buffers before it keep 0 and 100000, and the loss comes after them.
        if (fail == 1) {
            EXPECT_EQ(buffers[before].startTime, 100000);
            EXPECT_EQ(buffers[before + 1].startTime, 200000);
        } else {
            EXPECT_EQ(buffers[before].startTime, 0);
            EXPECT_EQ(buffers[before + 1].startTime, 100000);
        }
    }
}

TEST_F(BufferSwitchTest, aRefusedDeliveryIsNotRetriedAndLeavesAGapOfOneBuffer)
{
    ManualStream stream(1, 480, 48000.0);
    run(2);
    // RecordingSink records a buffer even when it returns a failure, so the refused one is in the
    // list too. A retry would appear there as a second entry starting at 100000.
    sink.result = E_FAIL;
    run(1);
    sink.result = S_OK;
    run(1);
    std::vector<RecordedBuffer> buffers = sink.buffers();
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers[0].startTime, 0);
    EXPECT_EQ(buffers[1].startTime, 100000);
    // The step was taken despite the refusal, so the stream that the sink accepted jumps from the
    // buffer at 0 to the one at 200000.
    EXPECT_EQ(buffers[2].startTime, 200000);
}

TEST_F(BufferSwitchTest, theFirstCallbackFamilyOwnsTheStreamUntilTheNextRun)
{
    ManualStream stream(1, 480, 48000.0);
    run(2, true);
    // 1 stands for the time-info callback and 2 for the plain one. The first switch of a run sets
    // the mode, and the three plain switches that follow add no buffer.
    EXPECT_EQ(callbackMode, 1);
    run(3, false);
    EXPECT_EQ(sink.bufferCount(), 1u);

    // Both calls are needed: beginCaptureRun frees the mode so that the other family can claim it,
    // and resetCaptureState makes the record arm again. The sink is not emptied, so the count goes
    // from 1 to 2.
    beginCaptureRun();
    resetCaptureState(&capture);
    run(2, false);
    EXPECT_EQ(callbackMode, 2);
    run(3, true);
    EXPECT_EQ(sink.bufferCount(), 2u);
}

TEST_F(BufferSwitchTest, withoutACurrentRecordABufferSwitchOnlyLatchesTheMode)
{
    FakeAsioDriver fake("No record");
    // With a driver object in the session and outputReadySupported set, a call to outputReady
    // would reach the fake and be counted, which gives the expectation of 0 its meaning.
    sessionAt(0).stream.driver = fake.createObject();
    ManualStream stream(1, 480, 48000.0, ASIOSTInt32LSB, {ASIOSTInt32LSB});
    activeDriverInfo.outputReadySupported = true;
    currentCaptureState = nullptr;

    EXPECT_EQ(bufferSwitchTimeInfo(nullptr, 0, ASIOTrue), nullptr);
    EXPECT_EQ(callbackMode, 1);
    bufferSwitchTimeInfo(nullptr, 1, ASIOTrue);
    EXPECT_EQ(capture.channelCount, 0);
    EXPECT_EQ(capture.channelBuffers[0], nullptr);
    // 0xEE is what the output holds before silence is written. Without a record the switch stops
    // before clearing outputs, gathering channels or calling outputReady.
    EXPECT_EQ(stream.output(0, 0)[0], 0xEE);
    EXPECT_EQ(fake.outputReadyCalls(), 0);

    // A new run clears the mode set by the time-info calls, so the plain callback can take it
    // over, again with no record present.
    beginCaptureRun();
    bufferSwitch(0, ASIOTrue);
    EXPECT_EQ(callbackMode, 2);
    EXPECT_EQ(capture.frameDuration, 0);
    EXPECT_EQ(sink.bufferCount(), 0u);
    // The test put this reference into the session itself, so it gives it back and empties the
    // slot before the fake goes away; nothing that runs later finds a released object there.
    sessionAt(0).stream.driver->Release();
    sessionAt(0).stream.driver = nullptr;
}

// Pairs a sample type code with the number of bytes per sample that are set to zero.
struct SilenceCase {
    int32_t type;
    size_t width;  // 0: the output is left alone
};

class OutputSilenceTest : public BufferSwitchTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(OutputSilenceTest, timeInfoModeClearsTheReadyHalfOfEachOutputByItsSampleWidth)
{
    const SilenceCase c = GetParam();
    const int32_t frames = 32;
    ManualStream stream(1, frames, 48000.0, ASIOSTInt32LSB, {c.type}, 16);

    // One switch is enough, and it is the arming one: silencing does not wait for deliveries to
    // begin.
    bufferSwitchTimeInfo(nullptr, 1, ASIOTrue);
    const std::vector<uint8_t> &ready = stream.output(0, 1);
    // For a 3-byte type 32 * 3 = 96 bytes are cleared. The bytes after them must keep 0xEE, so too
    // large a width fails as surely as too small a one; width 0 demands that the whole buffer
    // stays as it was.
    size_t cleared = static_cast<size_t>(frames) * c.width;
    for (size_t i = 0; i < ready.size(); ++i)
        ASSERT_EQ(ready[i], i < cleared ? 0x00 : 0xEE) << "byte " << i;
    // The other half may still be playing, so it must not be touched.
    EXPECT_EQ(stream.output(0, 0), std::vector<uint8_t>(ready.size(), 0xEE));
}

// Types 8, 11, 24 and 27 carry fewer significant bits in a 32-bit container, so 4 bytes are
// cleared for them. The one-bit types 32, 33 and 40 and the undefined codes 5 and -3 leave the
// output alone.
INSTANTIATE_TEST_SUITE_P(
    SampleTypes, OutputSilenceTest,
    ::testing::Values(SilenceCase{0, 2}, SilenceCase{1, 3}, SilenceCase{2, 4}, SilenceCase{3, 4}, SilenceCase{4, 8},
                      SilenceCase{8, 4}, SilenceCase{11, 4}, SilenceCase{16, 2}, SilenceCase{17, 3},
                      SilenceCase{18, 4}, SilenceCase{19, 4}, SilenceCase{20, 8}, SilenceCase{24, 4},
                      SilenceCase{27, 4}, SilenceCase{32, 0}, SilenceCase{33, 0}, SilenceCase{40, 0},
                      SilenceCase{5, 0}, SilenceCase{-3, 0}));

TEST_F(BufferSwitchTest, thePlainCallbackNeitherSilencesOutputsNorCallsOutputReady)
{
    FakeAsioDriver fake("Plain");
    sessionAt(0).stream.driver = fake.createObject();
    ManualStream stream(1, 32, 48000.0, ASIOSTInt32LSB, {ASIOSTInt32LSB});
    activeDriverInfo.outputReadySupported = true;

    // Capture is the same for both families: two of the three switches deliver. Only the work on
    // the output side is left out here.
    run(3, false);
    EXPECT_EQ(stream.output(0, 0)[0], 0xEE);
    EXPECT_EQ(stream.output(0, 1)[0], 0xEE);
    EXPECT_EQ(fake.outputReadyCalls(), 0);
    EXPECT_EQ(sink.bufferCount(), 2u);
    sessionAt(0).stream.driver->Release();
    sessionAt(0).stream.driver = nullptr;
}

TEST_F(BufferSwitchTest, timeInfoModeCallsOutputReadyOnlyWhenTheDriverSupportsIt)
{
    FakeAsioDriver fake("Ready");
    sessionAt(0).stream.driver = fake.createObject();
    ManualStream stream(1, 32, 48000.0);

    activeDriverInfo.outputReadySupported = false;
    run(2);
    EXPECT_EQ(fake.outputReadyCalls(), 0);
    activeDriverInfo.outputReadySupported = true;
    // One call is made per switch. The 3 is the total for the whole test, since the two switches
    // without support added none.
    run(3);
    EXPECT_EQ(fake.outputReadyCalls(), 3);
    sessionAt(0).stream.driver->Release();
    sessionAt(0).stream.driver = nullptr;
}

TEST_F(BufferSwitchTest, withoutASinkNothingIsStampedButOutputsAreSilencedAndOutputReadyCalled)
{
    FakeAsioDriver fake("No sink");
    sessionAt(0).stream.driver = fake.createObject();
    ManualStream stream(1, 32, 48000.0, ASIOSTInt32LSB, {ASIOSTInt32LSB});
    activeDriverInfo.outputReadySupported = true;
    capture.sink = nullptr;

    // The last switch is for half 1, so the channel pointer ends there. Channels are gathered even
    // without a sink, but the record is never armed: the duration stays 0 and no PCM buffer is
    // allocated.
    run(4);
    EXPECT_EQ(capture.startTime, 0);
    EXPECT_EQ(capture.stopTime, 0);
    EXPECT_EQ(capture.frameDuration, 0);
    EXPECT_EQ(capture.pcmBuffer, nullptr);
    EXPECT_EQ(capture.channelBuffers[0], stream.input(0, 1));
    EXPECT_EQ(stream.output(0, 0)[0], 0x00);
    EXPECT_EQ(stream.output(0, 1)[0], 0x00);
    // The first switch is counted as well, so outputReady does not depend on a delivery.
    EXPECT_EQ(fake.outputReadyCalls(), 4);
    sessionAt(0).stream.driver->Release();
    sessionAt(0).stream.driver = nullptr;
}

TEST_F(BufferSwitchTest, aRateChangeInTheMiddleOfARunChangesNothing)
{
    ManualStream stream(2, 480, 48000.0);
    run(2);
    // The notification arrives between two buffers of the same run. Had it taken effect, 480
    // frames would last 50000 from here on, and the third buffer could not start at 200000.
    sampleRateDidChange(96000.0);
    run(2);
    EXPECT_EQ(capture.frameDuration, 100000);
    EXPECT_EQ(capture.sampleRate, 48000);
    std::vector<RecordedBuffer> buffers = sink.buffers();
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers[2].startTime, 200000);
    EXPECT_EQ(buffers[2].byteCount, 480 * 2 * 2);
}

// Uses no fixture, because the answers depend on neither a stream nor a record.
TEST(AsioMessage, answersEachSelectorByTheHostsTable)
{
    struct Row {
        int32_t selector;
        int32_t value;
        int32_t answer;
    };
    // For kAsioSelectorSupported the value is the selector being asked about. Being supported only
    // means that the question is understood: 8 is answered with 1, yet kAsioSupportsTimeCode
    // itself returns 0. A change of buffer size is refused both ways, with 0 for selector 4 and 0
    // for the request.
    const Row rows[] = {
        {kAsioSelectorSupported, 1, 0},  {kAsioSelectorSupported, 2, 1},  {kAsioSelectorSupported, 3, 1},
        {kAsioSelectorSupported, 4, 0},  {kAsioSelectorSupported, 5, 1},  {kAsioSelectorSupported, 6, 1},
        {kAsioSelectorSupported, 7, 1},  {kAsioSelectorSupported, 8, 1},  {kAsioSelectorSupported, 9, 0},
        {kAsioSelectorSupported, 10, 1}, {kAsioSelectorSupported, 11, 0}, {kAsioEngineVersion, 0, 2},
        {kAsioResetRequest, 0, 1},       {kAsioBufferSizeChange, 256, 0}, {kAsioResyncRequest, 0, 1},
        {kAsioLatenciesChanged, 0, 1},   {kAsioSupportsTimeInfo, 0, 1},   {kAsioSupportsTimeCode, 0, 0},
        {kAsioMMCCommand, 0, 0},         {kAsioSupportsInputMonitor, 0, 0}, {0, 0, 0},
        {-1, 0, 0},                      {1000, 0, 0}};
    for (const Row &row : rows) {
        double opt = 0;
        EXPECT_EQ(asioMessage(row.selector, row.value, nullptr, &opt), row.answer)
            << "selector " << row.selector << " value " << row.value;
    }
}

#ifndef _WIN32

// The box itself is shown by the run's monitor (see the lifecycle tests): the buffer switch
// only flags it, once per run, and never calls MessageBoxA on the driver's thread. These are
// the one-bit types and the codes that the interface leaves undefined.
TEST_F(BufferSwitchTest, unsupportedInputFormatsFlagOneMessagePerRunAndDeliverNothing)
{
    for (int32_t type : {32, 33, 40, 5, 7, 12, 21, 28, 34, 41, 1000, -1}) {
        SCOPED_TRACE(type);
        platform::testing::clearMessageBoxCalls();
        // Clears the callback mode and lets the notice be raised again; without it the second type
        // in the list would raise none.
        beginCaptureRun();
        resetCaptureState(&capture);
        ManualStream stream(2, 64, 48000.0, type);

        // The arming switch does not look at the sample type, so the notice cannot come before the
        // second switch.
        run(1);
        EXPECT_FALSE(takeUnsupportedFormatNotice());
        run(4);
        // Taking the notice clears it. The four switches each met the unsupported type, but they
        // raised it once; the two below show that taking it does not let it be raised again within
        // the run.
        EXPECT_TRUE(takeUnsupportedFormatNotice());
        EXPECT_FALSE(takeUnsupportedFormatNotice()) << "once per run";
        run(2);
        EXPECT_FALSE(takeUnsupportedFormatNotice());
        EXPECT_TRUE(platform::testing::messageBoxCalls().empty()) << "no box on the driver's thread";
        EXPECT_EQ(sink.bufferCount(), 0u);
        // The buffer is allocated and the times move, since both come before the dispatch.
        EXPECT_NE(capture.pcmBuffer, nullptr);
        // 64 frames at 48000 last 13333.3 units, cut to 13333. Six switches followed the arming
        // one, so the last of them started after five steps.
        EXPECT_EQ(capture.frameDuration, 13333);
        EXPECT_EQ(capture.startTime, 5 * 13333);

        beginCaptureRun();
        resetCaptureState(&capture);
        // The first switch arms the reset record again and the second raises the notice.
        run(2);
        EXPECT_TRUE(takeUnsupportedFormatNotice()) << "again in the next run";
    }
}

#endif

} // namespace
