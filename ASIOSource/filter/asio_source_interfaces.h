// What a host needs to drive the ASIO source filter through COM: the class identifier to
// create it with and the custom interface that selects the ASIO driver.
//
// IPLASIOSourceFilter is a fixed calling contract: its one method follows IUnknown's three,
// and callers outside the module bind to that slot.
#pragma once

#include "platform/platform.h"

// {CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1}
inline constexpr CLSID CLSID_ASIOSource = {
    0xCBCF4192, 0xD7A7, 0x4AE3, {0x9D, 0xE2, 0x1E, 0x08, 0x24, 0x1A, 0xA5, 0xE1}};

// {AF6BF8C9-8889-436C-A7AB-0C2E3FD91E27}
inline constexpr IID IID_IPLASIOSourceFilter = {
    0xAF6BF8C9, 0x8889, 0x436C, {0xA7, 0xAB, 0x0C, 0x2E, 0x3F, 0xD9, 0x1E, 0x27}};

struct IPLASIOSourceFilter : public IUnknown {
    // Selects the ASIO driver by its display name (a NUL-terminated narrow string, never null)
    // and probes it to take its input channel count and rate as the output format. Returns S_OK.
    // While the filter is not stopped the selection is refused with VFW_E_NOT_STOPPED.
    virtual HRESULT STDMETHODCALLTYPE SetDriver(const char *name) = 0;
};
