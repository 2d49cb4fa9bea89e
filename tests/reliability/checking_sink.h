// CCheckingSink: a downstream filter for long runs. Its input pin keeps no sample; it checks
// that within each run (from one Run or Pause of the sink out of the stopped state to its next
// Stop) the samples' times start at 0 and follow each other without gap or overlap, counts
// what it saw, and every `blockEvery`-th sample holds the delivering thread for `blockFor`.
//
// Threads: Receive runs on the delivering thread; the other methods on the test's thread.
#pragma once

#include "baseclasses/baseclasses.h"
#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class CCheckingInputPin;

class CCheckingSink : public CBaseFilter {
public:
    // A new sink holding one reference, which the caller releases.
    static CCheckingSink *Create();

    IPin *InputPin();  // no reference added

    void BlockSometimes(int blockEvery, std::chrono::microseconds blockFor);

    // Samples received in the current run, and in all runs.
    int64_t RunSamples() const { return m_runSamples.load(); }
    int64_t TotalSamples() const { return m_totalSamples.load(); }
    // Runs in which at least one sample arrived.
    int64_t RunsWithSamples() const;
    // How many samples broke the order of times, and the first such break described.
    int64_t Breaks() const;
    std::string FirstBreak() const;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

private:
    friend class CCheckingInputPin;

    CCheckingSink();
    ~CCheckingSink() override;
    void StartRun();
    void Check(IMediaSample *sample);

    CCritSec m_lock;
    CCheckingInputPin *m_pin = nullptr;

    mutable std::mutex m_mutex;  // guards what follows, taken on the delivering thread only briefly
    bool m_runStarted = false;
    REFERENCE_TIME m_lastStop = 0;
    int64_t m_breaks = 0;
    int64_t m_runsWithSamples = 0;
    std::string m_firstBreak;
    int m_blockEvery = 0;
    std::chrono::microseconds m_blockFor{0};

    std::atomic<int64_t> m_runSamples{0};
    std::atomic<int64_t> m_totalSamples{0};
};
