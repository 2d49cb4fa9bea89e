// CScriptedSink: a downstream filter whose allocator a test controls. Its input pin offers its
// own allocator, which the output pin takes; the test can make the allocator's Commit fail or
// wait, and make every sample it hands out fail one of the calls that PushFrame makes.
// Samples that arrive are counted; Receive answers S_OK.
#pragma once

#include "baseclasses/baseclasses.h"
#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

enum class SampleCall { none, setTime, getPointer, setActualDataLength, setSyncPoint };

class CScriptedInputPin;
class CScriptedAllocator;

class CScriptedSink : public CBaseFilter {
public:
    // A new sink holding one reference, which the caller releases.
    static CScriptedSink *Create();

    IPin *InputPin();

    // Every sample handed out from now on fails `call` with `code`.
    void FailSampleCall(SampleCall call, HRESULT code);
    // Commit fails with `code` until told S_OK.
    void SetCommitResult(HRESULT code);
    // The next Commit waits until ReleaseCommit.
    void HoldCommit();
    void ReleaseCommit();
    bool WaitForHeldCommit(std::chrono::milliseconds timeout);

    size_t ReceivedCount() const;

    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

private:
    friend class CScriptedInputPin;
    friend class CScriptedAllocator;

    CScriptedSink();
    ~CScriptedSink() override;

    CCritSec m_lock;
    CScriptedInputPin *m_pin = nullptr;
    CScriptedAllocator *m_allocator = nullptr;

    // Guards the script below; never held while calling into the base classes.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    SampleCall m_failingCall = SampleCall::none;
    HRESULT m_failure = S_OK;
    HRESULT m_commitResult = S_OK;
    bool m_holdCommit = false;
    bool m_commitWaiting = false;
    size_t m_received = 0;
};
