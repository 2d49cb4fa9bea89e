// Internal to the native platform: UTF-8 (the native ANSI code page) to and
// from wide text, one wchar_t per code point.
#pragma once

#include <string>
#include <string_view>

namespace platform::native {

// Decodes UTF-8; an invalid byte becomes U+FFFD, or ends the conversion with
// false when `strict`.
bool decodeUtf8(std::string_view text, std::wstring *out, bool strict = false);
// Encodes wide text; a value that is no Unicode scalar becomes U+FFFD, or
// ends the conversion with false when `strict`.
bool encodeUtf8(std::wstring_view text, std::string *out, bool strict = false);

inline std::wstring widen(std::string_view text)
{
    std::wstring out;
    decodeUtf8(text, &out);
    return out;
}

inline std::string narrow(std::wstring_view text)
{
    std::string out;
    encodeUtf8(text, &out);
    return out;
}

} // namespace platform::native
