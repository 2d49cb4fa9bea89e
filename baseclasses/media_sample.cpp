/*
 * Presents one buffer of an allocator as a media sample with times, flags and an optional type.
 * Bits in m_dwFlags say which stored values count, so setters store a value and set its bit, and
 * getters test the bit first. When the last reference goes, the properties are reset and the
 * sample returns to its allocator instead of deleting itself. Only the reference count is changed
 * atomically; the other members have no lock here.
 */
#include "baseclasses/media_sample.h"

#include "baseclasses/base_allocator.h"
#include "baseclasses/media_type.h"
#include "baseclasses/unknown.h"

namespace {

// S_FALSE is a success code, so callers have to compare with S_OK to learn whether the flag is
// set.
HRESULT flagAnswer(DWORD flags, DWORD flag)
{
    return (flags & flag) ? S_OK : S_FALSE;
}

HRESULT assignFlag(DWORD *flags, DWORD flag, BOOL on)
{
    *flags = on ? (*flags | flag) : (*flags & ~flag);
    return S_OK;
}

} // namespace

CMediaSample::CMediaSample(CBaseAllocator *allocator, BYTE *buffer, LONG size)
    : m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(size), m_lActual(size)
{
}

// Frees the media type only; the buffer is not released here.
CMediaSample::~CMediaSample()
{
    DeleteMediaType(m_pMediaType);
}

HRESULT STDMETHODCALLTYPE CMediaSample::QueryInterface(REFIID iid, void **out)
{
    return QuerySingleInterface(static_cast<IMediaSample *>(this), IID_IMediaSample, iid, out);
}

ULONG STDMETHODCALLTYPE CMediaSample::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

ULONG STDMETHODCALLTYPE CMediaSample::Release()
{
    LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) {
        clearProperties();
        // The allocator may free this sample (and itself) before ReleaseBuffer returns.
        m_pAllocator->ReleaseBuffer(this);
    }
    // The local copy is returned because m_cRef may no longer exist at this point.
    return static_cast<ULONG>(count);
}

// Keeps one use of the buffer from passing its properties on to the next. The stored times stay in
// memory, but with their flags cleared the getters refuse them.
void CMediaSample::clearProperties()
{
    m_dwFlags = 0;
    m_lActual = m_cbBuffer;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetPointer(BYTE **buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}

LONG STDMETHODCALLTYPE CMediaSample::GetSize()
{
    return m_cbBuffer;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop)
{
    if (!start || !stop)
        return E_POINTER;
    if (!(m_dwFlags & kTimeValid))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_Start;
    // Without a stop time the sample is given the shortest length, one unit of 100 ns: a start of
    // 5000 gives a stop of 5001. The answer is still a success code.
    if (!(m_dwFlags & kStopValid)) {
        *stop = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *stop = m_End;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop)
{
    // A null start clears both times, whatever stop points to.
    if (!start) {
        m_dwFlags &= ~(kTimeValid | kStopValid);
        return S_OK;
    }
    m_Start = *start;
    m_dwFlags |= kTimeValid;
    if (stop) {
        m_End = *stop;
        m_dwFlags |= kStopValid;
    } else {
        // Drops the stop time of an earlier call, which would otherwise be paired with the new
        // start.
        m_dwFlags &= ~kStopValid;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsSyncPoint()
{
    return flagAnswer(m_dwFlags, kSyncPoint);
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetSyncPoint(BOOL syncPoint)
{
    return assignFlag(&m_dwFlags, kSyncPoint, syncPoint);
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsPreroll()
{
    return flagAnswer(m_dwFlags, kPreroll);
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetPreroll(BOOL preroll)
{
    return assignFlag(&m_dwFlags, kPreroll, preroll);
}

LONG STDMETHODCALLTYPE CMediaSample::GetActualDataLength()
{
    return m_lActual;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetActualDataLength(LONG length)
{
    // The full buffer size is allowed: with 4096 bytes, 4096 is accepted and 4097 refused. A
    // refused length leaves the old one in force.
    if (length < 0 || length > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaType(AM_MEDIA_TYPE **type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    // S_FALSE with a null *type means no type change. Otherwise the caller gets a copy of its own,
    // to be freed with DeleteMediaType.
    if (!(m_dwFlags & kTypeChanged) || !m_pMediaType)
        return S_FALSE;
    *type = CreateMediaType(m_pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaType(AM_MEDIA_TYPE *type)
{
    // The old type goes first, so a failed copy leaves the sample with no type and the flag clear,
    // not with the old type.
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    m_dwFlags &= ~kTypeChanged;
    if (!type)
        return S_OK;
    m_pMediaType = CreateMediaType(type);
    if (!m_pMediaType)
        return E_OUTOFMEMORY;
    m_dwFlags |= kTypeChanged;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsDiscontinuity()
{
    return flagAnswer(m_dwFlags, kDiscontinuity);
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetDiscontinuity(BOOL discontinuity)
{
    return assignFlag(&m_dwFlags, kDiscontinuity, discontinuity);
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaTime(LONGLONG *start, LONGLONG *stop)
{
    if (!start || !stop)
        return E_POINTER;
    if (!(m_dwFlags & kMediaTimeValid))
        return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_MediaStart;
    *stop = m_MediaEnd;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaTime(LONGLONG *start, LONGLONG *stop)
{
    if (!start) {
        m_dwFlags &= ~kMediaTimeValid;
        return S_OK;
    }
    // Unlike SetTime, a start needs a stop here. The test comes before anything is stored, so a
    // refused call leaves the earlier times as they were.
    if (!stop)
        return E_POINTER;
    m_MediaStart = *start;
    m_MediaEnd = *stop;
    m_dwFlags |= kMediaTimeValid;
    return S_OK;
}
