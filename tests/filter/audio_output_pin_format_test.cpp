// The pin's wave format record, the media type it offers and accepts, and the allocator sizing.
#include "tests/filter/filter_harness.h"
#include "tests/filter/granting_allocator.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The published major type of video: a type the pin never takes.
const GUID kVideoMajorType = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The tests call the pin's methods directly, with no downstream filter, so the results depend only
// on the format record and the arguments.
class AudioOutputPinFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetCaptureEngine();
        filter.reset(newLiveSource());
        ASSERT_TRUE(filter);
    }
    void TearDown() override
    {
        filter.reset();
        resetCaptureEngine();
    }
    CAudioOutputPin *pin() const { return filter->pin(); }

    ComRef<CLiveSource> filter;
};

// A row holds the arguments of SetFormat, then the wave format record they must produce, then the
// size and subtype of the media type offered from that record.
struct FormatCase {
    const char *name;
    int channels, bits, rate, isFloat;
    WORD tag;
    // Channels * bits / 8, for example 33 * 24 / 8 = 99.
    WORD blockAlign;
    // Rate * block alignment, for example 44100 * 6 = 264600.
    DWORD bytesPerSecond;
    // Counts the bytes after the plain WAVEFORMATEX: 0 for a plain record, 22 for an extensible
    // one, which is 40 - 18.
    WORD cbSize;
    // Stays 0 in a plain record, as do the mask and the sub-format; an extensible one repeats the
    // bit depth here.
    WORD validBits;
    // In these rows integer formats with 3 to 32 channels get the same mask, 63, whatever their
    // count. Above 32 channels, and for float, it is 0.
    DWORD channelMask;
    GUID subFormat;
    ULONG blockBytes;  // of the format block GetMediaType hands out
    GUID subtype;
};

TEST_F(AudioOutputPinFormat, SetFormatFillsTheRecordThatGetMediaTypeOffers)
{
    // Integer samples with one or two channels give a plain record, even at 24 bits. More
    // channels, or float samples with any channel count listed here, give an extensible one.
    const FormatCase cases[] = {
        {"stereo default", 2, 16, 44100, 0, WAVE_FORMAT_PCM, 4, 176400, 0, 0, 0, GUID_NULL, 18, MEDIASUBTYPE_PCM},
        {"mono", 1, 16, 44100, 0, WAVE_FORMAT_PCM, 2, 88200, 0, 0, 0, GUID_NULL, 18, MEDIASUBTYPE_PCM},
        {"stereo 24 bits", 2, 24, 44100, 0, WAVE_FORMAT_PCM, 6, 264600, 0, 0, 0, GUID_NULL, 18, MEDIASUBTYPE_PCM},
        {"three channels", 3, 16, 44100, 0, WAVE_FORMAT_EXTENSIBLE, 6, 264600, 22, 16, 63, KSDATAFORMAT_SUBTYPE_PCM,
         40, MEDIASUBTYPE_PCM},
        {"six channels", 6, 16, 44100, 0, WAVE_FORMAT_EXTENSIBLE, 12, 529200, 22, 16, 63, KSDATAFORMAT_SUBTYPE_PCM, 40,
         MEDIASUBTYPE_PCM},
        {"eight channels", 8, 16, 48000, 0, WAVE_FORMAT_EXTENSIBLE, 16, 768000, 22, 16, 63, KSDATAFORMAT_SUBTYPE_PCM,
         40, MEDIASUBTYPE_PCM},
        {"32 channels, the most with speakers", 32, 16, 48000, 0, WAVE_FORMAT_EXTENSIBLE, 64, 3072000, 22, 16, 63,
         KSDATAFORMAT_SUBTYPE_PCM, 40, MEDIASUBTYPE_PCM},
        {"33 channels without speakers", 33, 24, 48000, 0, WAVE_FORMAT_EXTENSIBLE, 99, 4752000, 22, 24, 0,
         KSDATAFORMAT_SUBTYPE_PCM, 40, MEDIASUBTYPE_PCM},
        {"64 channels without speakers", 64, 32, 44100, 0, WAVE_FORMAT_EXTENSIBLE, 256, 11289600, 22, 32, 0,
         KSDATAFORMAT_SUBTYPE_PCM, 40, MEDIASUBTYPE_PCM},
        {"64 float channels", 64, 32, 96000, 1, WAVE_FORMAT_EXTENSIBLE, 256, 24576000, 22, 32, 0,
         KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 40, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
        {"float stereo", 2, 32, 48000, 1, WAVE_FORMAT_EXTENSIBLE, 8, 384000, 22, 32, 0,
         KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 40, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
        {"float mono", 1, 32, 44100, 1, WAVE_FORMAT_EXTENSIBLE, 4, 176400, 22, 32, 0,
         KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 40, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pin()->SetFormat(c.channels, c.bits, c.rate, c.isFloat), S_OK);

        const WAVEFORMATEXTENSIBLE record = pin()->format();
        EXPECT_EQ(record.Format.wFormatTag, c.tag);
        EXPECT_EQ(record.Format.nChannels, c.channels);
        EXPECT_EQ(record.Format.nSamplesPerSec, static_cast<DWORD>(c.rate));
        EXPECT_EQ(record.Format.nAvgBytesPerSec, c.bytesPerSecond);
        EXPECT_EQ(record.Format.nBlockAlign, c.blockAlign);
        EXPECT_EQ(record.Format.wBitsPerSample, c.bits);
        EXPECT_EQ(record.Format.cbSize, c.cbSize);
        EXPECT_EQ(record.Samples.wValidBitsPerSample, c.validBits);
        EXPECT_EQ(record.dwChannelMask, c.channelMask);
        EXPECT_TRUE(IsEqualGUID(record.SubFormat, c.subFormat));

        CMediaType type;
        ASSERT_EQ(pin()->GetMediaType(0, &type), S_OK);
        EXPECT_TRUE(IsEqualGUID(*type.Type(), MEDIATYPE_Audio));
        EXPECT_TRUE(IsEqualGUID(*type.Subtype(), c.subtype));
        EXPECT_TRUE(IsEqualGUID(*type.FormatType(), FORMAT_WaveFormatEx));
        EXPECT_FALSE(type.IsTemporalCompressed());
        EXPECT_TRUE(type.IsFixedSize());
        // The fixed sample size is one block, meaning one sample for every channel, and not the
        // size of a delivered buffer.
        EXPECT_EQ(type.GetSampleSize(), c.blockAlign);
        // This has to be fatal, because the comparison below reads that many bytes from the block:
        // 18 for a plain record, 40 for an extensible one.
        ASSERT_EQ(type.FormatLength(), c.blockBytes);
        EXPECT_EQ(std::memcmp(type.Format(), &record, c.blockBytes), 0) << "the block is the record's first bytes";
    }
}

TEST_F(AudioOutputPinFormat, SetFormatRefusesAZeroCountBitDepthOrRateAndKeepsTheRecord)
{
    // The starting record differs from the default stereo format and from the refused arguments,
    // so a field written before the refusal would show in the comparison.
    ASSERT_EQ(pin()->SetFormat(6, 16, 48000, 0), S_OK);
    const WAVEFORMATEXTENSIBLE before = pin()->format();
    // Each row has a single zero, so each of the three checks is exercised on its own.
    const int refused[][3] = {{0, 16, 44100}, {2, 0, 44100}, {2, 16, 0}};
    for (const auto &args : refused) {
        EXPECT_EQ(pin()->SetFormat(args[0], args[1], args[2], 0), E_INVALIDARG);
        const WAVEFORMATEXTENSIBLE after = pin()->format();
        EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
    }
}

TEST_F(AudioOutputPinFormat, SetFormatKeepsTheLow16BitsOfCountsAndAlignmentsWhateverTheirSize)
{
    // The results follow from keeping the low bits. For 0x10010 bits, 2 * 0x10010 / 8 = 0x4004,
    // while the depth itself is stored as 16. For -16 bits the alignment is -4, stored as 0xFFFC.
    // A rate of -1 becomes 0xFFFFFFFF, and times 4 it wraps to 0xFFFFFFFC.
    const struct {
        const char *name;
        int channels, bits, rate;
        WORD wordChannels, wordBits, blockAlign;
        DWORD samplesPerSec, bytesPerSecond;
    } cases[] = {
        {"a count beyond 16 bits", 0x10002, 16, 44100, 2, 16, 4, 44100, 176400},
        {"an alignment beyond 31 bits", 0x40000001, 16, 44100, 1, 16, 2, 44100, 88200},
        {"a bit depth beyond 16 bits", 2, 0x10010, 44100, 2, 16, 0x4004, 44100, 44100u * 0x4004},
        {"a negative bit depth", 2, -16, 44100, 2, 0xFFF0, 0xFFFC, 44100, 44100u * 0xFFFC},
        {"a negative rate", 2, 16, -1, 2, 16, 4, 0xFFFFFFFF, 0xFFFFFFFC},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pin()->SetFormat(c.channels, c.bits, c.rate, 0), S_OK);
        const WAVEFORMATEXTENSIBLE record = pin()->format();
        EXPECT_EQ(record.Format.nChannels, c.wordChannels);
        EXPECT_EQ(record.Format.wBitsPerSample, c.wordBits);
        EXPECT_EQ(record.Format.nBlockAlign, c.blockAlign);
        EXPECT_EQ(record.Format.nSamplesPerSec, c.samplesPerSec);
        // The byte rate is built from the alignment already cut to 16 bits: with 0x40000001
        // channels it is 44100 * 2 = 88200.
        EXPECT_EQ(record.Format.nAvgBytesPerSec, c.bytesPerSecond);
    }
}

TEST_F(AudioOutputPinFormat, GetMediaTypeOffersExactlyOneTypeAndLeavesTheTypeAloneOtherwise)
{
    CMediaType type;
    // The type starts out as video so that any write by a call that offers nothing would be
    // noticed.
    type.SetType(&kVideoMajorType);
    // An index past the single type gives a success code, which ends an enumeration normally,
    // whereas a negative index is an error.
    EXPECT_EQ(pin()->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(pin()->GetMediaType(-1, &type), E_INVALIDARG);
    EXPECT_TRUE(IsEqualGUID(*type.Type(), kVideoMajorType));
    EXPECT_EQ(type.Format(), nullptr);
}

// A media type built field by field for the acceptance table.
CMediaType audioType(const GUID &major, const GUID &sub, const GUID &formatType, WORD channels, DWORD rate,
                     WORD bits, WORD blockAlign, ULONG blockBytes)
{
    CMediaType type;
    type.SetType(&major);
    type.SetSubtype(&sub);
    type.SetFormatType(&formatType);
    // With blockBytes at 0 the type keeps its identifiers but has no format block, which
    // SetMediaType answers differently from a block that is too short.
    if (blockBytes > 0) {
        WAVEFORMATEXTENSIBLE wave;
        // Clearing the whole structure gives the bytes past the plain fields a known value when
        // the block is 40 bytes long.
        std::memset(&wave, 0, sizeof wave);
        wave.Format.wFormatTag = WAVE_FORMAT_PCM;
        wave.Format.nChannels = channels;
        wave.Format.nSamplesPerSec = rate;
        wave.Format.wBitsPerSample = bits;
        wave.Format.nBlockAlign = blockAlign;
        wave.Format.nAvgBytesPerSec = rate * blockAlign;
        // Copies only the first blockBytes bytes of the local record, so the count must not exceed
        // its 40 bytes. A smaller count cuts the block off, even inside a field.
        type.SetFormat(reinterpret_cast<const BYTE *>(&wave), blockBytes);
    }
    return type;
}

TEST_F(AudioOutputPinFormat, CheckMediaTypeLooksAtTheIdentifiersAndSetMediaTypeAlsoAtTheRecordsThreeFields)
{
    // This is the record that the rows below are compared with: 2 channels, 44100 Hz, 16 bits,
    // integer.
    ASSERT_EQ(pin()->SetFormat(2, 16, 44100, 0), S_OK);
    const GUID &audio = MEDIATYPE_Audio;
    const GUID &pcm = MEDIASUBTYPE_PCM;
    const GUID &wave = FORMAT_WaveFormatEx;
    // The two expected results differ where the identifiers are acceptable but the details
    // disagree with the record. A block alignment of 7 passes both, since it is not among the
    // compared fields. The bit depth is the last field read and ends at byte 16, so a block of 16
    // bytes is enough and one of 15 is refused. Float samples pass the check but cannot be set on
    // an integer record.
    struct Case {
        const char *name;
        CMediaType type;
        HRESULT check;
        HRESULT set;
    } cases[] = {
        {"the offered type", audioType(audio, pcm, wave, 2, 44100, 16, 4, 18), S_OK, S_OK},
        {"another block alignment", audioType(audio, pcm, wave, 2, 44100, 16, 7, 18), S_OK, S_OK},
        {"an extensible-sized block", audioType(audio, pcm, wave, 2, 44100, 16, 4, 40), S_OK, S_OK},
        {"the 16 bytes that are read", audioType(audio, pcm, wave, 2, 44100, 16, 4, 16), S_OK, S_OK},
        {"other channels", audioType(audio, pcm, wave, 1, 44100, 16, 2, 18), S_OK, E_INVALIDARG},
        {"another rate", audioType(audio, pcm, wave, 2, 48000, 16, 4, 18), S_OK, E_INVALIDARG},
        {"another bit depth", audioType(audio, pcm, wave, 2, 44100, 24, 6, 18), S_OK, E_INVALIDARG},
        {"a block too short to read", audioType(audio, pcm, wave, 2, 44100, 16, 4, 15), S_OK, E_INVALIDARG},
        {"no format block", audioType(audio, pcm, wave, 2, 44100, 16, 4, 0), S_OK, E_OUTOFMEMORY},
        {"video", audioType(kVideoMajorType, pcm, wave, 2, 44100, 16, 4, 18), E_INVALIDARG, E_INVALIDARG},
        {"float samples on an integer record", audioType(audio, MEDIASUBTYPE_IEEE_FLOAT, wave, 2, 44100, 16, 4, 18),
         S_OK, E_INVALIDARG},
        {"another format type", audioType(audio, pcm, GUID_NULL, 2, 44100, 16, 4, 18), E_INVALIDARG, E_INVALIDARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pin()->CheckMediaType(&c.type), c.check);
        // Set is called even where the check has refused the type, which shows that it does not
        // rely on the caller having checked first.
        EXPECT_EQ(pin()->SetMediaType(&c.type), c.set);
    }
    EXPECT_EQ(pin()->CheckMediaType(nullptr), E_POINTER);
}

TEST_F(AudioOutputPinFormat, DecideBufferSizeAsksForOneSecondInOneBufferAndRefusesAShortGrant)
{
    struct Case {
        const char *name;
        int channels, rate;
        HRESULT setResult;
        // A value of 0 makes the allocator grant what was asked, as the first row shows; other
        // values replace the granted size.
        LONG granted;
        // One second at 16 bits: 44100 * 2 * 2 = 176400, and 48000 * 8 * 2 = 768000.
        LONG expectedRequest;
        HRESULT expected;
    } cases[] = {
        {"granted as asked", 2, 44100, S_OK, 0, 176400, S_OK},
        {"granted more", 2, 44100, S_OK, 200000, 176400, S_OK},
        {"granted one byte less", 2, 44100, S_OK, 176399, 176400, E_FAIL},
        {"allocator refuses", 2, 44100, VFW_E_ALREADY_COMMITTED, 0, 176400, VFW_E_ALREADY_COMMITTED},
        {"eight channels at 48000 Hz", 8, 48000, S_OK, 0, 768000, S_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pin()->SetFormat(c.channels, 16, c.rate, 0), S_OK);
        GrantingAllocator allocator;
        allocator.result = c.setResult;
        allocator.grantedBytes = c.granted;
        ALLOCATOR_PROPERTIES request{};
        // Values other than zero stand for what downstream asked for, so that overwriting the
        // whole request instead of only its count and size would be noticed.
        request.cbAlign = 8;
        request.cbPrefix = 4;
        EXPECT_EQ(pin()->DecideBufferSize(&allocator, &request), c.expected);
        // A short grant is not tried again: 176399 bytes against 176400 fails after a single call.
        EXPECT_EQ(allocator.calls, 1);
        EXPECT_EQ(allocator.requested.cBuffers, 1);
        EXPECT_EQ(allocator.requested.cbBuffer, c.expectedRequest);
        EXPECT_EQ(allocator.requested.cbAlign, 8) << "downstream's alignment is kept";
        EXPECT_EQ(allocator.requested.cbPrefix, 4) << "downstream's prefix is kept";
    }
    GrantingAllocator allocator;
    ALLOCATOR_PROPERTIES request{};
    EXPECT_EQ(pin()->DecideBufferSize(nullptr, &request), E_POINTER);
    EXPECT_EQ(pin()->DecideBufferSize(&allocator, nullptr), E_POINTER);
    // Both null arguments are refused before the allocator is touched.
    EXPECT_EQ(allocator.calls, 0);
}

// Adds a real downstream filter to the format fixture, so that type negotiation and allocator
// choice run through the base classes. The filters are never started here, which lets the pins
// connect and disconnect freely.
class AudioOutputPinConnection : public AudioOutputPinFormat {
protected:
    void SetUp() override
    {
        AudioOutputPinFormat::SetUp();
        sink.reset(CSinkFilter::Create());
    }
    void TearDown() override
    {
        // Tests may end with or without a connection. When there is one, both ends must let go
        // before the sink and then the source are released.
        if (pin()->IsConnected()) {
            pin()->Disconnect();
            sink->InputPin()->Disconnect();
        }
        sink.reset();
        AudioOutputPinFormat::TearDown();
    }
    ComRef<CSinkFilter> sink;
};

TEST_F(AudioOutputPinConnection, ConnectsWithTheOfferedTypeAndAOneSecondBuffer)
{
    ASSERT_EQ(pin()->Connect(sink->InputPin(), nullptr), S_OK);
    // The pin fills this with a copy that owns its format block, so it has to be freed after the
    // comparison.
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(pin()->ConnectionMediaType(&connected), S_OK);
    CMediaType offered;
    ASSERT_EQ(pin()->GetMediaType(0, &offered), S_OK);
    // Compares the format block as well as the identifiers, so the connection must carry the same
    // record that the pin offers.
    EXPECT_TRUE(offered == connected);
    FreeMediaType(connected);

    // This is the allocator that the source told the sink about, so its properties are the ones
    // agreed for the connection.
    ASSERT_NE(sink->NotifiedAllocator(), nullptr);
    ALLOCATOR_PROPERTIES properties{};
    ASSERT_EQ(sink->NotifiedAllocator()->GetProperties(&properties), S_OK);
    EXPECT_EQ(properties.cBuffers, 1);
    // Not an exact match, because an allocator may grant more than was asked.
    EXPECT_GE(properties.cbBuffer, 176400);
}

TEST_F(AudioOutputPinConnection, RefusesADownstreamAllocatorThatGrantsLessThanOneSecond)
{
    // The base classes then fall back to an allocator of the pin's own, sized as asked.
    sink->LimitAllocatorBufferSize(176400 - 4);
    // Connecting still succeeds although downstream's allocator is 4 bytes short of a second. The
    // size check below shows that the allocator finally chosen is not the short one.
    ASSERT_EQ(pin()->Connect(sink->InputPin(), nullptr), S_OK);
    ALLOCATOR_PROPERTIES properties{};
    ASSERT_NE(sink->NotifiedAllocator(), nullptr);
    ASSERT_EQ(sink->NotifiedAllocator()->GetProperties(&properties), S_OK);
    EXPECT_GE(properties.cbBuffer, 176400);
}

// Every format the capture path produces connects, with one second of buffer at its sample
// width, and capture then produces what the connection says, even after the record changed.
TEST_F(AudioOutputPinConnection, ConnectsWithEachProducibleFormatAndCaptureFollowsTheConnection)
{
    // The one-second size is channels * bytes per sample * rate, for example 6 * 3 * 48000 =
    // 864000. In rows that do not connect it is unused, and the produced format is the 16-bit
    // fallback that the pin reports for widths capture cannot produce.
    const struct {
        const char *name;
        int channels, bits, rate, isFloat;
        bool connects;
        LONG oneSecond;
        OutputSampleFormat produced;
    } cases[] = {
        {"16 bits", 2, 16, 44100, 0, true, 176400, OutputSampleFormat::int16},
        {"24 bits", 2, 24, 44100, 0, true, 264600, OutputSampleFormat::int24},
        {"24 bits, six channels", 6, 24, 48000, 0, true, 864000, OutputSampleFormat::int24},
        {"32 bits", 2, 32, 48000, 0, true, 384000, OutputSampleFormat::int32},
        {"float", 2, 32, 48000, 1, true, 384000, OutputSampleFormat::float32},
        {"float, three channels", 3, 32, 44100, 1, true, 529200, OutputSampleFormat::float32},
        {"8 bits", 2, 8, 44100, 0, false, 0, OutputSampleFormat::int16},
        {"20 bits", 2, 20, 44100, 0, false, 0, OutputSampleFormat::int16},
        {"16-bit float", 2, 16, 44100, 1, false, 0, OutputSampleFormat::int16},
        {"64-bit float", 2, 64, 44100, 1, false, 0, OutputSampleFormat::int16},
    };
    // The sink takes every type, so a failed connection in the last four rows is the source pin's
    // own refusal.
    sink->AcceptOnly([](const CMediaType &) { return true; });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pin()->SetFormat(c.channels, c.bits, c.rate, c.isFloat), S_OK);
        // This is checked before connecting, and so also for the formats that will be refused.
        EXPECT_EQ(pin()->captureSampleFormat(), c.produced) << "unconnected, the record decides";
        const HRESULT connected = pin()->Connect(sink->InputPin(), nullptr);
        if (!c.connects) {
            EXPECT_TRUE(FAILED(connected));
            EXPECT_FALSE(pin()->IsConnected());
            // A refused connection leaves nothing to undo, so the next row can start at once.
            continue;
        }
        ASSERT_EQ(connected, S_OK);
        AM_MEDIA_TYPE type{};
        ASSERT_EQ(pin()->ConnectionMediaType(&type), S_OK);
        EXPECT_TRUE(IsEqualGUID(type.subtype, c.isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM));
        FreeMediaType(type);
        ALLOCATOR_PROPERTIES properties{};
        ASSERT_NE(sink->NotifiedAllocator(), nullptr);
        ASSERT_EQ(sink->NotifiedAllocator()->GetProperties(&properties), S_OK);
        EXPECT_GE(properties.cbBuffer, c.oneSecond);

        // The record is changed to 16-bit integer under a live connection. In the 24-bit, 32-bit
        // and float rows, a pin that still read its record would now answer int16.
        ASSERT_EQ(pin()->SetFormat(c.channels, 16, c.rate, 0), S_OK);
        EXPECT_EQ(pin()->captureSampleFormat(), c.produced) << "connected, the connection decides";
        // Both ends are released so that the next row negotiates a new type and allocator on the
        // same pins.
        pin()->Disconnect();
        sink->InputPin()->Disconnect();
    }
}

}  // namespace
