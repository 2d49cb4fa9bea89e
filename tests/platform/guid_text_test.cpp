// GUIDs to registry text and back.

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

// Has hex letters and a byte with a leading zero (0x08), so both letter case and zero padding show
// in the text.
constexpr GUID sample = {0xCBCF4192, 0xD7A7, 0x4AE3, {0x9D, 0xE2, 0x1E, 0x08, 0x24, 0x1A, 0xA5, 0xE1}};

struct ParseCase {
    const wchar_t *text;
    HRESULT expected;
};

class ClassIdText : public ::testing::TestWithParam<ParseCase> {};

} // namespace

TEST(GuidText, StringFromGuid2WritesUpperCaseBracedTextOf39CharactersWithItsTerminator)
{
    // Larger than needed, so that the size argument, not the array, sets the limit in both calls.
    OLECHAR text[64];
    ASSERT_EQ(39, StringFromGUID2(sample, text, 39));
    EXPECT_STREQ(L"{CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1}", text);
    EXPECT_EQ(0, StringFromGUID2(sample, text, 38)) << "one character short is refused";
}

TEST(GuidText, TextMadeFromAGuidParsesBackToTheSameGuid)
{
    // All zeros and all ones are the extremes: the first shows lost padding, the second a field
    // widened with its sign.
    const GUID guids[] = {sample, GUID_NULL, IID_IClassFactory,
                          {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
    for (const GUID &guid : guids) {
        OLECHAR text[39];
        ASSERT_EQ(39, StringFromGUID2(guid, text, 39));
        CLSID parsed{};
        ASSERT_EQ(S_OK, CLSIDFromString(text, &parsed));
        EXPECT_TRUE(IsEqualGUID(guid, parsed));
    }
}

TEST_P(ClassIdText, ParsesOnlyTheBracedHexForm)
{
    // Starts with values unlike the sample, so a match can only come from the parse. After a
    // refusal the output is not examined.
    CLSID parsed = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    HRESULT hr = CLSIDFromString(GetParam().text, &parsed);
    EXPECT_EQ(GetParam().expected, hr);
    if (hr == S_OK) {
        EXPECT_EQ(sample, parsed);
    }
}

// The first three differ only in letter case and are accepted. The others each break the form, by
// a missing brace, a digit too few, a trailing character, a letter that is not hex or a wrong
// separator. The one with its last dash moved to the end still has 38 characters, so a length
// check alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    GuidText, ClassIdText,
    ::testing::Values(ParseCase{L"{CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1}", S_OK},
                      ParseCase{L"{cbcf4192-d7a7-4ae3-9de2-1e08241aa5e1}", S_OK},
                      ParseCase{L"{CbCf4192-d7A7-4aE3-9De2-1e08241AA5e1}", S_OK},
                      ParseCase{L"CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1", CO_E_CLASSSTRING},
                      ParseCase{L"{CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1", CO_E_CLASSSTRING},
                      ParseCase{L"{CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E}", CO_E_CLASSSTRING},
                      ParseCase{L"{CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1}x", CO_E_CLASSSTRING},
                      ParseCase{L"{CBCF4192-D7A7-4AE3-9DE21E08241AA5E1-}", CO_E_CLASSSTRING},
                      ParseCase{L"{CBCF4192-D7A7-4AE3-9DG2-1E08241AA5E1}", CO_E_CLASSSTRING},
                      ParseCase{L"{CBCF4192 D7A7 4AE3 9DE2 1E08241AA5E1}", CO_E_CLASSSTRING},
                      ParseCase{L"(CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1)", CO_E_CLASSSTRING},
                      ParseCase{L"{}", CO_E_CLASSSTRING}, ParseCase{L"not a class", CO_E_CLASSSTRING}));

TEST(GuidText, ANullTextIsTheNullGuid)
{
    // Starts as the sample, so the comparison proves that the null GUID was written.
    CLSID parsed = sample;
    EXPECT_EQ(S_OK, CLSIDFromString(nullptr, &parsed));
    EXPECT_EQ(GUID_NULL, parsed);
}

TEST(GuidText, StringFromClsidAllocatesTheTextInTaskMemory)
{
    // The callee allocates and the caller owns the text, which must go back through CoTaskMemFree.
    LPOLESTR text = nullptr;
    ASSERT_EQ(S_OK, StringFromCLSID(sample, &text));
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ(L"{CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1}", text);
    CoTaskMemFree(text);
}
