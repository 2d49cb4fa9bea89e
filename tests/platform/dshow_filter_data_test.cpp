// The FilterData block of the native filter mapper: what is encoded decodes unchanged, and
// a block that is cut short, too long or of another version is refused rather than misread.
#include "platform/native/filter_mapper_data.h"

#include <gtest/gtest.h>

namespace {

constexpr GUID kCategory = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr GUID kMedium = {0xaaaaaaaa, 0xbbbb, 0xcccc, {0xdd, 0xdd, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}};

// The two pins use different optional parts, so a decoder that mixes up their fields is noticed.
// The first has a name and two media types but no category or medium; the second has no name or
// types but an instance count, a category and a medium. The value 0xfffffffe checks that a DWORD
// with its top bit set survives.
RegisteredFilterData sampleData() {
    RegisteredFilterData data{};
    data.merit = MERIT_DO_NOT_USE;
    RegisteredPin out{};
    out.name = L"Out";
    out.flags = REG_PINFLAG_B_OUTPUT;
    out.mediaTypes = {{MEDIATYPE_Audio, GUID_NULL}, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
    RegisteredPin in{};
    in.flags = REG_PINFLAG_B_ZERO | REG_PINFLAG_B_MANY | REG_PINFLAG_B_RENDERER;
    in.instances = 3;
    in.category = kCategory;
    in.mediums = {{kMedium, 7, 0xfffffffe}};
    data.pins = {out, in};
    return data;
}

TEST(FilterData, whatIsEncodedDecodesToTheSameMeritAndPins) {
    const RegisteredFilterData original = sampleData();
    const std::vector<BYTE> block = encodeFilterData(original);

    RegisteredFilterData decoded{};
    ASSERT_TRUE(decodeFilterData(block.data(), block.size(), &decoded));
    EXPECT_EQ(decoded.merit, original.merit);
    // A fatal check, because the loop indexes both pins. The size checks inside the loop are fatal
    // for the same reason.
    ASSERT_EQ(decoded.pins.size(), 2u);
    for (size_t p = 0; p < 2; ++p) {
        const RegisteredPin &got = decoded.pins[p], &want = original.pins[p];
        EXPECT_EQ(got.name, want.name) << p;
        EXPECT_EQ(got.flags, want.flags) << p;
        EXPECT_EQ(got.instances, want.instances) << p;
        EXPECT_EQ(got.category, want.category) << p;
        ASSERT_EQ(got.mediaTypes.size(), want.mediaTypes.size()) << p;
        for (size_t t = 0; t < want.mediaTypes.size(); ++t) {
            EXPECT_EQ(got.mediaTypes[t].majorType, want.mediaTypes[t].majorType);
            EXPECT_EQ(got.mediaTypes[t].subType, want.mediaTypes[t].subType);
        }
        ASSERT_EQ(got.mediums.size(), want.mediums.size()) << p;
        for (size_t m = 0; m < want.mediums.size(); ++m) {
            EXPECT_EQ(got.mediums[m].medium, want.mediums[m].medium);
            EXPECT_EQ(got.mediums[m].dw1, want.mediums[m].dw1);
            EXPECT_EQ(got.mediums[m].dw2, want.mediums[m].dw2);
        }
    }
    // The direction is not a stored field of the sample: it follows from REG_PINFLAG_B_OUTPUT,
    // which the first pin has and the second lacks.
    EXPECT_EQ(decoded.pins[0].direction(), PINDIR_OUTPUT);
    EXPECT_EQ(decoded.pins[1].direction(), PINDIR_INPUT);
}

TEST(FilterData, aBlockCutShortAnywhereOrWithBytesLeftOverIsRefused) {
    std::vector<BYTE> block = encodeFilterData(sampleData());
    RegisteredFilterData decoded{};
    // Tries each shorter length from 0 upwards. The pointer still leads to the full block, so the
    // decoder must go by the length it is given.
    for (size_t length = 0; length < block.size(); ++length)
        EXPECT_FALSE(decodeFilterData(block.data(), length, &decoded)) << "cut to " << length << " bytes";
    // One surplus byte is enough for refusal: the decoder must use up the block exactly.
    block.push_back(0);
    EXPECT_FALSE(decodeFilterData(block.data(), block.size(), &decoded));
}

TEST(FilterData, aBlockOfAnotherVersionOrWithAnImpossibleCountIsRefused) {
    const std::vector<BYTE> good = encodeFilterData(sampleData());
    struct Corruption {
        const char *what;
        size_t offset;
        BYTE value;
    };
    // Each row overwrites one byte. Offset 11 is the highest byte of a little-endian count at 8 to
    // 11, so 0x7f turns 2 pins into 0x7f000002, about 2.1 billion. The first pin's record starts
    // at 16.
    const Corruption cases[] = {
        {"version 1", 0, 1},
        {"version 3", 0, 3},
        {"pin count in the billions", 11, 0x7f},
        {"first pin's type count in the billions", 16 + 11, 0x7f},
        {"first pin's name longer than the block", 16 + 19, 0x7f},
    };
    for (const Corruption &c : cases) {
        // A fresh copy for each row, so a refusal can come from that row's byte alone.
        std::vector<BYTE> block = good;
        block[c.offset] = c.value;
        RegisteredFilterData decoded{};
        EXPECT_FALSE(decodeFilterData(block.data(), block.size(), &decoded)) << c.what;
    }
}

}  // namespace
