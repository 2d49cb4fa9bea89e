// The automation subset that property bags carry: BSTR, VARIANT with the value kinds this
// system stores (text and 32-bit integers), and their allocation and clearing functions.
// A BSTR points at its characters; the byte length sits in the four bytes before them.
#pragma once

#include "platform/native/com.h"
#include "platform/native/types.h"

typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_UI4 = 19,
    VT_ARRAY = 0x2000,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        SHORT iVal;
        BYTE bVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown *punkVal;
        LONGLONG llVal;
    };
};
typedef VARIANT *LPVARIANT;
typedef VARIANT VARIANTARG;

extern "C" {

PLATFORM_API BSTR WINAPI SysAllocString(const OLECHAR *text);
PLATFORM_API BSTR WINAPI SysAllocStringLen(const OLECHAR *text, UINT length);
PLATFORM_API void WINAPI SysFreeString(BSTR text);
PLATFORM_API UINT WINAPI SysStringLen(BSTR text);

PLATFORM_API void WINAPI VariantInit(VARIANTARG *value);
// Frees a BSTR, releases an interface, and leaves VT_EMPTY.
PLATFORM_API HRESULT WINAPI VariantClear(VARIANTARG *value);

} // extern "C"
