// GUID, its reference aliases and comparison. GUID is an aggregate literal type,
// so identifiers can be written as `inline constexpr GUID X = {...};`.
#pragma once

#include "platform/native/types.h"

// Gives COM identifiers their 16-byte value type and a way to compare them. The aliases all name
// the same type, so the compiler accepts an IID where a CLSID is expected and overloads cannot
// tell them apart. Both operators lead to IsEqualGUID, so equality is defined in one place.
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;

typedef GUID IID;
typedef GUID CLSID;
typedef GUID *LPGUID;
typedef const GUID *LPCGUID;
typedef IID *LPIID;
typedef CLSID *LPCLSID;
typedef const GUID &REFGUID;
typedef const IID &REFIID;
typedef const CLSID &REFCLSID;

// Compares field by field, which, unlike memcmp, also works in constant expressions.
constexpr BOOL IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return FALSE;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return FALSE;
    return TRUE;
}

#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b) != FALSE; }
constexpr bool operator!=(REFGUID a, REFGUID b) { return !(a == b); }

// Also what the text parser stores on failure.
inline constexpr GUID GUID_NULL = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
