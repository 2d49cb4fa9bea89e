// Delivering samples from an output pin to the sink: what arrives, what Deliver answers, and
// how waits for a sample or for downstream end when the filters stop or flush.

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/baseclasses/filter_pair.h"
#include "tests/baseclasses/waiting.h"

namespace {

// Nothing is connected here, so the pin has no allocator to ask for a buffer.
TEST(Delivery, GetDeliveryBufferWithoutAnAllocatorGivesENoInterface)
{
    FilterPair pair;
    // The non-null start value shows that the failing call sets the result to null.
    IMediaSample *sample = reinterpret_cast<IMediaSample *>(1);
    EXPECT_EQ(pair.source->pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0), E_NOINTERFACE);
    EXPECT_EQ(sample, nullptr);
    // A null sample does no harm here, because the answer is about the missing connection.
    EXPECT_EQ(pair.source->pin().Deliver(nullptr), VFW_E_NOT_CONNECTED);
}

TEST(Delivery, ADeliveredSampleReachesTheSinkWithItsTimesFlagsAndBytes)
{
    FilterPair pair;
    pair.startStreaming();

    IMediaSample *sample = nullptr;
    ASSERT_EQ(pair.source->pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME start = 100, stop = 250;
    ASSERT_EQ(sample->SetTime(&start, &stop), S_OK);
    BYTE *data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    // Six bytes are written and the actual length is set to match, which is the length the sink
    // reports below.
    for (int i = 0; i < 6; ++i)
        data[i] = static_cast<BYTE>(0x10 + i);
    ASSERT_EQ(sample->SetActualDataLength(6), S_OK);
    ASSERT_EQ(sample->SetSyncPoint(TRUE), S_OK);
    ASSERT_EQ(sample->SetDiscontinuity(TRUE), S_OK);

    EXPECT_EQ(pair.source->pin().Deliver(sample), S_OK);
    // A count of 0 also shows that the sink kept no reference, so what it recorded must be its own
    // copy, which is read below after the sample is gone.
    EXPECT_EQ(sample->Release(), 0u) << "the caller still holds the sample after Deliver";

    // Fatal, because the next line indexes the first entry.
    ASSERT_EQ(pair.sink->SampleCount(), 1u);
    ReceivedSample got = pair.sink->Samples()[0];
    EXPECT_EQ(got.timeResult, S_OK);
    EXPECT_EQ(got.start, 100);
    EXPECT_EQ(got.stop, 250);
    EXPECT_TRUE(got.syncPoint);
    EXPECT_TRUE(got.discontinuity);
    // The preroll flag is never set above, so this checks that the other two flags don't spill
    // into it.
    EXPECT_FALSE(got.preroll);
    EXPECT_EQ(got.actualLength, 6);
    EXPECT_EQ(got.bytes, (std::vector<BYTE>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15}));
}

TEST(Delivery, DeliverAnswersWhatTheInputPinsReceiveAnswers)
{
    // S_FALSE is in the list because it is a success code that still differs from S_OK; Deliver
    // has to pass it on unchanged. Each result gets a new pair, so one failure can't influence the
    // next.
    for (HRESULT result : {S_OK, S_FALSE, E_FAIL, VFW_E_RUNTIME_ERROR}) {
        SCOPED_TRACE(testing::Message() << "Receive answers 0x" << std::hex << result);
        FilterPair pair;
        pair.startStreaming();
        pair.sink->SetReceiveResult(result);

        IMediaSample *sample = nullptr;
        ASSERT_EQ(pair.source->pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
        EXPECT_EQ(pair.source->pin().Deliver(sample), result);
        EXPECT_EQ(sample->Release(), 0u);
    }
}

TEST(Delivery, AStoppedSinkRefusesSamplesWithoutRecordingThem)
{
    FilterPair pair;
    ASSERT_EQ(pair.connect(), S_OK);
    // Only the source is paused. That is enough to get a buffer, while the sink stays stopped and
    // has to refuse it.
    ASSERT_EQ(pair.source->Pause(), S_OK);

    IMediaSample *sample = nullptr;
    ASSERT_EQ(pair.source->pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(pair.source->pin().Deliver(sample), VFW_E_WRONG_STATE);
    sample->Release();
    EXPECT_EQ(pair.sink->SampleCount(), 0u);
}

TEST(Delivery, StreamNotificationsReachTheConnectedPinOnly)
{
    FilterPair pair;
    CTestOutputPin &pin = pair.source->pin();
    EXPECT_EQ(pin.DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pin.DeliverBeginFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pin.DeliverEndFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pin.DeliverNewSegment(0, 10, 1.0), VFW_E_NOT_CONNECTED);

    pair.startStreaming();
    EXPECT_EQ(pin.DeliverEndOfStream(), S_OK);
    EXPECT_EQ(pin.DeliverBeginFlush(), S_OK);
    EXPECT_EQ(pin.DeliverEndFlush(), S_OK);
    // These values differ from the refused call's start of 0 and rate of 1.0, so the pin's figures
    // below can only come from this call.
    EXPECT_EQ(pin.DeliverNewSegment(5, 10, 2.0), S_OK);
    // Each count is exactly 1, so the calls made before the connection never reached the sink.
    EXPECT_EQ(pair.sink->EndOfStreamCount(), 1);
    EXPECT_EQ(pair.sink->BeginFlushCount(), 1);
    EXPECT_EQ(pair.sink->EndFlushCount(), 1);
    EXPECT_EQ(pair.sink->Pin()->CurrentStartTime(), 5);
    EXPECT_EQ(pair.sink->Pin()->CurrentStopTime(), 10);
    EXPECT_EQ(pair.sink->Pin()->CurrentRate(), 2.0);

    // An output pin itself takes no stream notifications.
    EXPECT_EQ(pair.source->outputPin()->EndOfStream(), E_UNEXPECTED);
    EXPECT_EQ(pair.source->outputPin()->BeginFlush(), E_UNEXPECTED);
    EXPECT_EQ(pair.source->outputPin()->EndFlush(), E_UNEXPECTED);
}

TEST(Delivery, StoppingTheSourceWakesADeliveryWaitingForASample)
{
    FilterPair pair;
    pair.startStreaming();
    // This sample is kept for the length of the test, so the second request below finds no free
    // buffer.
    IMediaSample *held = nullptr;
    ASSERT_EQ(pair.source->pin().GetDeliveryBuffer(&held, nullptr, nullptr, 0), S_OK);

    // The async policy forces a thread of its own. A deferred task would not start until asked for
    // its result, and wait_for would report neither timeout nor ready.
    auto waiting = std::async(std::launch::async, [&pair] {
        IMediaSample *sample = nullptr;
        HRESULT hr = pair.source->pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (sample)
            sample->Release();
        return hr;
    });
    // Should Stop not wake it, the returning sample reaches it through a commit.
    Rescue rescue([&] {
        pair.source->pin().Allocator()->Commit();
        held->Release();
    });
    // A timeout is the wanted outcome here: it shows the request is really blocked before Stop is
    // called.
    ASSERT_EQ(waiting.wait_for(kSettle), std::future_status::timeout) << "no sample was free";

    EXPECT_EQ(pair.source->Stop(), S_OK);
    ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(waiting.get(), VFW_E_NOT_COMMITTED);
}

TEST(Delivery, ABlockedReceiveEndsWhenReleasedFlushedOrStopped)
{
    struct Case {
        const char *endedBy;
        void (*end)(CSinkFilter *);
        HRESULT expected;
    };
    // ReleaseReceive and BeginFlush let Receive give its configured S_FALSE, while Stop overrides
    // that with VFW_E_WRONG_STATE.
    const Case cases[] = {
        {"ReleaseReceive", [](CSinkFilter *sink) { sink->ReleaseReceive(); }, S_FALSE},
        {"BeginFlush", [](CSinkFilter *sink) { sink->InputPin()->BeginFlush(); }, S_FALSE},
        {"Stop", [](CSinkFilter *sink) { sink->Stop(); }, VFW_E_WRONG_STATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.endedBy);
        FilterPair pair;
        pair.startStreaming();
        pair.sink->SetReceiveResult(S_FALSE); // what a released Receive answers
        pair.sink->BlockReceive();

        IMediaSample *sample = nullptr;
        ASSERT_EQ(pair.source->pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
        auto delivering = std::async(std::launch::async, [&pair, sample] {
            return pair.source->pin().Deliver(sample);
        });
        // Declared after the future, so it is destroyed first. The destructor of a future from
        // std::async waits for its task, and a delivery still blocked after a failed assertion
        // would hang the test there.
        Rescue rescue([&] {
            pair.sink->ReleaseReceive();
            pair.sink->Stop();
        });
        // Without this wait the ending call could come before Receive has blocked, and the case
        // would prove nothing.
        ASSERT_TRUE(pair.sink->WaitForBlockedReceive(kPatience));
        EXPECT_EQ(delivering.wait_for(kSettle), std::future_status::timeout);

        c.end(pair.sink);
        ASSERT_EQ(delivering.wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(delivering.get(), c.expected);
        EXPECT_EQ(pair.sink->SampleCount(), 1u) << "a blocked sample was received all the same";
        // Released only after the delivery has finished, since the other thread uses the sample
        // without a reference of its own.
        sample->Release();
    }
}

TEST(Delivery, TheSinkLetsATestWaitForSamplesDeliveredOnAnotherThread)
{
    FilterPair pair;
    // Set before startStreaming, which makes the connection. Five samples pass through two
    // buffers, so each must be released before the producer can go on.
    pair.source->pin().wantedBuffers = 2;
    pair.startStreaming();

    std::thread producer([&pair] {
        for (int i = 0; i < 5; ++i) {
            IMediaSample *sample = nullptr;
            // A failure just ends the thread; the test then sees it as a missing sample when
            // WaitForSamples runs out of time.
            if (FAILED(pair.source->pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0)))
                return;
            REFERENCE_TIME start = i * 10, stop = start + 10;
            sample->SetTime(&start, &stop);
            pair.source->pin().Deliver(sample);
            sample->Release();
        }
    });
    // Not a fatal check, because the join below must be reached: destroying a std::thread that is
    // still joinable terminates the program.
    EXPECT_TRUE(pair.sink->WaitForSamples(5, kPatience));
    producer.join();

    std::vector<ReceivedSample> samples = pair.sink->Samples();
    ASSERT_EQ(samples.size(), 5u);
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i * 10));
    // The producer has finished, so a sixth sample can't come and the wait must end with false.
    EXPECT_FALSE(pair.sink->WaitForSamples(6, std::chrono::milliseconds(1)));
}

} // namespace
