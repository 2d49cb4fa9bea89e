/*
 * Builds a recording sink in which the filter object is a thin front: a test's settings and
 * queries go to fields of its single pin, under the pin's own mutex. While pins connect, the pin
 * consults those fields for media types, the allocator and its requirements, so such settings
 * belong before the connection, as nothing here renegotiates one. While streaming, Receive records
 * the sample first and then runs the hook, the stall, the holding and the gate in that order. Test
 * threads wait on one condition variable that Receive, flushing, stopping and the release of the
 * gate signal.
 */
#include "tests/support/sink_filter.h"

#include <thread>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// {5C1D6E0A-7B43-4F2E-9A61-3D8E2B7C4F10}: identifies the test sink; never registered.
const CLSID CLSID_TestSinkFilter = {
    0x5c1d6e0a, 0x7b43, 0x4f2e, {0x9a, 0x61, 0x3d, 0x8e, 0x2b, 0x7c, 0x4f, 0x10}};

// Caps the buffer size by lowering the request before the base allocator sees it, so the base
// still does its own checks and reports the smaller size as granted. The output pin has to read
// the granted properties to notice.
class CCappedAllocator : public CMemAllocator {
public:
    CCappedAllocator(LONG maxBytes, HRESULT *result)
        : CMemAllocator("Capped test allocator", nullptr, result), m_maxBytes(maxBytes)
    {
    }

protected:
    HRESULT GrantProperties(const ALLOCATOR_PROPERTIES &request,
                            ALLOCATOR_PROPERTIES &granted) override
    {
        ALLOCATOR_PROPERTIES capped = request;
        // With a cap of 1000, a request for 4096 bytes becomes 1000, while one for 512 passes
        // unchanged. Buffer count, alignment and prefix are left as asked.
        capped.cbBuffer = std::min(capped.cbBuffer, m_maxBytes);
        return CMemAllocator::GrantProperties(capped, granted);
    }

private:
    const LONG m_maxBytes;
};

// Copies everything out of the sample, because its buffer may be refilled once Receive has
// returned and the references are gone.
ReceivedSample describe(IMediaSample *sample)
{
    ReceivedSample record;
    record.arrival = systemCounterTime();
    record.timeResult = sample->GetTime(&record.start, &record.stop);
    record.mediaTimeResult = sample->GetMediaTime(&record.mediaStart, &record.mediaStop);
    record.syncPoint = sample->IsSyncPoint() == S_OK;
    record.discontinuity = sample->IsDiscontinuity() == S_OK;
    record.preroll = sample->IsPreroll() == S_OK;
    record.actualLength = sample->GetActualDataLength();
    record.size = sample->GetSize();
    BYTE *data = nullptr;
    // A sample may report more data than its buffer holds: with an actual length of 600 and a size
    // of 512, only 512 bytes are read. The reported length is still recorded as 600, and a length
    // of zero or less leaves `bytes` empty.
    LONG length = std::min(record.actualLength, record.size);
    if (length > 0 && SUCCEEDED(sample->GetPointer(&data)) && data)
        record.bytes.assign(data, data + length);
    return record;
}

} // namespace

// Carries out the sink's behaviour and holds all of its state. CSinkFilter reaches into the fields
// directly, so each access there must take m_mutex as the methods here do.
class CSinkInputPin : public CBaseInputPin {
public:
    CSinkInputPin(CSinkFilter *filter, CCritSec *lock, HRESULT *result)
        : CBaseInputPin("Sink input pin", filter, lock, result, L"In")
    {
    }

    ~CSinkInputPin() override
    {
        // Gives back the one reference GetAllocator kept for the pin; connected pins hold their
        // own.
        if (m_cappedAllocator)
            m_cappedAllocator->Release();
    }

    HRESULT CheckMediaType(const CMediaType *type) override
    {
        // The predicate runs with m_mutex held, and that mutex is not recursive, so a predicate
        // must not call the sink's methods that lock it.
        std::lock_guard<std::mutex> lock(m_mutex);
        bool accepted = m_accept ? m_accept(*type)
                                 : (IsEqualGUID(type->majortype, MEDIATYPE_Audio) &&
                                    IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM));
        return accepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT GetMediaType(int position, CMediaType *type) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (position < 0)
            return E_INVALIDARG;
        // With nothing offered, position 0 already ends the enumeration, and the connection relies
        // on the output pin's types.
        if (static_cast<size_t>(position) >= m_offered.size())
            return VFW_S_NO_MORE_ITEMS;
        return type->Set(m_offered[position]);
    }

    // Refusal outranks the cap, and the cap outranks the base class's default allocator.
    STDMETHODIMP GetAllocator(IMemAllocator **allocator) override
    {
        if (!allocator)
            return E_POINTER;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_noAllocator) {
            *allocator = nullptr;
            return VFW_E_NO_ALLOCATOR;
        }
        if (m_maxBufferBytes > 0) {
            // The cap is read only when this allocator is first made; later calls hand out the
            // same object with the same limit.
            if (!m_cappedAllocator) {
                HRESULT hr = S_OK;
                auto *capped = new CCappedAllocator(m_maxBufferBytes, &hr);
                // Base class objects start with a count of zero, so this query takes the first
                // reference, which the pin keeps until its destructor.
                capped->NonDelegatingQueryInterface(IID_IMemAllocator,
                                                    reinterpret_cast<void **>(&m_cappedAllocator));
            }
            return GetInterface(m_cappedAllocator, reinterpret_cast<void **>(allocator));
        }
        // The base method takes the filter lock, so m_mutex is let go first to keep the two from
        // being held together.
        lock.unlock();
        return CBaseInputPin::GetAllocator(allocator);
    }

    STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override
    {
        HRESULT hr = CBaseInputPin::NotifyAllocator(allocator, readOnly);
        // An allocator the base refused is not recorded. The pointer adds no reference, which is
        // why BreakConnect clears it.
        if (SUCCEEDED(hr)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notified = allocator;
        }
        return hr;
    }

    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *properties) override
    {
        if (!properties)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        // By DirectShow convention this answer means the pin has no requirements, not that the
        // connection fails.
        if (!m_hasRequirements)
            return E_NOTIMPL;
        *properties = m_requirements;
        return S_OK;
    }

    STDMETHODIMP Receive(IMediaSample *sample) override
    {
        HRESULT hr = CBaseInputPin::Receive(sample);
        // The base answers S_FALSE during a flush, which is a success code, so the test is against
        // S_OK; such samples are neither recorded nor counted.
        if (hr != S_OK)
            return hr;
        // Done before locking, so that copying the bytes does not keep test threads waiting for
        // the mutex.
        ReceivedSample record = describe(sample);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_samples.push_back(std::move(record));
        m_changed.notify_all();
        if (m_onReceive) {
            // The hook is copied because OnReceive may replace m_onReceive as soon as the mutex is
            // free. Unlocking lets the hook call the sink's own methods.
            const std::function<void(size_t)> hook = m_onReceive;
            const size_t received = m_samples.size();
            lock.unlock();
            hook(received);
            lock.lock();
        }
        // With m_stallEvery at 3, samples 3, 6 and 9 stall. The check for zero comes first because
        // it also guards the remainder.
        if (m_stallEvery > 0 && m_samples.size() % m_stallEvery == 0) {
            const std::chrono::milliseconds stall = m_stall;
            lock.unlock();
            std::this_thread::sleep_for(stall);
            lock.lock();
        }
        // The new sample gets its reference before the oldest loses one. With m_holdCount at 2,
        // the third sample makes three held, and the first is released.
        if (m_holdCount > 0) {
            sample->AddRef();
            m_held.push_back(sample);
            if (m_held.size() > m_holdCount) {
                m_held.front()->Release();
                m_held.erase(m_held.begin());
            }
        }
        if (m_blocking) {
            // Announced before waiting, so WaitForBlockedReceive sees the call. The sample is
            // already recorded by now, so a blocked delivery counts in SampleCount.
            ++m_blockedReceives;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_blocking || m_flushing || !m_active; });
            --m_blockedReceives;
            // Flushing is tested before the inactive state; Inactive clears m_flushing, so a
            // stopped pin reports the wrong state instead of S_FALSE.
            if (m_flushing)
                return S_FALSE;
            if (!m_active)
                return VFW_E_WRONG_STATE;
        }
        // Read after the gate, so a result set while the call was blocked applies to it.
        return m_receiveResult;
    }

    STDMETHODIMP EndOfStream() override
    {
        // Only counted: no completion event goes to the graph, so a test should not wait for one
        // from this sink.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_endOfStreams;
        return S_OK;
    }

    STDMETHODIMP BeginFlush() override
    {
        // The base marks the pin as flushing first, so new samples are refused before the blocked
        // call is let go.
        HRESULT hr = CBaseInputPin::BeginFlush();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_beginFlushes;
        m_flushing = true;
        m_changed.notify_all();
        return hr;
    }

    STDMETHODIMP EndFlush() override
    {
        HRESULT hr = CBaseInputPin::EndFlush();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_endFlushes;
        m_flushing = false;
        return hr;
    }

    HRESULT Active() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_active = true;
        return CBaseInputPin::Active();
    }

    HRESULT Inactive() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_active = false;
            m_flushing = false;
            m_changed.notify_all();
        }
        // Held samples go back before the base decommits the allocator, which cannot free its
        // buffers while samples are outstanding.
        releaseHeldSamples();
        return CBaseInputPin::Inactive();
    }

    void releaseHeldSamples()
    {
        std::vector<IMediaSample *> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The list is emptied under the mutex but released outside it, since a release calls
            // into the allocator, which has locks of its own.
            held.swap(m_held);
        }
        for (IMediaSample *sample : held)
            sample->Release();
    }

    HRESULT BreakConnect() override
    {
        releaseHeldSamples();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notified = nullptr;
        }
        return CBaseInputPin::BreakConnect();
    }

    // Guards everything below; never held while calling into the base pin's locking methods.
    mutable std::mutex m_mutex;
    // Shared by waits for different conditions, hence notify_all throughout: waking a single
    // thread could pick one whose condition is still false.
    std::condition_variable m_changed;
    std::function<bool(const CMediaType &)> m_accept;
    std::vector<CMediaType> m_offered;
    bool m_noAllocator = false;
    LONG m_maxBufferBytes = 0;
    IMemAllocator *m_cappedAllocator = nullptr;
    bool m_hasRequirements = false;
    ALLOCATOR_PROPERTIES m_requirements = {};
    IMemAllocator *m_notified = nullptr;
    HRESULT m_receiveResult = S_OK;
    std::function<void(size_t)> m_onReceive;
    bool m_blocking = false;
    size_t m_stallEvery = 0;
    std::chrono::milliseconds m_stall{0};
    int m_blockedReceives = 0;
    bool m_flushing = false;
    bool m_active = false;
    std::vector<ReceivedSample> m_samples;
    size_t m_holdCount = 0;
    std::vector<IMediaSample *> m_held;  // the last m_holdCount samples, one reference each
    int m_endOfStreams = 0;
    int m_beginFlushes = 0;
    int m_endFlushes = 0;
};

CSinkFilter *CSinkFilter::Create()
{
    auto *sink = new CSinkFilter();
    // The object starts with a count of zero; this makes the caller's reference the first, and
    // releasing the last one deletes the filter.
    sink->NonDelegatingAddRef();
    return sink;
}

CSinkFilter::CSinkFilter() : CBaseFilter("Sink filter", nullptr, &m_lock, CLSID_TestSinkFilter)
{
    HRESULT hr = S_OK;
    m_pin = new CSinkInputPin(this, &m_lock, &hr);
}

CSinkFilter::~CSinkFilter()
{
    // A pin's reference calls are passed on to its filter, so the pin lives exactly as long as the
    // filter and is deleted here, not released.
    delete m_pin;
}

IPin *CSinkFilter::InputPin()
{
    return m_pin;
}

CBaseInputPin *CSinkFilter::Pin()
{
    return m_pin;
}

int CSinkFilter::GetPinCount()
{
    return 1;
}

CBasePin *CSinkFilter::GetPin(int n)
{
    return n == 0 ? m_pin : nullptr;
}

void CSinkFilter::AcceptOnly(std::function<bool(const CMediaType &)> accept)
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    m_pin->m_accept = std::move(accept);
}

void CSinkFilter::OfferTypes(std::vector<CMediaType> types)
{
    {
        std::lock_guard<std::mutex> lock(m_pin->m_mutex);
        m_pin->m_offered = std::move(types);
    }
    // Makes type enumerators already handed out report that they are out of date. It runs after
    // the mutex is free.
    m_pin->IncrementTypeVersion();
}

void CSinkFilter::OfferNoAllocator()
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    m_pin->m_noAllocator = true;
}

void CSinkFilter::LimitAllocatorBufferSize(LONG maxBytes)
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    m_pin->m_maxBufferBytes = maxBytes;
}

void CSinkFilter::RequireAllocatorProperties(const ALLOCATOR_PROPERTIES &requirements)
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    m_pin->m_hasRequirements = true;
    m_pin->m_requirements = requirements;
}

IMemAllocator *CSinkFilter::NotifiedAllocator() const
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_notified;
}

void CSinkFilter::OnReceive(std::function<void(size_t received)> hook)
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    m_pin->m_onReceive = std::move(hook);
}

void CSinkFilter::SetReceiveResult(HRESULT result)
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    m_pin->m_receiveResult = result;
}

void CSinkFilter::StallEvery(size_t every, std::chrono::milliseconds stall)
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    m_pin->m_stallEvery = every;
    m_pin->m_stall = stall;
}

void CSinkFilter::HoldSamples(size_t count)
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    m_pin->m_holdCount = count;
}

void CSinkFilter::BlockReceive()
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    m_pin->m_blocking = true;
}

void CSinkFilter::ReleaseReceive()
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    m_pin->m_blocking = false;
    m_pin->m_changed.notify_all();
}

bool CSinkFilter::WaitForBlockedReceive(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_pin->m_mutex);
    // Returns at once if a call is already waiting, and false if the timeout passes first.
    return m_pin->m_changed.wait_for(lock, timeout, [this] { return m_pin->m_blockedReceives > 0; });
}

bool CSinkFilter::WaitForSamples(size_t count, std::chrono::milliseconds timeout)
{
    // Counts every sample since the sink was made, as nothing clears the list: after five
    // arrivals, waiting for three returns at once. To wait for new ones, add to SampleCount.
    std::unique_lock<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_changed.wait_for(lock, timeout,
                                     [this, count] { return m_pin->m_samples.size() >= count; });
}

std::vector<ReceivedSample> CSinkFilter::Samples() const
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    // Returns a copy, so the test can examine it while Receive goes on appending.
    return m_pin->m_samples;
}

size_t CSinkFilter::SampleCount() const
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_samples.size();
}

int CSinkFilter::EndOfStreamCount() const
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_endOfStreams;
}

int CSinkFilter::BeginFlushCount() const
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_beginFlushes;
}

int CSinkFilter::EndFlushCount() const
{
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_endFlushes;
}
