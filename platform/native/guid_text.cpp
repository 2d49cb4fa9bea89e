// GUIDs as registry text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".

#include <cstdio>
#include <cwchar>

#include "platform/native/com.h"
#include "platform/native/fault_injection.h"

namespace {

// Converts GUIDs to and from their braced text form, whose fixed length is 32 hex digits, 4
// hyphens and 2 braces, 38 in all without the terminator. Parsing runs from the exported functions
// through guidFromString to parseBracedGuid and readHex. Formatting ends in StringFromGUID2, which
// the two allocating functions reach through allocateGuidString. The code keeps no state between
// calls.
constexpr int guidTextLength = 38;

int hexDigit(OLECHAR c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Reads `digits` hex digits at `text`; false if any is not one.
bool readHex(const OLECHAR *text, int digits, uint32_t *value)
{
    uint32_t result = 0;
    for (int i = 0; i < digits; ++i) {
        int d = hexDigit(text[i]);
        if (d < 0)
            return false;
        // Each digit shifts the earlier ones up by four bits, so "1F" gives 1, then 0x1F. Eight
        // digits fill the result, and more would push the first ones out.
        result = (result << 4) | static_cast<uint32_t>(d);
    }
    *value = result;
    return true;
}

// Writes the fields as it goes, so the GUID may be half filled when this returns false.
bool parseBracedGuid(const OLECHAR *text, GUID *guid)
{
    // Ensures that the fixed positions read below all lie before the terminator, even for a short
    // string.
    for (int i = 0; i < guidTextLength; ++i)
        if (text[i] == L'\0')
            return false;
    if (text[guidTextLength] != L'\0' || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' ||
        text[14] != L'-' || text[19] != L'-' || text[24] != L'-')
        return false;

    uint32_t part = 0;
    if (!readHex(text + 1, 8, &part))
        return false;
    guid->Data1 = part;
    if (!readHex(text + 10, 4, &part))
        return false;
    guid->Data2 = static_cast<uint16_t>(part);
    if (!readHex(text + 15, 4, &part))
        return false;
    guid->Data3 = static_cast<uint16_t>(part);
    // Text positions of the two-digit bytes. The gap between 22 and 25 skips the hyphen at 24.
    static constexpr int byteOffsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!readHex(text + byteOffsets[i], 2, &part))
            return false;
        guid->Data4[i] = static_cast<uint8_t>(part);
    }
    return true;
}

HRESULT guidFromString(const char *function, LPCOLESTR text, GUID *guid)
{
    if (guid == nullptr)
        return E_INVALIDARG;
    LONG failure = 0;
    // Checked before the text, so a test can make even valid input fail.
    if (platform::native::injectedFailure(function, &failure)) {
        *guid = GUID_NULL;
        return failure;
    }
    // Null text is not an error: it yields GUID_NULL and S_OK.
    if (text == nullptr) {
        *guid = GUID_NULL;
        return S_OK;
    }
    // Parsing into a local keeps a partial result from reaching the caller.
    GUID parsed{};
    if (!parseBracedGuid(text, &parsed)) {
        *guid = GUID_NULL;
        return CO_E_CLASSSTRING;
    }
    *guid = parsed;
    return S_OK;
}

// On success the caller owns the string and releases it with CoTaskMemFree.
HRESULT allocateGuidString(REFGUID guid, LPOLESTR *text)
{
    if (text == nullptr)
        return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc((guidTextLength + 1) * sizeof(OLECHAR)));
    if (*text == nullptr)
        return E_OUTOFMEMORY;
    StringFromGUID2(guid, *text, guidTextLength + 1);
    return S_OK;
}

} // namespace

extern "C" {

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    return guidFromString("CLSIDFromString", lpsz, pclsid);
}

HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid)
{
    // Malformed text is reported as E_INVALIDARG here, but as CO_E_CLASSSTRING by CLSIDFromString.
    HRESULT hr = guidFromString("IIDFromString", lpsz, lpiid);
    return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

// The size and the result count characters including the terminator: a buffer of 38 gets 0 and
// stays untouched, one of 39 is filled and returns 39.
int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    if (lpsz == nullptr || cchMax < guidTextLength + 1)
        return 0;
    char text[guidTextLength + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(rguid.Data1), rguid.Data2, rguid.Data3, rguid.Data4[0], rguid.Data4[1],
                  rguid.Data4[2], rguid.Data4[3], rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    // The bound is inclusive so that the terminator is copied too.
    for (int i = 0; i <= guidTextLength; ++i)
        lpsz[i] = static_cast<OLECHAR>(text[i]);
    return guidTextLength + 1;
}

HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR *lplpsz)
{
    return allocateGuidString(rclsid, lplpsz);
}

HRESULT WINAPI StringFromIID(REFIID rclsid, LPOLESTR *lplpsz)
{
    return allocateGuidString(rclsid, lplpsz);
}

} // extern "C"
