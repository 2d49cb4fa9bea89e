// CNullSink: a downstream filter that takes any PCM audio and does nothing with it. Its
// input pin uses the base classes' allocator and Receive returns as soon as the base checks
// have passed, so a benchmark measures the delivering side alone.
#pragma once

#include "baseclasses/baseclasses.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdint>

class CNullInputPin;

class CNullSink : public CBaseFilter {
public:
    // A new sink holding one reference, which the caller releases.
    static CNullSink *Create();

    IPin *InputPin();
    // Samples that Receive accepted.
    int64_t ReceivedCount() const { return m_received.load(std::memory_order_relaxed); }

    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

private:
    friend class CNullInputPin;

    CNullSink();
    ~CNullSink() override;

    CCritSec m_lock;
    CNullInputPin *m_pin = nullptr;
    std::atomic<int64_t> m_received{0};
};
