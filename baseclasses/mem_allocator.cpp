#include "baseclasses/mem_allocator.h"

#include <cstdint>
#include <new>

#include "baseclasses/media_sample.h"

CMemAllocator::CMemAllocator(const TCHAR *name, LPUNKNOWN outer, HRESULT *result)
    : CBaseAllocator(name, outer, result)
{
}

CMemAllocator::~CMemAllocator()
{
    // Every sample is back by now: the allocator holds a reference on itself while one is out.
    Free();
}

CUnknown *CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT *result)
{
    auto *allocator = new (std::nothrow) CMemAllocator("Memory allocator", outer, result);
    if (!allocator && result)
        *result = E_OUTOFMEMORY;
    return allocator;
}

HRESULT CMemAllocator::GrantProperties(const ALLOCATOR_PROPERTIES &request,
                                       ALLOCATOR_PROPERTIES &granted)
{
    const LONG align = request.cbAlign;
    if (align <= 0 || (align & (align - 1)) != 0)
        return VFW_E_BADALIGN;
    if (request.cbBuffer < 0 || request.cbPrefix < 0)
        return E_INVALIDARG;
    // Each buffer and the prefix before it fill whole alignment units.
    int64_t unit = static_cast<int64_t>(request.cbBuffer) + request.cbPrefix;
    unit = (unit + align - 1) / align * align;
    if (unit > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    granted = request;
    granted.cbBuffer = static_cast<LONG>(unit - request.cbPrefix);
    return S_OK;
}

HRESULT CMemAllocator::Alloc()
{
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr))
        return hr;
    const size_t stride = static_cast<size_t>(m_lSize) + static_cast<size_t>(m_lPrefix);
    const size_t align = static_cast<size_t>(m_lAlignment);
    const uint64_t total = static_cast<uint64_t>(stride) * static_cast<uint64_t>(m_lCount) + align;
    if (total > SIZE_MAX / 2)
        return E_OUTOFMEMORY;
    m_block = new (std::nothrow) BYTE[static_cast<size_t>(total)];
    if (!m_block)
        return E_OUTOFMEMORY;

    // The first buffer (after its prefix) starts on an alignment boundary; the stride is a
    // whole number of alignment units, so every buffer does.
    uintptr_t firstBuffer = reinterpret_cast<uintptr_t>(m_block) + m_lPrefix;
    firstBuffer = (firstBuffer + align - 1) / align * align;
    BYTE *buffer = m_block + (firstBuffer - reinterpret_cast<uintptr_t>(m_block));
    for (LONG i = 0; i < m_lCount; ++i, buffer += stride) {
        auto *sample = new (std::nothrow) CMediaSample(this, buffer, m_lSize);
        if (!sample)
            return E_OUTOFMEMORY; // Commit calls Free, which deletes those made so far
        ++m_lAllocated;
        AddFreeSample(sample);
    }
    return S_OK;
}

void CMemAllocator::Free()
{
    while (CMediaSample *sample = TakeFreeSample()) {
        delete sample;
        --m_lAllocated;
    }
    delete[] m_block;
    m_block = nullptr;
}
