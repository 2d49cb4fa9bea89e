/*
 * Tests that a stream's sample times are continuous. The input pin passes each sample that the
 * base class accepts to Check on the delivering thread, which compares it with the previous stop
 * time and updates the counters. Leaving the stopped state through Pause resets the per-run state,
 * while the totals and breaks add up over all runs. Two locks divide the work: m_lock covers
 * filter state changes, m_mutex the checking state.
 */
#include "tests/reliability/checking_sink.h"

#include <sstream>
#include <thread>

namespace {

// {3B0F5E21-6C4D-4E8A-9F17-2A6D5C8B9E04}: identifies the checking sink; never registered.
const CLSID CLSID_CheckingSink = {0x3b0f5e21, 0x6c4d, 0x4e8a, {0x9f, 0x17, 0x2a, 0x6d, 0x5c, 0x8b, 0x9e, 0x04}};

}  // namespace

class CCheckingInputPin : public CBaseInputPin {
public:
    CCheckingInputPin(CCheckingSink *filter, CCritSec *lock, HRESULT *result)
        : CBaseInputPin("Checking input pin", filter, lock, result, L"In"), m_sink(filter)
    {
    }

    HRESULT CheckMediaType(const CMediaType *type) override
    {
        return IsEqualGUID(type->majortype, MEDIATYPE_Audio) && IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }

    STDMETHODIMP Receive(IMediaSample *sample) override
    {
        HRESULT hr = CBaseInputPin::Receive(sample);
        // S_FALSE, which the base returns while flushing, is not a failure code but must also end
        // here, so that a refused sample is never counted.
        if (hr != S_OK)
            return hr;
        m_sink->Check(sample);
        return S_OK;
    }

private:
    CCheckingSink *m_sink;
};

CCheckingSink *CCheckingSink::Create()
{
    // A new base-class object starts with a count of zero, hence the explicit reference.
    CCheckingSink *sink = new CCheckingSink();
    sink->NonDelegatingAddRef();
    return sink;
}

CCheckingSink::CCheckingSink() : CBaseFilter("Checking sink", nullptr, &m_lock, CLSID_CheckingSink)
{
    HRESULT hr = S_OK;
    m_pin = new CCheckingInputPin(this, &m_lock, &hr);
}

CCheckingSink::~CCheckingSink() { delete m_pin; }

IPin *CCheckingSink::InputPin() { return m_pin; }

int CCheckingSink::GetPinCount() { return 1; }

CBasePin *CCheckingSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

void CCheckingSink::BlockSometimes(int blockEvery, std::chrono::microseconds blockFor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blockEvery = blockEvery;
    m_blockFor = blockFor;
}

STDMETHODIMP CCheckingSink::Stop()
{
    CAutoLock lock(&m_lock);
    return CBaseFilter::Stop();
}

STDMETHODIMP CCheckingSink::Pause()
{
    CAutoLock lock(&m_lock);
    // Pausing from running continues the same run. The reset precedes the base call, which
    // activates the pin and lets samples in.
    if (m_State == State_Stopped)
        StartRun();
    return CBaseFilter::Pause();
}

void CCheckingSink::StartRun()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runStarted = false;
    m_lastStop = 0;
    m_runSamples = 0;
}

void CCheckingSink::Check(IMediaSample *sample)
{
    REFERENCE_TIME start = -1;
    REFERENCE_TIME stop = -1;
    HRESULT timed = sample->GetTime(&start, &stop);
    std::chrono::microseconds block{0};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        REFERENCE_TIME expectedStart = m_runStarted ? m_lastStop : 0;
        if (timed != S_OK || start != expectedStart || stop <= start) {
            if (m_breaks++ == 0) {
                std::ostringstream text;
                text << "sample " << m_runSamples.load() << " of a run: [" << start << ", " << stop << "] after "
                     << expectedStart << " (GetTime 0x" << std::hex << timed << ")";
                m_firstBreak = text.str();
            }
        }
        if (!m_runStarted)
            ++m_runsWithSamples;
        m_runStarted = true;
        // Taken over even after a break, so one gap counts once: after [0, 10], [12, 20], [20, 30]
        // only the second sample breaks.
        m_lastStop = stop;
        ++m_runSamples;
        ++m_totalSamples;
        // Counts across runs; zero or less disables blocking and avoids a division by zero.
        if (m_blockEvery > 0 && m_totalSamples.load() % m_blockEvery == 0)
            block = m_blockFor;
    }
    // Sleeps after m_mutex is released, so the getters and StartRun need not wait.
    if (block.count() > 0)
        std::this_thread::sleep_for(block);
}

int64_t CCheckingSink::RunsWithSamples() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runsWithSamples;
}

int64_t CCheckingSink::Breaks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_breaks;
}

std::string CCheckingSink::FirstBreak() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firstBreak;
}
