#pragma once
// CMemAllocator: the framework's allocator of plain memory. All buffers live in one block; each
// sample's buffer starts at a multiple of the alignment and is preceded by the prefix.

#include "platform/platform.h"
#include "baseclasses/base_allocator.h"

class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(const TCHAR *name, LPUNKNOWN outer, HRESULT *result);
    ~CMemAllocator() override;

    // Creation function for a factory template.
    static CUnknown *CreateInstance(LPUNKNOWN outer, HRESULT *result);

protected:
    // VFW_E_BADALIGN unless the alignment is a power of two; the buffer size is rounded up so
    // that buffer plus prefix fills whole alignment units.
    HRESULT GrantProperties(const ALLOCATOR_PROPERTIES &request,
                            ALLOCATOR_PROPERTIES &granted) override;
    HRESULT Alloc() override;
    void Free() override;

private:
    BYTE *m_block = nullptr;
};
