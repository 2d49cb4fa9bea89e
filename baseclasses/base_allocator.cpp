/*
 * Manages the buffers of an IMemAllocator: the agreed properties, the commit state and a linked
 * list of free samples, all guarded by one mutex. Properties are set first, Commit then allocates,
 * GetBuffer and ReleaseBuffer pass samples out and back, and Decommit ends it. Samples may still
 * be out at that point, so freeing can be put off until the last one returns. From Commit until
 * that moment the allocator holds a reference to itself.
 */
#include "baseclasses/base_allocator.h"

#include "baseclasses/media_sample.h"

CBaseAllocator::CBaseAllocator(const TCHAR *name, LPUNKNOWN outer, HRESULT *result)
    : CUnknown(name, outer, result)
{
}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT STDMETHODCALLTYPE CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IMemAllocator))
        return GetInterface(static_cast<IMemAllocator *>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBaseAllocator::GrantProperties(const ALLOCATOR_PROPERTIES &request,
                                        ALLOCATOR_PROPERTIES &granted)
{
    granted = request;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES *request,
                                                        ALLOCATOR_PROPERTIES *actual)
{
    if (!request || !actual)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    // Possible even when not committed: after a Decommit with samples out, the counts differ until
    // the last one is back.
    if (m_lAllocated != m_lFree)
        return VFW_E_BUFFERS_OUTSTANDING;
    ALLOCATOR_PROPERTIES granted;
    HRESULT hr = GrantProperties(*request, granted);
    if (FAILED(hr))
        return hr;
    // The granted values are stored, not the requested ones, and the caller receives the same set.
    m_lCount = granted.cBuffers;
    m_lSize = granted.cbBuffer;
    m_lAlignment = granted.cbAlign;
    m_lPrefix = granted.cbPrefix;
    *actual = granted;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES *actual)
{
    if (!actual)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    actual->cBuffers = m_lCount;
    actual->cbBuffer = m_lSize;
    actual->cbAlign = m_lAlignment;
    actual->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::Commit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bCommitted)
        return S_OK;
    if (m_bDecommitInProgress) {
        // Samples are still out from before: keep them, and the reference that goes with them.
        m_bDecommitInProgress = false;
        m_bCommitted = true;
        return S_OK;
    }
    HRESULT hr = Alloc();
    if (FAILED(hr)) {
        // Clears up what Alloc may have built before it failed. The self-reference has not been
        // taken yet, so there is none to give back.
        Free();
        return hr;
    }
    m_bCommitted = true;
    // Keeps the allocator alive while its samples exist, even if every client lets go. It is
    // balanced by one Release, in Decommit or in ReleaseBuffer, whichever frees the samples.
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::Decommit()
{
    bool releaseSelf = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bCommitted)
            return S_OK;
        m_bCommitted = false;
        if (m_lFree == m_lAllocated) {
            Free();
            releaseSelf = true;
        } else {
            // With 3 of 4 samples free, for example, the memory is still in use, so Free is left
            // to the ReleaseBuffer that brings back the fourth.
            m_bDecommitInProgress = true;
        }
        // Wakes all threads waiting in GetBuffer; each finds m_bCommitted false and returns
        // VFW_E_NOT_COMMITTED.
        m_sampleFreed.notify_all();
    }
    // Done only after the lock is gone, because this may be the last reference and destroy the
    // mutex with the object.
    if (releaseSelf)
        Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetBuffer(IMediaSample **sample, REFERENCE_TIME *,
                                                    REFERENCE_TIME *, DWORD flags)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The state is tested again after each wake: another thread may have taken the sample, or a
    // Decommit may have come in between.
    for (;;) {
        if (!m_bCommitted)
            return VFW_E_NOT_COMMITTED;
        if (CMediaSample *free = TakeFreeSample()) {
            free->AddRef();
            *sample = free;
            return S_OK;
        }
        if (flags & AM_GBF_NOWAIT)
            return VFW_E_TIMEOUT;
        // Gives up the mutex while it sleeps, without which ReleaseBuffer and Decommit could never
        // get in to wake it.
        m_sampleFreed.wait(lock);
    }
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::ReleaseBuffer(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    bool releaseSelf = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        AddFreeSample(static_cast<CMediaSample *>(sample));
        // The last sample after a Decommit completes the work put off there. If Commit came first,
        // it cleared the flag and the samples stay in use.
        if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
            Free();
            m_bDecommitInProgress = false;
            releaseSelf = true;
        } else {
            // One sample came back, so one waiting thread is enough.
            m_sampleFreed.notify_one();
        }
    }
    if (releaseSelf)
        Release();
    return S_OK;
}

HRESULT CBaseAllocator::Alloc()
{
    // Only checks the sizes: count, size and alignment must be positive, while a prefix of 0 is
    // allowed.
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0 || m_lPrefix < 0)
        return VFW_E_SIZENOTSET;
    return S_OK;
}

void CBaseAllocator::AddFreeSample(CMediaSample *sample)
{
    // Added at the head, so the sample returned last is handed out first. The count and the list
    // must change together under the caller's lock.
    sample->m_pNext = m_freeList;
    m_freeList = sample;
    ++m_lFree;
}

CMediaSample *CBaseAllocator::TakeFreeSample()
{
    CMediaSample *sample = m_freeList;
    if (sample) {
        m_freeList = sample->m_pNext;
        sample->m_pNext = nullptr;
        --m_lFree;
    }
    // Null when the list is empty, which GetBuffer takes as the sign to wait or time out.
    return sample;
}
