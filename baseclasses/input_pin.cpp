/*
 * Manages the allocator and the streaming state of an input pin. The allocator is either created
 * on demand by GetAllocator or set by NotifyAllocator, and BreakConnect gives it up. Receive takes
 * its verdict from CheckStreaming, which reads the flags that the flush methods, Active, Inactive
 * and Receive itself set. Receive takes no lock of its own, while the flush and allocator methods
 * hold m_pLock.
 */
#include "baseclasses/input_pin.h"

#include <new>

#include "baseclasses/mem_allocator.h"

CBaseInputPin::CBaseInputPin(const TCHAR *objectName, CBaseFilter *filter, CCritSec *lock,
                             HRESULT *result, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_INPUT)
{
}

CBaseInputPin::~CBaseInputPin()
{
    // What a disconnection would have released; a derived class's override is gone by now, so
    // only this class's own part is called.
    CBaseInputPin::BreakConnect();
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IMemInputPin))
        return GetInterface(static_cast<IMemInputPin *>(this), out);
    return CBasePin::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocator(IMemAllocator **allocator)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        auto *ours = new (std::nothrow) CMemAllocator("Input pin allocator", nullptr, &hr);
        if (!ours) {
            *allocator = nullptr;
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            // Nobody holds a reference yet, so the object is deleted directly instead of released.
            delete ours;
            *allocator = nullptr;
            return hr;
        }
        // The query stores the pointer together with the pin's own reference, which
        // NotifyAllocator or BreakConnect later releases.
        ours->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void **>(&m_pAllocator));
    }
    return GetInterface(m_pAllocator, reinterpret_cast<void **>(allocator));
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NotifyAllocator(IMemAllocator *allocator, BOOL readOnly)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // Referenced before the old one is released, because both may be the same object and the
    // release could otherwise destroy it.
    allocator->AddRef();
    if (m_pAllocator)
        m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = readOnly;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::Receive(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    // S_FALSE during a flush is a success code and goes back to the caller as it is, so derived
    // pins must compare with S_OK before using the sample.
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;

    AM_MEDIA_TYPE *changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        CMediaType type(*changed, &hr);
        DeleteMediaType(changed);
        if (FAILED(hr) || CheckMediaType(&type) != S_OK) {
            // Later samples now get VFW_E_RUNTIME_ERROR until EndFlush or Inactive clears the
            // flag.
            m_bRunTimeError = TRUE;
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveMultiple(IMediaSample **samples, LONG count,
                                                         LONG *processed)
{
    if (!samples || !processed)
        return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    // Only accepted samples are counted: if the second of 3 is refused, *processed is 1 and hr is
    // that sample's answer. A count of zero or less gives S_OK.
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK)
            break;
        ++*processed;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveCanBlock()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::BeginFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = FALSE;
    m_bRunTimeError = FALSE;
    return S_OK;
}

// Clearing the pointer lets this run again, as it does from the destructor, without a second
// release.
HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Active()
{
    m_bInactive = false;
    return CBasePin::Active();
}

HRESULT CBaseInputPin::Inactive()
{
    // First, so that no Receive from here on passes CheckStreaming: the filter's state says
    // stopped only once every pin is inactive.
    m_bInactive = true;
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    // The flags are already reset when a pin without an allocator returns this error.
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

// The order decides which answer wins: a stopped pin that is also flushing gives
// VFW_E_WRONG_STATE, and a flush hides an earlier runtime error.
HRESULT CBaseInputPin::CheckStreaming()
{
    if (m_bInactive || IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}
