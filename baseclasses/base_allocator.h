#pragma once
// CBaseAllocator: IMemAllocator over a fixed set of CMediaSample buffers.
//
// SetProperties records the buffer count and size (while decommitted and with every sample back);
// Commit creates the samples (Alloc) and lets GetBuffer hand them out; GetBuffer waits for a free
// sample. Decommit stops the handing out at once: every waiting GetBuffer returns
// VFW_E_NOT_COMMITTED, and the samples are freed (Free) as soon as the last one outstanding
// comes back. While committed, and until that last sample returns, the allocator holds a
// reference on itself, so a sample released late on a streaming thread still finds it.
//
// Samples are released on streaming threads; the free list and the state are guarded by a
// mutex of the allocator's own, never by a filter lock.

#include <condition_variable>
#include <mutex>

#include "platform/platform.h"
#include "baseclasses/unknown.h"

class CMediaSample;

class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    CBaseAllocator(const TCHAR *name, LPUNKNOWN outer, HRESULT *result);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    // VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING while samples are out;
    // otherwise the granted properties (GrantProperties) are recorded and written to `actual`.
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES *request,
                                            ALLOCATOR_PROPERTIES *actual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES *actual) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    // `start` and `stop` are not used. AM_GBF_NOWAIT gives VFW_E_TIMEOUT instead of waiting.
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample **sample, REFERENCE_TIME *start,
                                        REFERENCE_TIME *stop, DWORD flags) override;
    // Takes back a sample of this allocator (its last reference went).
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample *sample) override;

protected:
    // What the allocator grants for `request`; the base grants it unchanged.
    virtual HRESULT GrantProperties(const ALLOCATOR_PROPERTIES &request,
                                    ALLOCATOR_PROPERTIES &granted);
    // Creates m_lCount samples of m_lSize bytes and adds each with AddFreeSample. Called under
    // the allocator mutex at Commit; the base only checks that the properties were set.
    virtual HRESULT Alloc();
    // Destroys every sample (all are back) and their memory. Called under the allocator mutex.
    virtual void Free() = 0;

    void AddFreeSample(CMediaSample *sample);
    CMediaSample *TakeFreeSample();

    LONG m_lCount = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    // Samples in existence and samples in the free list.
    LONG m_lAllocated = 0;
    LONG m_lFree = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_sampleFreed;
    CMediaSample *m_freeList = nullptr;
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;
};
