// The "FilterData" value that the native filter mapper writes for each registered filter: the
// merit and the pins, with their media types and mediums, in one flat little-endian block.
//
//   header   DWORD version (2), DWORD merit, DWORD pin count, DWORD 0
//   per pin  DWORD flags (REG_PINFLAG_*), DWORD instances, DWORD media type count,
//            DWORD medium count, DWORD name length in WCHARs (0 when the pin has no name),
//            the name's WCHARs without terminator, 16 bytes pin category (zero when none)
//            then per media type: 16 bytes major type, 16 bytes subtype (zero means any)
//            then per medium: 16 bytes medium, DWORD dw1, DWORD dw2
//
// WCHAR is the host's wide character, so the block is meant for the machine that wrote it.
#pragma once

#include "platform/native/dshow.h"

#include <string>
#include <vector>

struct RegisteredPinType {
    GUID majorType;
    GUID subType;
};

struct RegisteredPinMedium {
    GUID medium;
    DWORD dw1;
    DWORD dw2;
};

struct RegisteredPin {
    std::wstring name;  // empty for pins registered through REGFILTER2 version 2
    DWORD flags;        // REG_PINFLAG_* bits
    UINT instances;
    GUID category;      // GUID_NULL when none was given
    std::vector<RegisteredPinType> mediaTypes;
    std::vector<RegisteredPinMedium> mediums;

    PIN_DIRECTION direction() const { return (flags & REG_PINFLAG_B_OUTPUT) ? PINDIR_OUTPUT : PINDIR_INPUT; }
};

struct RegisteredFilterData {
    DWORD merit;
    std::vector<RegisteredPin> pins;
};

PLATFORM_API std::vector<BYTE> encodeFilterData(const RegisteredFilterData &data);

// False when the block is cut short, carries trailing bytes or another version.
PLATFORM_API bool decodeFilterData(const BYTE *bytes, size_t size, RegisteredFilterData *data);

// The pins of a REGFILTER2 record of version 1 or 2 in the mapper's own terms. Fails with
// E_POINTER when a pin, type or medium array that the counts promise is missing, and with
// E_NOTIMPL for another version.
PLATFORM_API HRESULT pinsFromRegFilter2(const REGFILTER2 &record, std::vector<RegisteredPin> *pins);
