// PushFrame from the capture path's side: what reaches downstream, and every refusal.
#include "tests/filter/filter_harness.h"
#include "tests/filter/scripted_sink.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

// Pushes made-up audio frames into the filter's output pin as the capture path would and checks
// what a connected sink receives and what the caller gets back. The fixture holds one filter and
// one recording sink; a test connects and pauses them, pushes through PushFrame, then reads the
// sink's samples. The pushed frames here lose their data pointer whether delivery succeeds or
// fails, so the tests check it after both. The last test stands outside the fixture because it
// needs a sink whose sample calls can be made to fail.
class AudioOutputPinDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetCaptureEngine();
        filter.reset(newLiveSource());
        ASSERT_TRUE(filter);
        sink.reset(CSinkFilter::Create());
    }
    // Both sides stop before they are disconnected, and each pin is disconnected by itself because
    // a pin's Disconnect clears only its own end. The filter is released before the engine is
    // reset.
    void TearDown() override
    {
        filter->Stop();
        sink->Stop();
        if (filter->pin()->IsConnected()) {
            filter->pin()->Disconnect();
            sink->InputPin()->Disconnect();
        }
        sink.reset();
        filter.reset();
        resetCaptureEngine();
    }
    // The sink is paused before the source, so downstream can already receive when the source
    // becomes active. A test that wants a particular format, allocator or suggestion has to set it
    // up before calling this.
    void connectAndPause()
    {
        ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
        ASSERT_EQ(sink->Pause(), S_OK);
        ASSERT_EQ(filter->Pause(), S_OK);
    }
    HRESULT push(AudioFrame &buffer) { return bufferSink(filter.get())->PushFrame(&buffer); }

    ComRef<CLiveSource> filter;
    ComRef<CSinkFilter> sink;
};

TEST_F(AudioOutputPinDelivery, DeliversEachBufferAsOneSyncPointSampleWithItsTimesAndBytes)
{
    connectAndPause();
    // The connection carries 16-bit stereo at 44100 Hz, so 2048 bytes are 512 frames, which last
    // 116099 units of 100 ns. One second is 44100 * 4 = 176400 bytes, the largest buffer that
    // still goes out as a single sample.
    struct Case {
        int32_t bytes;
        int64_t start, stop;
    } cases[] = {
        {2048, 0, 116099},
        {2048, 116099, 232198},
        {16, 0, 0},          // times of 0 are still set on the sample
        {0, 232198, 348297}, // a driver without inputs delivers empty buffers
        {176400, 348297, 10348297},  // exactly the one second the buffer holds
    };
    for (const Case &c : cases) {
        AudioFrame buffer = makeBuffer(c.bytes, c.start, c.stop, static_cast<uint8_t>(c.bytes));
        // The bytes are copied before the push, because the push leaves the buffer without its
        // data.
        std::vector<uint8_t> expected(buffer.data, buffer.data + c.bytes);
        EXPECT_EQ(push(buffer), S_OK);
        EXPECT_EQ(buffer.data, nullptr);

        ASSERT_FALSE(sink->Samples().empty());
        const ReceivedSample sample = sink->Samples().back();
        EXPECT_TRUE(sample.timeSet());
        EXPECT_EQ(sample.start, c.start);
        EXPECT_EQ(sample.stop, c.stop);
        EXPECT_TRUE(sample.syncPoint);
        EXPECT_FALSE(sample.discontinuity);
        EXPECT_FALSE(sample.preroll);
        EXPECT_EQ(sample.actualLength, c.bytes);
        EXPECT_EQ(sample.bytes, expected);
    }
    EXPECT_EQ(sink->SampleCount(), std::size(cases));
}

TEST_F(AudioOutputPinDelivery, PushFrameAltDeliversAsPushFrameDoes)
{
    connectAndPause();
    AudioFrame buffer = makeBuffer(64, 10, 20, 7);
    EXPECT_EQ(bufferSink(filter.get())->PushFrameAlt(&buffer), S_OK);
    EXPECT_EQ(buffer.data, nullptr);
    ASSERT_EQ(sink->SampleCount(), 1u);
    EXPECT_EQ(sink->Samples()[0].start, 10);
    EXPECT_EQ(sink->Samples()[0].bytes.size(), 64u);
}

TEST_F(AudioOutputPinDelivery, AnswersWhatDownstreamsReceiveAnswers)
{
    connectAndPause();
    // S_FALSE is a success code, yet it has to come back unchanged rather than as S_OK. The loop
    // also shows that one failure does not stop the next buffer from reaching downstream.
    for (HRESULT answer : {S_FALSE, E_FAIL, VFW_E_RUNTIME_ERROR}) {
        sink->SetReceiveResult(answer);
        AudioFrame buffer = makeBuffer(32, 0, 1);
        EXPECT_EQ(push(buffer), answer);
        EXPECT_EQ(buffer.data, nullptr);
    }
}

TEST_F(AudioOutputPinDelivery, RefusesBuffersWhileNotActiveAndFreesTheirData)
{
    // The refusal tells the two states apart: without a connection the answer is E_NOINTERFACE,
    // even when paused, and with a connection but no committed allocator it is
    // VFW_E_NOT_COMMITTED. Each refused push drops the data, so the buffer is made anew every
    // time.
    AudioFrame buffer = makeBuffer(32, 0, 1);
    EXPECT_EQ(push(buffer), E_NOINTERFACE) << "unconnected and stopped";
    EXPECT_EQ(buffer.data, nullptr);

    ASSERT_EQ(filter->Pause(), S_OK);
    buffer = makeBuffer(32, 0, 1);
    EXPECT_EQ(push(buffer), E_NOINTERFACE) << "unconnected and paused";
    EXPECT_EQ(buffer.data, nullptr);
    ASSERT_EQ(filter->Stop(), S_OK);

    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    buffer = makeBuffer(32, 0, 1);
    EXPECT_EQ(push(buffer), VFW_E_NOT_COMMITTED) << "connected and stopped";
    EXPECT_EQ(buffer.data, nullptr);

    // A pause and a stop in between show that stopping takes back what pausing made available, not
    // merely that a pin never started refuses.
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_EQ(filter->Stop(), S_OK);
    buffer = makeBuffer(32, 0, 1);
    EXPECT_EQ(push(buffer), VFW_E_NOT_COMMITTED) << "connected and stopped again";
    EXPECT_EQ(buffer.data, nullptr);

    EXPECT_EQ(sink->SampleCount(), 0u);
    // The filter is connected and stopped here, so E_POINTER rather than VFW_E_NOT_COMMITTED shows
    // that a null frame is caught before the state is looked at.
    EXPECT_EQ(bufferSink(filter.get())->PushFrame(nullptr), E_POINTER);
}

// A buffer larger than the sample that is no whole number of frames cannot be cut.
TEST_F(AudioOutputPinDelivery, RefusesABufferLargerThanTheSampleAndFreesItsData)
{
    connectAndPause();
    // The format grew after the allocator was sized for one second of stereo.
    ASSERT_EQ(filter->pin()->SetFormat(8, 16, 48000, 0), S_OK);
    // Eight 16-bit channels make a 16-byte frame, and 176401 leaves a remainder of 1, so no cut
    // falls on a frame boundary. The sample's size stays at the 176400 bytes agreed on connection.
    AudioFrame buffer = makeBuffer(176400 + 1, 0, 1);
    EXPECT_EQ(push(buffer), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(sink->SampleCount(), 0u);

    buffer = makeBuffer(176400, 1, 2);
    EXPECT_EQ(push(buffer), S_OK) << "the sample went back to the allocator";
}

// A host that asked for samples smaller than a buffer gets the buffer in pieces of whole
// frames, each with its share of the times and of the driver's count, the pending
// discontinuity on the first only. Buffers that do not say how many frames they hold are cut by
// the connection's frame size.
TEST_F(AudioOutputPinDelivery, DeliversABufferLargerThanTheSampleInPiecesWithSplitTimes)
{
    ComRef<IAMBufferNegotiation> negotiation;
    ASSERT_EQ(filter->pin()->QueryInterface(IID_IAMBufferNegotiation, negotiation.outVoid()), S_OK);
    const ALLOCATOR_PROPERTIES small{4, 400, -1, -1};  // 100 frames of 16-bit stereo
    ASSERT_EQ(negotiation->SuggestAllocatorProperties(&small), S_OK);
    connectAndPause();
    // A frame count of 250 is given outright; with 0 it must be derived as 1000 bytes / 4 bytes a
    // frame = 250. Both rounds therefore expect the same pieces.
    for (int32_t frameCount : {250, 0}) {
        SCOPED_TRACE(frameCount);
        const size_t before = sink->SampleCount();
        AudioFrame buffer = makeBuffer(1000, 20000, 30000, 3);
        buffer.frameCount = frameCount;
        buffer.firstFrame = 500;
        std::vector<uint8_t> bytes(buffer.data, buffer.data + 1000);
        filter->pin()->markDiscontinuity();
        EXPECT_EQ(push(buffer), S_OK);
        EXPECT_EQ(buffer.data, nullptr);

        const std::vector<ReceivedSample> samples = sink->Samples();
        ASSERT_EQ(samples.size(), before + 3);
        // 10000 time units over 250 frames are 40 a frame, so 100 frames take 4000 and the last 50
        // take 2000. Each piece starts where the one before it stops.
        const struct {
            REFERENCE_TIME start, stop;
            LONG bytes;
        } pieces[] = {{20000, 24000, 400}, {24000, 28000, 400}, {28000, 30000, 200}};
        size_t at = 0;
        for (size_t i = 0; i < 3; ++i) {
            const ReceivedSample &s = samples[before + i];
            EXPECT_EQ(s.start, pieces[i].start);
            EXPECT_EQ(s.stop, pieces[i].stop);
            EXPECT_EQ(s.actualLength, pieces[i].bytes);
            EXPECT_TRUE(s.syncPoint);
            EXPECT_EQ(s.discontinuity, i == 0);
            // The pieces joined together must give back the original bytes, so the offset moves on
            // by what each piece really held.
            EXPECT_EQ(s.bytes, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + s.bytes.size()));
            at += s.bytes.size();
        }
    }
}

TEST(AudioOutputPinSampleFailures, AFailingSampleCallIsAnsweredWithItsFailureAndTheSampleGoesBack)
{
    resetCaptureEngine();
    ComRef<CLiveSource> filter(newLiveSource());
    ComRef<CScriptedSink> sink(CScriptedSink::Create());
    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(filter->Pause(), S_OK);

    const struct {
        SampleCall call;
        HRESULT code;
    } failures[] = {
        {SampleCall::setTime, E_FAIL},
        {SampleCall::getPointer, E_UNEXPECTED},
        {SampleCall::setActualDataLength, VFW_E_BUFFER_OVERFLOW},
        {SampleCall::setSyncPoint, E_OUTOFMEMORY},
    };
    // Each round makes a different call on the sample fail, at a different point of filling it.
    // The failure must come back as it is, the data must be freed and the sample must not reach
    // the sink.
    for (const auto &failure : failures) {
        sink->FailSampleCall(failure.call, failure.code);
        AudioFrame buffer = makeBuffer(64, 0, 1);
        EXPECT_EQ(bufferSink(filter.get())->PushFrame(&buffer), failure.code);
        EXPECT_EQ(buffer.data, nullptr);
    }
    EXPECT_EQ(sink->ReceivedCount(), 0u);

    // With one buffer in the allocator, a sample kept by a failed call would make this wait forever.
    sink->FailSampleCall(SampleCall::none, S_OK);
    expectReturns("a delivery after the failures", [&] {
        AudioFrame buffer = makeBuffer(64, 0, 1);
        EXPECT_EQ(bufferSink(filter.get())->PushFrame(&buffer), S_OK);
    });
    EXPECT_EQ(sink->ReceivedCount(), 1u);

    filter->Stop();
    sink->Stop();
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();
    sink.reset();
    filter.reset();
    resetCaptureEngine();
}

}  // namespace
