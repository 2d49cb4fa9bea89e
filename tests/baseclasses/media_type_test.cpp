// CMediaType and the media-type helpers: who owns the format block and the pUnk reference,
// what copies share, and when two types are equal or one matches a partial type.

#include <cstring>

#include <gtest/gtest.h>

#include "baseclasses/baseclasses.h"
#include "tests/baseclasses/test_fakes.h"
#include "tests/baseclasses/test_filters.h"

namespace {

// These tests build small media types, copy, change or free them, and then check the bytes, block
// addresses and reference counts that result. A different block address with equal contents shows
// a deep copy, while the count of a fake object shows who holds a pUnk reference. The eight bytes
// here are all different, so a lost, shifted or shared byte shows up in a comparison. Most tests
// start from one fully specified type and vary a single part of it.
const BYTE kFormat[] = {1, 2, 3, 4, 5, 6, 7, 8};

// {3F6A2C18-9D04-4E5B-B7C2-81E0F4A93D57}: a major type other than audio.
const GUID kOtherMajorType = {0x3f6a2c18, 0x9d04, 0x4e5b, {0xb7, 0xc2, 0x81, 0xe0, 0xf4, 0xa9, 0x3d, 0x57}};

// Returns a type with subtype, format type and block filled in. Passing GUID_NULL as the major
// type gives a partial type that still carries a format. The block is only eight plain bytes, so
// it must not be read as a wave format despite its format type.
CMediaType withFormat(const GUID &major)
{
    CMediaType type(&major);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    // This is EXPECT and not ASSERT because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(type.SetFormat(kFormat, sizeof kFormat));
    return type;
}

TEST(MediaType, ANewTypeIsEmptyAndInvalid)
{
    CMediaType type;
    EXPECT_FALSE(type.IsValid());
    EXPECT_TRUE(IsEqualGUID(*type.Type(), GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(*type.Subtype(), GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(*type.FormatType(), GUID_NULL));
    EXPECT_EQ(type.Format(), nullptr);
    EXPECT_EQ(type.FormatLength(), 0u);
    EXPECT_TRUE(type.IsFixedSize());
    // A new type has a sample size of 1, which is why it counts as fixed size; zero would mean
    // variable size.
    EXPECT_EQ(type.GetSampleSize(), 1u);
    EXPECT_EQ(type.pUnk, nullptr);
    EXPECT_TRUE(CMediaType(&MEDIATYPE_Audio).IsValid());
}

TEST(MediaType, CopiesOwnFormatBlocksOfTheirOwn)
{
    const CMediaType original = withFormat(MEDIATYPE_Audio);
    CMediaType copied(original);
    CMediaType assigned;
    assigned = original;
    // The cast selects construction from a plain AM_MEDIA_TYPE; without it the copy constructor
    // would be tested twice.
    CMediaType fromRecord(static_cast<const AM_MEDIA_TYPE &>(original));
    CMediaType reassigned = withFormat(MEDIATYPE_Audio);
    reassigned = pcmType(48000); // the old block goes, the new one is a copy

    for (CMediaType *copy : {&copied, &assigned, &fromRecord}) {
        EXPECT_TRUE(*copy == original);
        ASSERT_NE(copy->Format(), nullptr);
        EXPECT_NE(copy->Format(), original.Format());
        // If the block were shared, this write would turn the original's first byte from 1 into
        // 99.
        copy->Format()[0] = 99;
        EXPECT_EQ(original.Format()[0], 1) << "a copy shares nothing with the original";
    }
    EXPECT_EQ(sampleRateOf(reassigned), 48000u);

    // An assignment that freed the old block before copying would read freed memory here. The 99
    // written in the loop must survive.
    assigned = assigned; // self-assignment keeps the block
    ASSERT_NE(assigned.Format(), nullptr);
    EXPECT_EQ(assigned.Format()[0], 99);
}

TEST(MediaType, FormatBuffersAreAllocatedReallocatedAndReset)
{
    CMediaType type;
    BYTE *block = type.AllocFormatBuffer(8);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, kFormat, 8);
    EXPECT_EQ(type.AllocFormatBuffer(8), block) << "the same length keeps the block";

    BYTE *grown = type.ReallocFormatBuffer(16);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(type.FormatLength(), 16u);
    EXPECT_EQ(std::memcmp(grown, kFormat, 8), 0) << "reallocation keeps the first bytes";
    BYTE *shrunk = type.ReallocFormatBuffer(4);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(type.FormatLength(), 4u);
    EXPECT_EQ(std::memcmp(shrunk, kFormat, 4), 0);

    // The source starts at the third byte, so the block becomes 3, 4, 5 and replaces the four
    // bytes left by the shrink.
    ASSERT_TRUE(type.SetFormat(kFormat + 2, 3));
    EXPECT_EQ(type.FormatLength(), 3u);
    EXPECT_EQ(std::memcmp(type.Format(), kFormat + 2, 3), 0);

    type.ResetFormatBuffer();
    EXPECT_EQ(type.Format(), nullptr);
    EXPECT_EQ(type.FormatLength(), 0u);
}

TEST(MediaType, ASampleSizeOfZeroMarksVariableSizeSamples)
{
    CMediaType type;
    type.SetSampleSize(4);
    EXPECT_TRUE(type.IsFixedSize());
    EXPECT_EQ(type.GetSampleSize(), 4u);
    type.SetSampleSize(0);
    EXPECT_FALSE(type.IsFixedSize());
    EXPECT_EQ(type.GetSampleSize(), 0u);
    // The earlier size of 4 must not stay behind in the public field, where code that reads the
    // struct directly would find it.
    EXPECT_EQ(type.lSampleSize, 0u);
    type.SetTemporalCompression(TRUE);
    EXPECT_TRUE(type.IsTemporalCompressed());
    type.SetTemporalCompression(FALSE);
    EXPECT_FALSE(type.IsTemporalCompressed());
}

TEST(MediaType, TypesAreEqualWhenTheirGuidsAndFormatBlocksAgree)
{
    struct Case {
        const char *change;
        void (*apply)(CMediaType &);
        bool stillEqual;
    };
    // Sample size and temporal compression take no part in equality. The format byte changed is
    // the last one, so the comparison has to reach the end of the block. Reallocating from 8 to 7
    // keeps the first seven bytes, so there only the length differs.
    const Case cases[] = {
        {"nothing", [](CMediaType &) {}, true},
        {"the sample size", [](CMediaType &t) { t.SetSampleSize(0); }, true},
        {"temporal compression", [](CMediaType &t) { t.SetTemporalCompression(TRUE); }, true},
        {"the major type", [](CMediaType &t) { t.SetType(&kOtherMajorType); }, false},
        {"the subtype", [](CMediaType &t) { t.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT); }, false},
        {"the format type", [](CMediaType &t) { t.SetFormatType(&GUID_NULL); }, false},
        {"a format byte", [](CMediaType &t) { t.Format()[7] = 0; }, false},
        {"the format length", [](CMediaType &t) { t.ReallocFormatBuffer(7); }, false},
        {"no format", [](CMediaType &t) { t.ResetFormatBuffer(); }, false},
    };
    const CMediaType reference = withFormat(MEDIATYPE_Audio);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        // Each case changes a fresh copy, and because copies own their blocks the reference stays
        // intact for the next case.
        CMediaType changed = reference;
        c.apply(changed);
        EXPECT_EQ(changed == reference, c.stillEqual);
        EXPECT_EQ(changed != reference, !c.stillEqual);
    }
}

TEST(MediaType, APartialTypeMatchesTypesThatAgreeWhereItIsSpecified)
{
    const CMediaType full = withFormat(MEDIATYPE_Audio);
    EXPECT_FALSE(full.IsPartiallySpecified());

    struct Case {
        const char *partial;
        CMediaType type;
        bool matches;
    };
    CMediaType audioOnly(&MEDIATYPE_Audio);
    CMediaType pcmOnly;
    pcmOnly.SetSubtype(&MEDIASUBTYPE_PCM);
    CMediaType floatAudio(&MEDIATYPE_Audio);
    floatAudio.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
    // With a null major type this is partial, yet its format type is set, so its block is compared
    // as well: 42 against 1 in the first byte is a mismatch.
    CMediaType otherFormat = withFormat(GUID_NULL);
    otherFormat.Format()[0] = 42;
    CMediaType sameFormat = withFormat(GUID_NULL);
    // A part left unset matches anything, so the empty type matches every full type. A part that
    // is set must agree, even when the others do.
    const Case cases[] = {
        {"nothing", CMediaType(), true},
        {"the major type", audioOnly, true},
        {"the subtype", pcmOnly, true},
        {"another subtype", floatAudio, false},
        {"the format", sameFormat, true},
        {"another format block", otherFormat, false},
        {"another major type", CMediaType(&kOtherMajorType), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.partial);
        // This checks the table itself: an entry that is neither partial nor equal to the full
        // type would not test partial matching.
        EXPECT_TRUE(c.type.IsPartiallySpecified() || c.type == full);
        EXPECT_EQ(full.MatchesPartial(&c.type), c.matches);
    }
}

TEST(MediaType, HelpersCopyAndFreeFormatBlocksAndReferences)
{
    // Declared before the type that points to it, so it is destroyed after that type.
    FakeUnknown unknown;
    CMediaType type = withFormat(MEDIATYPE_Audio);
    // Writing the field directly does no counting, so the reference that the type will later
    // release has to be added by hand.
    type.pUnk = &unknown;
    unknown.AddRef(); // the type's own reference
    ASSERT_EQ(unknown.refs(), 2);

    AM_MEDIA_TYPE *created = CreateMediaType(&type);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(type == *created);
    EXPECT_NE(created->pbFormat, type.pbFormat);
    // The count now stands for the fake itself, the type and the created record. The copy below
    // makes it 4.
    EXPECT_EQ(unknown.refs(), 3);

    AM_MEDIA_TYPE copied;
    ASSERT_EQ(CopyMediaType(&copied, created), S_OK);
    EXPECT_NE(copied.pbFormat, created->pbFormat);
    EXPECT_EQ(unknown.refs(), 4);
    // FreeMediaType releases what the record holds and clears the fields, but not the record,
    // which is a local here. DeleteMediaType also frees the record, so it belongs with
    // CreateMediaType.
    FreeMediaType(copied);
    EXPECT_EQ(copied.pbFormat, nullptr);
    EXPECT_EQ(copied.cbFormat, 0u);
    EXPECT_EQ(copied.pUnk, nullptr);
    EXPECT_EQ(unknown.refs(), 3);

    DeleteMediaType(created);
    EXPECT_EQ(unknown.refs(), 2);
    DeleteMediaType(nullptr);
    EXPECT_EQ(CreateMediaType(nullptr), nullptr);
    EXPECT_EQ(CopyMediaType(nullptr, &type), E_POINTER);
    EXPECT_EQ(CopyMediaType(&copied, nullptr), E_POINTER);

    {
        CMediaType copy(type);
        EXPECT_EQ(unknown.refs(), 3);
    }
    EXPECT_EQ(unknown.refs(), 2) << "a CMediaType releases its pUnk";
    // The empty type has no pUnk, so the assignment drops the held reference and leaves the
    // destructor none to release.
    type = CMediaType();
    EXPECT_EQ(unknown.refs(), 1) << "assignment releases what the type held";
}

} // namespace
