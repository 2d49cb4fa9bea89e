#pragma once
// CMediaSample: IMediaSample over one buffer of an allocator. The allocator hands the sample out
// with one reference; when the last reference goes (on whichever thread releases it) the
// sample's properties are cleared and it returns to the allocator's free list.

#include "platform/platform.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample {
public:
    CMediaSample(CBaseAllocator *allocator, BYTE *buffer, LONG size);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample &) = delete;
    CMediaSample &operator=(const CMediaSample &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE **buffer) override;
    LONG STDMETHODCALLTYPE GetSize() override;
    // VFW_E_SAMPLE_TIME_NOT_SET without a start time; VFW_S_NO_STOP_TIME (stop = start + 1)
    // with a start time only.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop) override;
    // A null start clears both times; a null stop sets the start time only.
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL syncPoint) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override;
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) override;
    LONG STDMETHODCALLTYPE GetActualDataLength() override;
    // VFW_E_BUFFER_OVERFLOW beyond the buffer's size (or below 0).
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
    // S_FALSE and null when the sample carries no type.
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE **type) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) override;
    // VFW_E_MEDIA_TIME_NOT_SET without media times.
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG *start, LONGLONG *stop) override;
    // A null start clears the media times; otherwise both are needed.
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG *start, LONGLONG *stop) override;

private:
    friend class CBaseAllocator;

    enum : DWORD {
        kSyncPoint = 0x1,
        kPreroll = 0x2,
        kDiscontinuity = 0x4,
        kTypeChanged = 0x8,
        kTimeValid = 0x10,
        kStopValid = 0x20,
        kMediaTimeValid = 0x40,
    };

    // Clears the properties a user set, before the sample goes back to the free list.
    void clearProperties();

    CBaseAllocator *const m_pAllocator;
    BYTE *const m_pBuffer;
    const LONG m_cbBuffer;
    LONG m_lActual;
    DWORD m_dwFlags = 0;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    AM_MEDIA_TYPE *m_pMediaType = nullptr;
    LONG volatile m_cRef = 0;
    CMediaSample *m_pNext = nullptr; // free-list link, owned by the allocator
};
