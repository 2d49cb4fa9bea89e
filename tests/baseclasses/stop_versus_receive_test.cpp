// An input pin's Receive on a streaming thread against the graph's thread stopping, pausing and
// flushing its filter: what Receive answers once the pin goes inactive, and (under the thread
// sanitizer) that the state it reads is shared without a data race.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/baseclasses/filter_pair.h"
#include "tests/baseclasses/waiting.h"

namespace {

// An input pin that, once the base class has made it inactive, offers a sample to itself, as
// an upstream thread would that delivers while the filter stops.
class CProbingInputPin : public CBaseInputPin {
public:
    CProbingInputPin(CBaseFilter *filter, CCritSec *lock, HRESULT *result)
        : CBaseInputPin("Probing input pin", filter, lock, result, L"In")
    {
    }

    HRESULT CheckMediaType(const CMediaType *type) override
    {
        return IsEqualGUID(type->majortype, MEDIATYPE_Audio) ? S_OK : S_FALSE;
    }

    HRESULT Inactive() override
    {
        HRESULT hr = CBaseInputPin::Inactive();
        if (probe)
            duringInactive = Receive(probe);
        return hr;
    }

    IMediaSample *probe = nullptr; // no reference held
    HRESULT duringInactive = E_PENDING;
};

class CProbingFilter : public CBaseFilter {
public:
    static CProbingFilter *Create()
    {
        auto *filter = new CProbingFilter();
        filter->NonDelegatingAddRef();
        return filter;
    }

    CProbingInputPin &pin() { return *m_pin; }
    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

private:
    CProbingFilter() : CBaseFilter("Probing filter", nullptr, &m_lock, CLSID_BaseClassesTestFilter)
    {
        HRESULT hr = S_OK;
        m_pin = new CProbingInputPin(this, &m_lock, &hr);
    }
    ~CProbingFilter() override { delete m_pin; }

    CCritSec m_lock;
    CProbingInputPin *m_pin;
};

TEST(StopVersusReceive, ReceiveIsRefusedOnceThePinHasGoneInactiveAndAgainAfterPause)
{
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    CTestSourceFilter *source = CTestSourceFilter::Create();
    source->pin().offered.push_back(pcmType(44100));
    CProbingFilter *sink = CProbingFilter::Create();
    ASSERT_EQ(source->outputPin()->Connect(&sink->pin(), nullptr), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(source->Pause(), S_OK);

    IMediaSample *sample = nullptr;
    ASSERT_EQ(source->pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sink->pin().Receive(sample), S_OK);

    // The filter's own state turns to stopped only after its pins are inactive; the pin
    // refuses samples from the moment its Inactive began.
    sink->pin().probe = sample;
    EXPECT_EQ(sink->Stop(), S_OK);
    EXPECT_EQ(sink->pin().duringInactive, VFW_E_WRONG_STATE);
    EXPECT_EQ(sink->pin().Receive(sample), VFW_E_WRONG_STATE);
    sink->pin().probe = nullptr;

    // Paused again, it takes samples: flushing refuses them, a refused type stops the stream
    // until the flush ends.
    ASSERT_EQ(sink->Pause(), S_OK);
    EXPECT_EQ(sink->pin().Receive(sample), S_OK);
    EXPECT_EQ(sink->pin().BeginFlush(), S_OK);
    EXPECT_EQ(sink->pin().Receive(sample), S_FALSE);
    EXPECT_EQ(sink->pin().EndFlush(), S_OK);
    CMediaType other = otherType();
    ASSERT_EQ(sample->SetMediaType(&other), S_OK);
    EXPECT_EQ(sink->pin().Receive(sample), VFW_E_INVALIDMEDIATYPE);
    ASSERT_EQ(sample->SetMediaType(nullptr), S_OK);
    EXPECT_EQ(sink->pin().Receive(sample), VFW_E_RUNTIME_ERROR);
    EXPECT_EQ(sink->pin().BeginFlush(), S_OK);
    EXPECT_EQ(sink->pin().EndFlush(), S_OK);
    EXPECT_EQ(sink->pin().Receive(sample), S_OK);

    sample->Release();
    source->Stop();
    sink->Stop();
    source->outputPin()->Disconnect();
    sink->pin().Disconnect();
    EXPECT_EQ(source->Release(), 0u);
    EXPECT_EQ(sink->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

// A streaming thread calls Receive without pause while the test's thread stops, pauses and
// flushes the sink, each cycle only after the streaming thread has called again. Every answer
// is one Receive may give, each accepted sample is recorded, and a Receive after Stop has
// returned is refused.
TEST(StopVersusReceive, ReceiveOnAStreamingThreadWhileTheSinkStopsPausesAndFlushes)
{
    constexpr int kCycles = 300;
    FilterPair pair;
    pair.startStreaming();
    IMediaSample *sample = nullptr;
    ASSERT_EQ(pair.source->pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    CBaseInputPin *pin = pair.sink->Pin();

    std::atomic<bool> done{false};
    std::atomic<long> calls{0}, accepted{0}, refusedStopped{0}, refusedFlushing{0}, other{0};
    std::thread streaming([&] {
        while (!done) {
            HRESULT hr = pin->Receive(sample);
            ++calls;
            if (hr == S_OK)
                ++accepted;
            else if (hr == VFW_E_WRONG_STATE)
                ++refusedStopped;
            else if (hr == S_FALSE)
                ++refusedFlushing;
            else
                ++other;
        }
    });
    Rescue stopStreaming([&] {
        done = true;
        if (streaming.joinable())
            streaming.join();
    });

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const long before = calls;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (calls == before) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the streaming thread stopped calling";
            std::this_thread::yield();
        }
        ASSERT_EQ(pin->BeginFlush(), S_OK);
        ASSERT_EQ(pin->EndFlush(), S_OK);
        ASSERT_EQ(pair.sink->Stop(), S_OK);
        ASSERT_EQ(pin->Receive(sample), VFW_E_WRONG_STATE) << "cycle " << cycle;
        ASSERT_EQ(pair.sink->Pause(), S_OK);
    }
    done = true;
    streaming.join();
    sample->Release();

    EXPECT_EQ(other, 0);
    EXPECT_EQ(pair.sink->SampleCount(), static_cast<size_t>(accepted.load()));
}

}  // namespace
