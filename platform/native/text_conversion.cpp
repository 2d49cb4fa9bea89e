// MultiByteToWideChar, WideCharToMultiByte and ASCII case mapping. The ANSI,
// OEM and thread code pages are UTF-8 natively.

#include <cstring>
#include <cwchar>

#include "platform/native/fault_injection.h"
#include "platform/native/kernel.h"
#include "platform/native/text.h"
#include "platform/native/unicode.h"

namespace platform::native {
namespace {

// Converts between UTF-8 and wide strings that hold one code point per character, and maps the
// case of ASCII letters. The two Win32 conversions ask for an injected failure, check arguments,
// code page and flags, and convert the whole input into a temporary string before they look at the
// caller's buffer, so a size query and a real call give the same count. decodeUtf8 advances by
// what sequenceLength accepts, and encodeUtf8 writes through appendUtf8. Failed conversions leave
// through failWith, which sets the last error and returns 0.
constexpr wchar_t replacementCharacter = 0xFFFD;

// The excluded range 0xD800 to 0xDFFF holds the UTF-16 surrogates, which are not characters by
// themselves.
bool isScalarValue(uint32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Length of the valid sequence starting at text[i], 0 if the byte there does
// not begin one. Overlong forms and surrogates are invalid.
size_t sequenceLength(std::string_view text, size_t i, uint32_t *codePoint)
{
    // Where char is signed, a byte from 0x80 up would be negative and spoil the comparisons and
    // shifts, hence the cast.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    size_t length;
    uint32_t value;
    uint32_t minimum;
    // The count of leading one bits in the first byte gives the length, and the mask keeps its
    // payload bits. minimum is the smallest value that needs that length.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; the test also keeps the loop below
    // inside the view.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // C0 80 gives 0, below the minimum of 0x80, and is refused as overlong. ED A0 80 gives the
    // surrogate 0xD800, and F4 90 80 80 gives 0x110000, past the last code point.
    if (value < minimum || !isScalarValue(value))
        return 0;
    *codePoint = value;
    return length;
}

// Expects a scalar value, which encodeUtf8 ensures by replacing anything else first. The range
// picks the shortest form, so sequenceLength accepts the result: 0x20AC becomes E2 82 AC.
void appendUtf8(uint32_t c, std::string *out)
{
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isKnownCodePage(UINT codePage)
{
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

int failWith(DWORD error)
{
    SetLastError(error);
    return 0;
}

} // namespace

bool decodeUtf8(std::string_view text, std::wstring *out, bool strict)
{
    out->clear();
    // An upper bound, since each wide character uses up at least one byte.
    out->reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        size_t length = sequenceLength(text, i, &c);
        if (length == 0) {
            if (strict)
                return false;
            out->push_back(replacementCharacter);
            // Skipping a single byte lets decoding resume at the next possible start: E2 82 41
            // becomes two U+FFFD and then A.
            ++i;
        } else {
            out->push_back(static_cast<wchar_t>(c));
            i += length;
        }
    }
    return true;
}

bool encodeUtf8(std::wstring_view text, std::string *out, bool strict)
{
    out->clear();
    // A lower bound only: characters from 0x80 up take two to four bytes, and the string grows for
    // them.
    out->reserve(text.size());
    for (wchar_t w : text) {
        uint32_t c = static_cast<uint32_t>(w);
        if (!isScalarValue(c)) {
            if (strict)
                return false;
            c = replacementCharacter;
        }
        appendUtf8(c, out);
    }
    return true;
}

} // namespace platform::native

using platform::native::failWith;

extern "C" {

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar)
{
    LONG failure = 0;
    // Asked before the arguments are checked, so an injected failure wins over a parameter error.
    if (platform::native::injectedFailure("MultiByteToWideChar", &failure))
        return failWith(static_cast<DWORD>(failure));
    // A null output is accepted only with a size of 0, which asks for the length needed.
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0 ||
        (lpWideCharStr == nullptr && cchWideChar != 0))
        return failWith(ERROR_INVALID_PARAMETER);
    if (!platform::native::isKnownCodePage(CodePage))
        return failWith(ERROR_INVALID_PARAMETER);
    // Flags are checked for CP_UTF8 alone; for the other code pages those besides
    // MB_ERR_INVALID_CHARS are ignored.
    if (CodePage == CP_UTF8 && (dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0)
        return failWith(ERROR_INVALID_FLAGS);

    // A negative length means the string and its terminator.
    size_t length = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    std::wstring wide;
    if (!platform::native::decodeUtf8({lpMultiByteStr, length}, &wide, (dwFlags & MB_ERR_INVALID_CHARS) != 0))
        return failWith(ERROR_NO_UNICODE_TRANSLATION);
    if (cchWideChar == 0)
        return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(cchWideChar)) {
        // The caller gets the part that fits even though the call fails; no terminator is added to
        // it.
        std::wmemcpy(lpWideCharStr, wide.data(), static_cast<size_t>(cchWideChar));
        return failWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::wmemcpy(lpWideCharStr, wide.data(), wide.size());
    return static_cast<int>(wide.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    LONG failure = 0;
    if (platform::native::injectedFailure("WideCharToMultiByte", &failure))
        return failWith(static_cast<DWORD>(failure));
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0 ||
        (lpMultiByteStr == nullptr && cbMultiByte != 0))
        return failWith(ERROR_INVALID_PARAMETER);
    if (!platform::native::isKnownCodePage(CodePage))
        return failWith(ERROR_INVALID_PARAMETER);
    if (CodePage == CP_UTF8) {
        // With CP_UTF8 the default-character arguments must both be null. The other known code
        // pages accept them.
        if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr)
            return failWith(ERROR_INVALID_PARAMETER);
        if ((dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0)
            return failWith(ERROR_INVALID_FLAGS);
    }

    size_t length = cchWideChar < 0 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    std::wstring_view source(lpWideCharStr, length);
    std::string narrow;
    // The strict pass finds out whether a value has no encoding. It stops at the first such value,
    // so the lenient pass below starts again and replaces them all.
    if (!platform::native::encodeUtf8(source, &narrow, true)) {
        if ((dwFlags & WC_ERR_INVALID_CHARS) != 0)
            return failWith(ERROR_NO_UNICODE_TRANSLATION);
        platform::native::encodeUtf8(source, &narrow);
        if (lpUsedDefaultChar != nullptr)
            *lpUsedDefaultChar = TRUE;
    } else if (lpUsedDefaultChar != nullptr) {
        *lpUsedDefaultChar = FALSE;
    }
    if (cbMultiByte == 0)
        return static_cast<int>(narrow.size());
    if (narrow.size() > static_cast<size_t>(cbMultiByte)) {
        // The cut is made by bytes, so the part copied may end inside a multi-byte sequence.
        std::memcpy(lpMultiByteStr, narrow.data(), static_cast<size_t>(cbMultiByte));
        return failWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(lpMultiByteStr, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}

// Only ASCII letters change: bytes of multi-byte UTF-8 sequences are left as
// they are, where Windows would map the letters of its ANSI code page.
DWORD WINAPI CharLowerBuffA(LPSTR lpsz, DWORD cchLength)
{
    if (lpsz == nullptr)
        return 0;
    // The length alone ends the loop: a zero byte inside the buffer does not stop it.
    for (DWORD i = 0; i < cchLength; ++i)
        if (lpsz[i] >= 'A' && lpsz[i] <= 'Z')
            lpsz[i] = static_cast<char>(lpsz[i] - 'A' + 'a');
    return cchLength;
}

// Mirrors CharLowerBuffA. Bytes from 0x80 up fail one of the two comparisons whether char is
// signed or not, so UTF-8 sequences survive.
DWORD WINAPI CharUpperBuffA(LPSTR lpsz, DWORD cchLength)
{
    if (lpsz == nullptr)
        return 0;
    for (DWORD i = 0; i < cchLength; ++i)
        if (lpsz[i] >= 'a' && lpsz[i] <= 'z')
            lpsz[i] = static_cast<char>(lpsz[i] - 'a' + 'A');
    return cchLength;
}

} // extern "C"
