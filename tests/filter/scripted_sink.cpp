/*
 * Gives a test control over the buffers an upstream output pin works with. The sink creates the
 * allocator and the input pin, and the pin offers that allocator on connection, so upstream's
 * Commit and GetBuffer calls arrive here. Both consult the script kept in the sink under m_mutex:
 * Commit may wait or fail, and GetBuffer may wrap the real sample in one that fails a chosen call.
 * The sink's setters change that script, and one condition variable carries the hold and its
 * release between threads.
 */
#include "tests/filter/scripted_sink.h"

namespace {

// {4B0E2C71-96A3-4D58-8F1E-2A7C5D3B9E64}: identifies the test filter; never registered.
const CLSID CLSID_ScriptedSink = {0x4b0e2c71, 0x96a3, 0x4d58, {0x8f, 0x1e, 0x2a, 0x7c, 0x5d, 0x3b, 0x9e, 0x64}};

// A sample that forwards to a real one except for the one call it fails.
class CFailingSample final : public IMediaSample {
public:
    // Takes over the caller's reference to inner without adding one, and starts with one reference
    // of its own, which belongs to whoever receives the sample.
    CFailingSample(IMediaSample *inner, SampleCall failing, HRESULT code)
        : m_inner(inner), m_failing(failing), m_code(code)
    {
    }

    // IMediaSample2 is refused, so a caller cannot set properties through it past the calls that
    // are made to fail.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample)) {
            *out = static_cast<IMediaSample *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    // The last release also gives up the real sample, without which its allocator would run short
    // of buffers. The count is kept in a local because the object is gone after delete.
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = InterlockedDecrement(&m_ref);
        if (left == 0) {
            m_inner->Release();
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE **buffer) override
    {
        return fails(SampleCall::getPointer) ? m_code : m_inner->GetPointer(buffer);
    }
    LONG STDMETHODCALLTYPE GetSize() override { return m_inner->GetSize(); }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop) override
    {
        return m_inner->GetTime(start, stop);
    }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop) override
    {
        return fails(SampleCall::setTime) ? m_code : m_inner->SetTime(start, stop);
    }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return m_inner->IsSyncPoint(); }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL syncPoint) override
    {
        return fails(SampleCall::setSyncPoint) ? m_code : m_inner->SetSyncPoint(syncPoint);
    }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return m_inner->IsPreroll(); }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) override { return m_inner->SetPreroll(preroll); }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return m_inner->GetActualDataLength(); }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override
    {
        return fails(SampleCall::setActualDataLength) ? m_code : m_inner->SetActualDataLength(length);
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE **type) override { return m_inner->GetMediaType(type); }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE *type) override { return m_inner->SetMediaType(type); }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return m_inner->IsDiscontinuity(); }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) override
    {
        return m_inner->SetDiscontinuity(discontinuity);
    }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG *start, LONGLONG *stop) override
    {
        return m_inner->GetMediaTime(start, stop);
    }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG *start, LONGLONG *stop) override
    {
        return m_inner->SetMediaTime(start, stop);
    }

private:
    ~CFailingSample() = default;
    bool fails(SampleCall call) const { return m_failing == call; }

    IMediaSample *m_inner;
    SampleCall m_failing;
    HRESULT m_code;
    LONG volatile m_ref = 1;
};

}  // namespace

class CScriptedAllocator final : public CMemAllocator {
public:
    CScriptedAllocator(CScriptedSink *sink, HRESULT *result)
        : CMemAllocator("Scripted test allocator", nullptr, result), m_sink(sink)
    {
    }

    HRESULT STDMETHODCALLTYPE Commit() override
    {
        {
            std::unique_lock<std::mutex> lock(m_sink->m_mutex);
            if (m_sink->m_holdCommit) {
                m_sink->m_commitWaiting = true;
                m_sink->m_changed.notify_all();
                // The wait lets go of the mutex, so ReleaseCommit can get in, and it has no time
                // limit: a test that holds Commit must release it. The same condition variable
                // also wakes WaitForHeldCommit, hence notify_all and a predicate on each wait.
                m_sink->m_changed.wait(lock, [this] { return !m_sink->m_holdCommit; });
                m_sink->m_commitWaiting = false;
            }
            // Read after the wait, so a result set while Commit was held still counts. The block
            // ends before the base's Commit, which therefore runs without m_mutex.
            if (FAILED(m_sink->m_commitResult))
                return m_sink->m_commitResult;
        }
        return CMemAllocator::Commit();
    }

    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *stop,
                                        DWORD flags) override
    {
        // The base may block here until a buffer is free, so m_mutex is taken only afterwards.
        HRESULT hr = CMemAllocator::GetBuffer(sample, start, stop, flags);
        if (FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(m_sink->m_mutex);
        // The wrapper takes over the reference in *sample. Samples handed out earlier keep the
        // behaviour they had.
        if (m_sink->m_failingCall != SampleCall::none)
            *sample = new CFailingSample(*sample, m_sink->m_failingCall, m_sink->m_failure);
        return hr;
    }

private:
    CScriptedSink *m_sink;
};

class CScriptedInputPin final : public CBaseInputPin {
public:
    CScriptedInputPin(CScriptedSink *sink, CCritSec *lock, HRESULT *result)
        : CBaseInputPin("Scripted input pin", sink, lock, result, L"In"), m_sink(sink)
    {
    }

    HRESULT CheckMediaType(const CMediaType *type) override
    {
        return IsEqualGUID(*type->Type(), MEDIATYPE_Audio) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    STDMETHODIMP GetAllocator(IMemAllocator **allocator) override
    {
        if (allocator == nullptr)
            return E_POINTER;
        return GetInterface(static_cast<IMemAllocator *>(m_sink->m_allocator), reinterpret_cast<void **>(allocator));
    }

    STDMETHODIMP Receive(IMediaSample *sample) override
    {
        HRESULT hr = CBaseInputPin::Receive(sample);
        // Compared with S_OK rather than tested with FAILED: the base returns S_FALSE while
        // flushing, and such a sample must not count.
        if (hr != S_OK)
            return hr;
        std::lock_guard<std::mutex> lock(m_sink->m_mutex);
        ++m_sink->m_received;
        return S_OK;
    }

private:
    CScriptedSink *m_sink;
};

CScriptedSink *CScriptedSink::Create()
{
    auto *sink = new CScriptedSink();
    // Base class objects start with a count of 0; this is the reference the caller gets.
    sink->NonDelegatingAddRef();
    return sink;
}

CScriptedSink::CScriptedSink() : CBaseFilter("Scripted sink", nullptr, &m_lock, CLSID_ScriptedSink)
{
    HRESULT hr = S_OK;
    m_allocator = new CScriptedAllocator(this, &hr);
    m_allocator->NonDelegatingAddRef();
    m_pin = new CScriptedInputPin(this, &m_lock, &hr);
}

CScriptedSink::~CScriptedSink()
{
    // A pin's count is passed on to its filter, so the pin is deleted directly, while the
    // allocator has a count of its own and gets the sink's reference released.
    delete m_pin;
    m_allocator->NonDelegatingRelease();
}

IPin *CScriptedSink::InputPin() { return m_pin; }

void CScriptedSink::FailSampleCall(SampleCall call, HRESULT code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both change under one lock, so GetBuffer never pairs the new call with the old code.
    m_failingCall = call;
    m_failure = code;
}

void CScriptedSink::SetCommitResult(HRESULT code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commitResult = code;
}

void CScriptedSink::HoldCommit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdCommit = true;
}

void CScriptedSink::ReleaseCommit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdCommit = false;
    m_changed.notify_all();
}

bool CScriptedSink::WaitForHeldCommit(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns at once if a Commit already waits, and false on timeout. The flag falls only when
    // Commit's thread wakes, so just after ReleaseCommit it can still read true.
    return m_changed.wait_for(lock, timeout, [this] { return m_commitWaiting; });
}

size_t CScriptedSink::ReceivedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts from the sink's creation on; neither a stop nor a new connection resets it.
    return m_received;
}

int CScriptedSink::GetPinCount() { return 1; }

CBasePin *CScriptedSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }
