// The allocator the pin asks for. By default one buffer of one second of audio; a host may
// suggest, before connecting, the count, size, alignment and prefix of the buffers, each field
// -1 (or any value below 1, 0 for the prefix) for the default. Whatever is asked, a buffer
// holds at least one driver buffer's frames, which is what one media sample carries, and a
// suggested size is rounded up to whole frames. When only the size is suggested, the count
// keeps one second of audio in the allocator, and never fewer buffers than hosts that queue
// samples hold at once (up to ten) with one being filled and one on its way: a sample carries
// one driver buffer whatever its size, so it is the count that lets such a host keep up.
#include "ASIOSource/filter/audio_output_pin.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t kFewestSuggestedBuffers = 12;

}  // namespace

STDMETHODIMP CAudioOutputPin::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES *properties)
{
    if (properties == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    m_suggested = *properties;
    return S_OK;
}

STDMETHODIMP CAudioOutputPin::GetAllocatorProperties(ALLOCATOR_PROPERTIES *properties)
{
    if (properties == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!IsConnected() || m_pAllocator == nullptr)
        return VFW_E_NOT_CONNECTED;
    *properties = m_granted;
    return S_OK;
}

HRESULT CAudioOutputPin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request)
{
    if (allocator == nullptr || request == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);

    // One second of audio in the record's format, and one driver buffer; sizes that no
    // buffer size can hold cannot be granted.
    const uint64_t frameBytes = uint64_t{m_format.Format.wBitsPerSample / 8u} * m_format.Format.nChannels;
    const uint64_t oneSecond = frameBytes * m_format.Format.nSamplesPerSec;
    const uint64_t oneDriverBuffer = frameBytes * static_cast<uint64_t>(m_bufferFrames);
    uint64_t bufferBytes = oneSecond;
    if (m_suggested.cbBuffer > 0) {
        bufferBytes = static_cast<uint64_t>(m_suggested.cbBuffer);
        if (frameBytes > 0)
            bufferBytes = (bufferBytes + frameBytes - 1) / frameBytes * frameBytes;
    }
    if (bufferBytes < oneDriverBuffer)
        bufferBytes = oneDriverBuffer;
    if (bufferBytes > 0x7FFFFFFF)
        return E_FAIL;

    uint64_t buffers = 1;
    if (m_suggested.cBuffers > 0)
        buffers = static_cast<uint64_t>(m_suggested.cBuffers);
    else if (m_suggested.cbBuffer > 0)
        buffers = std::max((oneSecond + bufferBytes - 1) / bufferBytes, kFewestSuggestedBuffers);

    request->cBuffers = static_cast<LONG>(buffers);
    request->cbBuffer = static_cast<LONG>(bufferBytes);
    if (m_suggested.cbAlign > 0)
        request->cbAlign = m_suggested.cbAlign;
    if (m_suggested.cbPrefix >= 0)
        request->cbPrefix = m_suggested.cbPrefix;

    ALLOCATOR_PROPERTIES actual;
    std::memset(&actual, 0, sizeof actual);
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cbBuffer < request->cbBuffer || actual.cBuffers < 1)
        return E_FAIL;
    m_granted = actual;
    return S_OK;
}
