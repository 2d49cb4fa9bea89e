/*
 * Builds length-prefixed strings and resets the variants that own them. Each string is one malloc
 * block: a DWORD byte count, the characters, then a terminator. Callers hold a pointer past the
 * count, so measuring and freeing step back over it to reach the block's start. Clearing a variant
 * frees its text through the same function.
 */
#include "platform/native/automation.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

extern "C" {

BSTR WINAPI SysAllocStringLen(const OLECHAR *text, UINT length)
{
    auto *block = static_cast<BYTE *>(std::malloc(sizeof(DWORD) + (static_cast<size_t>(length) + 1) * sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const DWORD bytes = static_cast<DWORD>(length * sizeof(OLECHAR));
    std::memcpy(block, &bytes, sizeof bytes);
    BSTR characters = reinterpret_cast<BSTR>(block + sizeof(DWORD));
    if (text)
        std::memcpy(characters, text, length * sizeof(OLECHAR));
    else
        std::memset(characters, 0, length * sizeof(OLECHAR));
    characters[length] = 0;
    return characters;
}

BSTR WINAPI SysAllocString(const OLECHAR *text)
{
    // wcslen stops at the first null character, so text with embedded nulls needs
    // SysAllocStringLen.
    return text ? SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text))) : nullptr;
}

void WINAPI SysFreeString(BSTR text)
{
    if (text)
        std::free(reinterpret_cast<BYTE *>(text) - sizeof(DWORD));
}

UINT WINAPI SysStringLen(BSTR text)
{
    if (!text)
        return 0;
    DWORD bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<BYTE *>(text) - sizeof(DWORD), sizeof bytes);
    return static_cast<UINT>(bytes / sizeof(OLECHAR));
}

void WINAPI VariantInit(VARIANTARG *value)
{
    value->vt = VT_EMPTY;
    value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
    value->llVal = 0;
}

HRESULT WINAPI VariantClear(VARIANTARG *value)
{
    if (!value)
        return E_INVALIDARG;
    if (value->vt == VT_BSTR)
        SysFreeString(value->bstrVal);
    else if (value->vt == VT_UNKNOWN && value->punkVal)
        value->punkVal->Release();
    // Resetting to VT_EMPTY drops the stale pointer, so a second VariantClear frees nothing.
    VariantInit(value);
    return S_OK;
}

} // extern "C"
