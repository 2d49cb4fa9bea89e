#pragma once
// Small helpers for the framework's own copies of wide names (not part of the public API).

#include <cwchar>
#include <new>

#include "platform/platform.h"

namespace baseclasses_detail {

// A copy on the heap, or null for a null name or when there is no memory.
inline WCHAR *duplicateWide(LPCWSTR text)
{
    if (!text)
        return nullptr;
    size_t length = std::wcslen(text);
    WCHAR *copy = new (std::nothrow) WCHAR[length + 1];
    if (copy)
        std::wmemcpy(copy, text, length + 1);
    return copy;
}

// Copies `text` into a fixed array, cut to fit and always terminated.
template <size_t N> void copyWideTruncated(WCHAR (&target)[N], LPCWSTR text)
{
    size_t length = text ? std::wcslen(text) : 0;
    if (length > N - 1)
        length = N - 1;
    if (length)
        std::wmemcpy(target, text, length);
    target[length] = 0;
}

} // namespace baseclasses_detail
