#pragma once
// CSinkFilter: a test filter with one input pin, "In", that records what it receives.
//
// The pin accepts audio/PCM types of any format (or what a test's predicate accepts), may offer
// types of its own for the connection, offers its own allocator, none, or one that grants at
// most a given buffer size, and reports allocator requirements when told to. Each sample that
// passes the base checks of Receive is recorded (times, flags, length, bytes); Receive then
// answers a programmable result, and can be told to block until the test releases it or until
// the pin is flushed or the filter stopped, and can hold on to the last samples it received.
//
// Threads: Receive runs on the delivering thread; every other method may be called from the
// test's thread at any time. Receive never takes the filter lock while it blocks.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "baseclasses/baseclasses.h"
#include "platform/platform.h"

struct ReceivedSample {
    HRESULT timeResult = S_OK; // GetTime: S_OK, VFW_S_NO_STOP_TIME or VFW_E_SAMPLE_TIME_NOT_SET
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool syncPoint = false;
    bool discontinuity = false;
    bool preroll = false;
    LONG actualLength = 0;
    LONG size = 0;
    std::vector<BYTE> bytes; // the first actualLength bytes of the buffer
    HRESULT mediaTimeResult = VFW_E_MEDIA_TIME_NOT_SET;
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
    REFERENCE_TIME arrival = 0; // systemCounterTime() when Receive recorded it

    bool timeSet() const { return SUCCEEDED(timeResult); }
};

class CSinkInputPin;

class CSinkFilter : public CBaseFilter {
public:
    // A new sink holding one reference, which the caller releases.
    static CSinkFilter *Create();

    IPin *InputPin();          // no reference added
    CBaseInputPin *Pin();

    // Connection.
    void AcceptOnly(std::function<bool(const CMediaType &)> accept);
    void OfferTypes(std::vector<CMediaType> types);
    void OfferNoAllocator();
    void LimitAllocatorBufferSize(LONG maxBytes);
    void RequireAllocatorProperties(const ALLOCATOR_PROPERTIES &requirements);
    // The allocator the output pin announced with NotifyAllocator (no reference), or null.
    IMemAllocator *NotifiedAllocator() const;

    // Receive behaviour.
    void SetReceiveResult(HRESULT result);
    // Keeps the last `count` received samples until later ones push them out or the pin
    // becomes inactive or disconnected, as hosts that queue samples do.
    void HoldSamples(size_t count);
    // Later Receive calls wait until ReleaseReceive, BeginFlush or Stop.
    void BlockReceive();
    // Every `every`-th sample (counting from 1) holds Receive for `stall`, as a stalling
    // multiplexer or disk does; 0 turns it off.
    void StallEvery(size_t every, std::chrono::milliseconds stall);
    void ReleaseReceive();
    // Runs `hook` inside each later Receive, on the delivering thread, once the sample is
    // recorded and without any of the sink's locks held, with the count recorded so far: a
    // host that acts on the graph from inside its callback. Empty turns it off.
    void OnReceive(std::function<void(size_t received)> hook);
    // True once a Receive call is waiting in BlockReceive's gate.
    bool WaitForBlockedReceive(std::chrono::milliseconds timeout);

    // What arrived.
    bool WaitForSamples(size_t count, std::chrono::milliseconds timeout);
    std::vector<ReceivedSample> Samples() const;
    size_t SampleCount() const;
    int EndOfStreamCount() const;
    int BeginFlushCount() const;
    int EndFlushCount() const;

    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

private:
    friend class CSinkInputPin;

    CSinkFilter();
    ~CSinkFilter() override;

    CCritSec m_lock;
    CSinkInputPin *m_pin = nullptr;
};
