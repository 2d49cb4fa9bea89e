/*
 * Connects an output pin to its receiver, agrees with it on an allocator and passes samples and
 * stream notifications downstream. CheckConnect stores the receiver's IMemInputPin, which
 * CompleteConnect needs to settle the allocator; BreakConnect gives both back. Samples then come
 * from the allocator through GetDeliveryBuffer and leave through m_pInputPin, while end of stream,
 * flushes and new segments go to the connected IPin.
 */
#include "baseclasses/output_pin.h"

#include <new>

#include "baseclasses/mem_allocator.h"

CBaseOutputPin::CBaseOutputPin(const TCHAR *objectName, CBaseFilter *filter, CCritSec *lock,
                               HRESULT *result, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_OUTPUT)
{
}

CBaseOutputPin::~CBaseOutputPin()
{
    // What a disconnection would have released; a derived class's override is gone by now, so
    // only this class's own part is called.
    CBaseOutputPin::BreakConnect();
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndOfStream()
{
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::BeginFlush()
{
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndFlush()
{
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::Active()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::CheckConnect(IPin *pin)
{
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    // A successful query hands over a reference, which m_pInputPin holds until BreakConnect
    // releases it.
    if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&m_pInputPin)))) {
        m_pInputPin = nullptr;
        return VFW_E_NO_TRANSPORT;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect()
{
    if (m_pAllocator) {
        // Others may hold references to the allocator, so our Release need not end it;
        // decommitting first stops it from handing out samples. Nulling both pointers makes a
        // second call harmless, such as the one from the destructor.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin *)
{
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin *pin, IMemAllocator **allocator)
{
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES request = {};
    // The result is ignored: a receiver that states no requirements leaves the zeroed request as
    // it is. An alignment of 0 then becomes 1, since CMemAllocator refuses anything that is not a
    // positive power of two.
    pin->GetAllocatorRequirements(&request);
    if (request.cbAlign == 0)
        request.cbAlign = 1;

    // Sizes a candidate allocator and offers it to the receiving pin.
    auto agree = [&](IMemAllocator *candidate) {
        // Both candidates work on the same `request`, so what DecideBufferSize changes in it for
        // the first is still there for the second. FALSE tells the receiver that the samples are
        // not read-only.
        HRESULT hr = DecideBufferSize(candidate, &request);
        return SUCCEEDED(hr) ? pin->NotifyAllocator(candidate, FALSE) : hr;
    };
    auto drop = [allocator] {
        if (*allocator) {
            (*allocator)->Release();
            *allocator = nullptr;
        }
    };

    // The receiving pin's allocator first, then one of ours.
    HRESULT hr = pin->GetAllocator(allocator);
    // On success the reference stays in *allocator for the caller. A failure here is not reported;
    // only the attempt with our own allocator decides the result.
    if (SUCCEEDED(hr) && *allocator && SUCCEEDED(agree(*allocator)))
        return S_OK;
    drop();

    hr = InitAllocator(allocator);
    // The inner assignment keeps the error from sizing or notification, so the caller gets that
    // instead of the earlier success.
    if (SUCCEEDED(hr) && SUCCEEDED(hr = agree(*allocator)))
        return S_OK;
    drop();
    return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample **sample, REFERENCE_TIME *start,
                                          REFERENCE_TIME *stop, DWORD flags)
{
    if (!m_pAllocator) {
        if (sample)
            *sample = nullptr;
        return E_NOINTERFACE;
    }
    return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample *sample)
{
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator **allocator)
{
    *allocator = nullptr;
    HRESULT hr = S_OK;
    auto *ours = new (std::nothrow) CMemAllocator("Output pin allocator", nullptr, &hr);
    if (!ours)
        return E_OUTOFMEMORY;
    // The constructor can report failure although the object exists. Nobody has been given a
    // reference yet, so it is deleted directly.
    if (FAILED(hr)) {
        delete ours;
        return hr;
    }
    return ours->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void **>(allocator));
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(start, stop, rate);
}
