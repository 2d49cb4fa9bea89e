// An allocator that grants what the test says, for the pin's allocator sizing.
#pragma once

#include "platform/platform.h"

// Answers SetProperties as the test's fields dictate and refuses every other allocator call, so
// only the size negotiation can be exercised. The fixed AddRef and Release answers count nothing
// and never delete, which leaves the object's lifetime to the test.
class GrantingAllocator final : public IMemAllocator {
public:
    HRESULT result = S_OK;
    LONG grantedBytes = 0;  // 0: the requested size
    ALLOCATOR_PROPERTIES requested{};
    int calls = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) override
    {
        ++calls;
        // Recorded before the failure check, so a test can inspect a request that was refused.
        requested = *request;
        if (FAILED(result))
            return result;
        *actual = *request;
        // Only the size changes: a request for 4 buffers of 1024 bytes with grantedBytes 512 is
        // answered with 4 of 512.
        if (grantedBytes != 0)
            actual->cbBuffer = grantedBytes;
        return result;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Decommit() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample **, REFERENCE_TIME *, REFERENCE_TIME *, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample *) override { return E_NOTIMPL; }
};

