// The list of formats the pin offers and the reading of a format from a host's media type.
#include "ASIOSource/filter/capture_formats.h"
#include "ASIOSource/filter/wave_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>
#include <vector>

namespace {

// Builds the rate mask the list takes. The bit comes from a rate's place in kStandardRates, not
// from its value, so the order of the arguments doesn't matter. A rate that isn't in that table
// adds no bit and raises no error, so a mistyped rate shows up as a wrong entry count.
uint32_t ratesOf(std::initializer_list<int32_t> rates)
{
    uint32_t bits = 0;
    for (int32_t rate : rates) {
        for (int i = 0; i < kStandardRateCount; ++i) {
            if (kStandardRates[i] == rate)
                bits |= standardRateBit(i);
        }
    }
    return bits;
}

// Copies the list out through count() and at(), so that a test can compare whole runs of entries,
// order included, with one vector comparison.
std::vector<CaptureFormat> entries(const CaptureFormatList &list)
{
    std::vector<CaptureFormat> all;
    for (int i = 0; i < list.count(); ++i)
        all.push_back(list.at(i));
    return all;
}

TEST(CaptureFormatList, ListsEachAcceptedRateForEachFittingChannelCountWithTheCurrentFormatFirst)
{
    // Every row's current format is itself one of the products of its counts and rates, which lets
    // the size check below count it once. The last row's 0x7FF has eleven bits set, one for each
    // of the eleven rates it lists.
    const struct {
        const char *name;
        uint32_t rates;
        int inputs;
        CaptureFormat current;
        std::vector<int> channelCounts;  // in listed order
        std::vector<int> listedRates;
    } cases[] = {
        {"stereo driver", ratesOf({44100, 48000}), 2, {2, 16, 44100, false}, {1, 2}, {44100, 48000}},
        {"eight inputs", ratesOf({8000, 96000, 192000}), 8, {8, 16, 96000, false}, {1, 2, 4, 6, 8}, {8000, 96000, 192000}},
        {"three inputs", ratesOf({48000}), 3, {3, 16, 48000, false}, {1, 2, 3}, {48000}},
        {"ten inputs", ratesOf({48000}), 10, {10, 16, 48000, false}, {1, 2, 4, 6, 8, 10}, {48000}},
        {"sixteen inputs", ratesOf({48000}), 16, {16, 16, 48000, false}, {1, 2, 4, 6, 8, 16}, {48000}},
        {"forty inputs list 32 and 40", ratesOf({44100}), 40, {32, 16, 44100, false}, {1, 2, 4, 6, 8, 16, 32, 40},
         {44100}},
        {"33 inputs", ratesOf({48000}), 33, {32, 16, 48000, false}, {1, 2, 4, 6, 8, 16, 32, 33}, {48000}},
        {"70 inputs list 64 at most", ratesOf({48000}), 70, {64, 24, 48000, false}, {1, 2, 4, 6, 8, 16, 32, 64},
         {48000}},
        {"thirty-two inputs", ratesOf({48000}), 32, {32, 16, 48000, false}, {1, 2, 4, 6, 8, 16, 32}, {48000}},
        {"every standard rate", 0x7FF, 1, {1, 16, 8000, false}, {1},
         {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureFormatList list(c.rates, c.inputs, c.current);
        const std::vector<CaptureFormat> all = entries(list);
        // The four is the number of sample formats. The stereo driver has 2 counts and 2 rates, so
        // 4 * 2 * 2 = 16 entries. A mismatch ends the test here, because all[0] and begin() + 1
        // below need a list that isn't empty.
        ASSERT_EQ(all.size(), 4 * c.channelCounts.size() * c.listedRates.size()) << "the current format once";
        EXPECT_EQ(all[0], c.current);

        // The whole product in listing order: the sample format changes slowest and the rate
        // fastest. For the stereo driver it starts 1 channel at 44100, 1 at 48000, 2 at 44100, 2
        // at 48000, all at 16 bits.
        std::vector<CaptureFormat> expected;
        for (const SampleFormat sample : {SampleFormat{16, false}, SampleFormat{24, false}, SampleFormat{32, false},
                                          SampleFormat{32, true}})
            for (int channels : c.channelCounts)
                for (int rate : c.listedRates)
                    expected.push_back(CaptureFormat{channels, sample.bits, rate, sample.isFloat});
        // The current format is moved to the front, not copied there, so the entries after it must
        // equal the product with that one format taken out and the others still in order.
        std::vector<CaptureFormat> rest(all.begin() + 1, all.end());
        std::vector<CaptureFormat> expectedRest;
        for (const CaptureFormat &format : expected)
            if (!(format == c.current))
                expectedRest.push_back(format);
        EXPECT_EQ(rest, expectedRest) << "16, 24, 32 bits and float, then channel counts, then rates, in order";
        // Membership is asked of the full product, so the current format has to be found as well
        // as the entries behind it.
        for (const CaptureFormat &format : expected)
            EXPECT_TRUE(list.contains(format));
    }
}

// A current format outside the product adds an entry instead of moving one: 1 + 4 sample formats *
// 2 channel counts * 1 rate = 9. Entries 1 and 2 are then 16-bit, 3 and 4 are 24-bit, 5 and 6 are
// 32-bit, and 7 and 8 are float.
TEST(CaptureFormatList, ACurrentFormatOutsideTheFactsIsEntryZeroAndTheOnlyOneOfItsKind)
{
    const CaptureFormat odd{2, 16, 12345, false};
    const CaptureFormatList list(ratesOf({44100}), 2, odd);
    ASSERT_EQ(list.count(), 9);
    EXPECT_EQ(list.at(0), odd);
    EXPECT_EQ(list.at(1), (CaptureFormat{1, 16, 44100, false}));
    EXPECT_EQ(list.at(2), (CaptureFormat{2, 16, 44100, false}));
    EXPECT_EQ(list.at(3), (CaptureFormat{1, 24, 44100, false}));
    EXPECT_EQ(list.at(8), (CaptureFormat{2, 32, 44100, true}));
    EXPECT_TRUE(list.contains(odd));
    EXPECT_TRUE(list.contains(CaptureFormat{2, 32, 44100, true}));
    // Each refused format differs from a listed one in a single field, so each line tests one
    // field of the lookup: the rate, the integer sample size, the float sample size and the
    // channel count.
    EXPECT_FALSE(list.contains(CaptureFormat{2, 16, 48000, false}));
    EXPECT_FALSE(list.contains(CaptureFormat{2, 20, 44100, false}));
    EXPECT_FALSE(list.contains(CaptureFormat{2, 64, 44100, true}));
    EXPECT_FALSE(list.contains(CaptureFormat{3, 16, 44100, false}));

    const CaptureFormatList none(0, 0, odd);
    EXPECT_EQ(none.count(), 1) << "without a driver's facts only the current format";
}

// The result points into the caller's wave and owns nothing, so wave must outlive it and the
// result must not be passed to FreeMediaType. The length is given separately from the real size of
// the structure, which lets a row claim a block shorter than the memory behind it.
AM_MEDIA_TYPE waveType(const GUID &major, const GUID &sub, const GUID &formatType, WAVEFORMATEXTENSIBLE &wave,
                       ULONG bytes)
{
    AM_MEDIA_TYPE type;
    // Clears the fields that aren't set below, such as pUnk and lSampleSize, so that no row
    // depends on stack contents.
    std::memset(&type, 0, sizeof type);
    type.majortype = major;
    type.subtype = sub;
    type.formattype = formatType;
    type.cbFormat = bytes;
    type.pbFormat = reinterpret_cast<BYTE *>(&wave);
    return type;
}

TEST(FormatOfMediaType, ReadsChannelsRateBitsAndSampleKindAndNothingElse)
{
    const GUID kVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    WAVEFORMATEXTENSIBLE pcm = makeWaveFormat(2, 16, 48000, false);
    WAVEFORMATEXTENSIBLE edited = pcm;
    edited.Format.nChannels = 6;
    edited.Format.nSamplesPerSec = 96000;  // block alignment and byte rate left as they were
    WAVEFORMATEXTENSIBLE wide = makeWaveFormat(8, 16, 44100, false);
    WAVEFORMATEXTENSIBLE floats = makeWaveFormat(2, 32, 48000, true);
    // Made as 32-bit integer PCM and then retagged. This gives a float format in the plain 18-byte
    // layout, where the tag alone tells float from integer, unlike the extensible layout with its
    // subformat.
    WAVEFORMATEXTENSIBLE floatTag = makeWaveFormat(1, 32, 44100, false);
    floatTag.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    // The lengths are those of the Windows structures: 40 for WAVEFORMATEXTENSIBLE, 18 for
    // WAVEFORMATEX and 16 for WAVEFORMATEX without cbSize. At 15 the last byte of wBitsPerSample
    // falls outside the block, so the type is refused. The rows point at the locals above, which
    // therefore have to stay unchanged while the table is in use.
    const struct {
        const char *name;
        AM_MEDIA_TYPE type;
        bool read;
        CaptureFormat format;
    } cases[] = {
        {"plain PCM", waveType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, pcm, 18), true, {2, 16, 48000, false}},
        {"an edited entry", waveType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, edited, 18), true,
         {6, 16, 96000, false}},
        {"the 16 bytes that select", waveType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, pcm, 16), true,
         {2, 16, 48000, false}},
        {"extensible PCM", waveType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, wide, 40), true,
         {8, 16, 44100, false}},
        {"extensible float", waveType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, floats, 40), true,
         {2, 32, 48000, true}},
        {"float tag", waveType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, floatTag, 18), true,
         {1, 32, 44100, true}},
        {"float subformat under the PCM subtype",
         waveType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, floats, 40), false, {}},
        {"PCM tag under the float subtype",
         waveType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, pcm, 18), false, {}},
        {"a block too short", waveType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, pcm, 15), false, {}},
        {"no block", waveType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, pcm, 0), false, {}},
        {"video", waveType(kVideo, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, pcm, 18), false, {}},
        {"another format type", waveType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL, pcm, 18), false, {}},
        {"another subtype", waveType(MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx, pcm, 18), false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AM_MEDIA_TYPE type = c.type;
        // An empty block comes with a null pointer, so a reader that looked at the fields before
        // the length would crash here.
        if (c.type.cbFormat == 0)
            type.pbFormat = nullptr;
        // Starts from values no row expects, so a successful read has to store channels, bits and
        // rate itself. After a refusal the contents are not checked.
        CaptureFormat format{-1, -1, -1, false};
        EXPECT_EQ(formatOfMediaType(type, &format), c.read);
        if (c.read) {
            EXPECT_EQ(format, c.format);
        }
    }
}

// Minimum and maximum are both the format's own value, so the range holds one format. The steps
// are still 1, since a host that walks a range by a step of 0 would not advance.
TEST(CapabilitiesOf, GivesOneFormatAsItsOwnRangeWithGranularitiesOfOne)
{
    using Range = std::tuple<ULONG, ULONG, ULONG>;
    const AUDIO_STREAM_CONFIG_CAPS caps = capabilitiesOf(CaptureFormat{6, 16, 96000, false});
    EXPECT_TRUE(IsEqualGUID(caps.guid, MEDIATYPE_Audio));
    EXPECT_EQ(Range(caps.MinimumChannels, caps.MaximumChannels, caps.ChannelsGranularity), Range(6, 6, 1));
    EXPECT_EQ(Range(caps.MinimumBitsPerSample, caps.MaximumBitsPerSample, caps.BitsPerSampleGranularity),
              Range(16, 16, 1));
    EXPECT_EQ(Range(caps.MinimumSampleFrequency, caps.MaximumSampleFrequency, caps.SampleFrequencyGranularity),
              Range(96000, 96000, 1));
}

}  // namespace
