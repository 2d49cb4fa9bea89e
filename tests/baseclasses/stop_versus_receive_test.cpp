// An input pin's Receive on a streaming thread against the graph's thread stopping, pausing and
// flushing its filter: what Receive answers once the pin goes inactive, and (under the thread
// sanitizer) that the state it reads is shared without a data race.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/baseclasses/test_filters.h"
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

// The test source connected to a probing filter, both paused so that samples flow, and one
// sample of the source's allocator; at the end both are stopped, disconnected and released,
// and the module's object count is back where it was.
struct ProbedPair {
    ProbedPair() : objectsBefore(CBaseObject::ObjectsActive()), source(CTestSourceFilter::Create()),
                   sink(CProbingFilter::Create())
    {
        source->pin().offered.push_back(pcmType(44100));
        EXPECT_EQ(source->outputPin()->Connect(&sink->pin(), nullptr), S_OK);
        EXPECT_EQ(sink->Pause(), S_OK);
        EXPECT_EQ(source->Pause(), S_OK);
        EXPECT_EQ(source->pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    }

    ~ProbedPair()
    {
        if (sample)
            sample->Release();
        source->Stop();
        sink->Stop();
        source->outputPin()->Disconnect();
        sink->pin().Disconnect();
        EXPECT_EQ(source->Release(), 0u);
        EXPECT_EQ(sink->Release(), 0u);
        EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
    }

    const LONG objectsBefore;
    CTestSourceFilter *source;
    CProbingFilter *sink;
    IMediaSample *sample = nullptr;
};

TEST(StopVersusReceive, ReceiveIsRefusedOnceThePinHasGoneInactiveAndAgainAfterPause)
{
    ProbedPair pair;
    ASSERT_NE(pair.sample, nullptr);
    CProbingFilter *sink = pair.sink;
    IMediaSample *sample = pair.sample;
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
}

// A streaming thread calls Receive without pause while the test's thread stops, pauses and
// flushes the sink, each cycle only after the streaming thread has called again. Every answer
// is one Receive may give, and a Receive after Stop has returned is refused. (The probing pin
// keeps nothing, so the free-running thread costs no memory.)
TEST(StopVersusReceive, ReceiveOnAStreamingThreadWhileTheSinkStopsPausesAndFlushes)
{
    constexpr int kCycles = 300;
    ProbedPair pair;
    ASSERT_NE(pair.sample, nullptr);
    IMediaSample *sample = pair.sample;
    CBaseInputPin *pin = &pair.sink->pin();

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

    EXPECT_EQ(other, 0) << accepted << " accepted, " << refusedStopped << " refused as stopped, "
                        << refusedFlushing << " as flushing";
}

}  // namespace
