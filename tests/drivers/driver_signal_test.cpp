// What the simulated driver puts in its buffers and how it reads its settings, tested on the
// pure functions that the driver module and the recording checks share.
#include "ASIOSource/conversion/sample_converters.h"
#include "drivers/simulated_asio/driver_settings.h"
#include "drivers/simulated_asio/sample_encoding.h"
#include "drivers/simulated_asio/test_signal.h"
#include "tests/support/fake_asio_driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// The inverse of the frame multiplier modulo 2^32, by Newton's iteration.
uint32_t inverseOfFrameMultiplier() {
    // An odd number times itself is 1 modulo 8, so the multiplier starts as its own inverse in the
    // low 3 bits. A step doubles the correct bits (3, 6, 12, 24, 48), so five steps more than
    // cover 32. The arithmetic must stay unsigned, since it relies on wrapping.
    uint32_t x = kPatternFrameMultiplier;
    for (int i = 0; i < 5; ++i) x *= 2u - kPatternFrameMultiplier * x;
    return x;
}

// The word is frame * 2654435761 + channel * 1779033703 modulo 2^32, read as a signed number. For
// channel 1, frame 1 the sum 4433469464 wraps to 138502168.
TEST(TestSignal, PatternIsTheDocumentedWordOfChannelAndFrame) {
    const struct {
        int32_t channel;
        uint64_t frame;
        int32_t word;
    } cases[] = {
        {0, 0, 0},
        {0, 1, -1640531535},       // 2654435761 - 2^32
        {1, 0, 1779033703},
        {1, 1, static_cast<int32_t>(2654435761u + 1779033703u)},
        {0, (1ull << 32) + 1, -1640531535},  // only the low 32 bits of the frame index count
    };
    for (const auto &c : cases) EXPECT_EQ(c.word, patternSample(c.channel, c.frame)) << c.channel << " " << c.frame;
}

// Solves the pattern's equation backwards: given a target word, it finds the frame that must
// produce it, then asks patternSample for that frame. Because the frame multiplier is odd and so
// invertible modulo 2^32, such a frame exists for any word and channel.
TEST(TestSignal, PatternOfEveryChannelReachesBothExtremesOfTheInt32Range) {
    const uint32_t inverse = inverseOfFrameMultiplier();
    // Asserted first because the frames computed below mean nothing if the inverse is wrong.
    ASSERT_EQ(1u, inverse * kPatternFrameMultiplier);
    for (int32_t channel : {0, 1, 7}) {
        for (int32_t target : {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
            const uint32_t offset = static_cast<uint32_t>(channel) * kPatternChannelMultiplier;
            // The channel's share is taken off before the division by the multiplier. Both
            // operations wrap in 32 bits before the result is widened, so the frame is below 2^32.
            // For channel 0 it is simply the target times the inverse.
            const uint64_t frame = (static_cast<uint32_t>(target) - offset) * inverse;
            EXPECT_EQ(target, patternSample(channel, frame)) << channel;
        }
    }
}

// Half scale is 2^30, half of the 2^31 that full scale would be. The comparison is exact, so the
// peaks must round to precisely that word.
TEST(TestSignal, ToneIsAHalfScaleSineOfItsChannelsFrequency) {
    EXPECT_EQ(220.0, toneFrequency(0));
    EXPECT_EQ(330.0, toneFrequency(1));
    // 220 Hz at 44000 Hz and 330 Hz at 33000 Hz both have periods of whole frames.
    const struct {
        // Channel 0 has a period of 44000 / 220 = 200 frames, so frame 50 is the crest and frame
        // 150 the trough; channel 1 has 100 frames and crests at 25. Frame 20000050 is the same
        // crest 100000 periods later, where an accumulated phase error would show.
        int32_t channel;
        double rate;
        uint64_t frame;
        int32_t word;
    } cases[] = {
        {0, 44000.0, 0, 0},           {0, 44000.0, 50, 1 << 30},   {0, 44000.0, 150, -(1 << 30)},
        {0, 44000.0, 200 * 100000 + 50, 1 << 30}, {1, 33000.0, 25, 1 << 30},
    };
    for (const auto &c : cases) EXPECT_EQ(c.word, toneSample(c.channel, c.frame, c.rate)) << c.channel << " " << c.frame;
}

TEST(SampleEncoding, EachTypeHoldsTheWordInItsWidthAndByteOrder) {
    using Bytes = std::vector<uint8_t>;
    // Integer types keep the word's top bits: 16 of them give 0x1234, and the 20-bit type shifts
    // right by 12 to 0x00012345. Float types store the word divided by 2^31, so the most negative
    // word becomes -1.0. The DSD rows expect just the top byte.
    const struct {
        ASIOSampleType type;
        int32_t word;
        Bytes bytes;
    } cases[] = {
        {ASIOSTInt32LSB, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {ASIOSTInt32MSB, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
        {ASIOSTInt16LSB, 0x12345678, {0x34, 0x12}},
        {ASIOSTInt16MSB, 0x12345678, {0x12, 0x34}},
        {ASIOSTInt24LSB, 0x12345678, {0x56, 0x34, 0x12}},
        {ASIOSTInt24MSB, 0x12345678, {0x12, 0x34, 0x56}},
        {ASIOSTInt32LSB16, 0x12345678, {0x34, 0x12, 0x00, 0x00}},
        {ASIOSTInt32LSB24, 0x12345678, {0x56, 0x34, 0x12, 0x00}},
        {ASIOSTInt16LSB, static_cast<int32_t>(0x87654321), {0x65, 0x87}},
        {ASIOSTInt32LSB16, static_cast<int32_t>(0x87654321), {0x65, 0x87, 0xFF, 0xFF}},  // sign-extended
        {ASIOSTFloat32LSB, 0x12345678, {0xb4, 0xa2, 0x11, 0x3e}},
        {ASIOSTFloat32MSB, 0x12345678, {0x3e, 0x11, 0xa2, 0xb4}},
        {ASIOSTFloat64LSB, std::numeric_limits<int32_t>::min(), {0, 0, 0, 0, 0, 0, 0xf0, 0xbf}},
        {ASIOSTInt32MSB20, 0x12345678, {0x00, 0x01, 0x23, 0x45}},
        {ASIOSTDSDInt8LSB1, 0x12345678, {0x12}},
        {ASIOSTDSDInt8NER8, static_cast<int32_t>(0x87654321), {0x87}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(static_cast<int32_t>(c.bytes.size()), encodedSampleWidth(c.type)) << c.type;
        // Room for two samples, filled with a value that the encoder has to overwrite. Padding
        // bytes such as the last two of Int32LSB16 are thereby shown to be written, and the second
        // sample shows that the encoder advances by the sample's width.
        Bytes out(c.bytes.size() * 2, 0xAA);
        const int32_t words[2] = {c.word, c.word};
        encodeSamples(c.type, words, 2, out.data());
        EXPECT_EQ(c.bytes, Bytes(out.begin(), out.begin() + c.bytes.size())) << c.type;
        EXPECT_EQ(c.bytes, Bytes(out.begin() + c.bytes.size(), out.end())) << c.type;
    }
    // The codes the interface leaves undefined, which the sample-type table has no row for.
    for (int32_t code = -2; code <= 64; ++code) {
        // Codes that have a row are skipped here; the table round trip further down covers their
        // widths. An unknown code has to answer 0 so that callers can tell it from a real width.
        if (findSampleType(code) == nullptr) {
            EXPECT_EQ(0, encodedSampleWidth(code)) << code;
        }
    }
}

TEST(DriverSettings, DefaultsAreTwoInTwoOut48000HzAccepting44100And512FramesOfInt32LsbTone) {
    const DriverSettings s;
    EXPECT_EQ(2, s.inputChannels);
    EXPECT_EQ(2, s.outputChannels);
    EXPECT_EQ(48000.0, s.sampleRate);
    EXPECT_TRUE(s.acceptsRate(44100.0));
    EXPECT_TRUE(s.acceptsRate(48000.0));
    // 96000 is neither in the default list nor the nominal rate, which is what acceptsRate goes
    // by.
    EXPECT_FALSE(s.acceptsRate(96000.0));
    EXPECT_EQ(512, s.bufferFrames);
    EXPECT_EQ(ASIOSTInt32LSB, s.sampleType);
    EXPECT_EQ(SignalKind::Tone, s.signal);
}

// Numbers may have blanks around them but nothing else after them, and names are case-sensitive. A
// sample type may be given as its code or its name, with or without the ASIOST prefix. An empty
// text is a valid list but not a valid number.
TEST(DriverSettings, SettingTextsAreAcceptedWithinTheirRangesAndRefusedOutside) {
    const struct {
        const char *name;
        const char *text;
        bool accepted;
    } cases[] = {
        {"Inputs", "0", true},          {"Inputs", "64", true},         {"Inputs", "65", false},
        {"Inputs", "-1", false},        {"Inputs", "2x", false},        {"Inputs", "", false},
        {"Outputs", " 8 ", true},       {"SampleRate", "44100", true},  {"SampleRate", "0", false},
        {"SampleRate", "768001", false}, {"SampleRate", "nan", false},  {"BufferSize", "1", true},
        {"BufferSize", "16384", true},  {"BufferSize", "16385", false}, {"SampleType", "18", true},
        {"SampleType", "ASIOSTInt16MSB", true}, {"SampleType", "Float64LSB", true},
        {"SampleType", "32", true},     {"SampleType", "DSDInt8NER8", true}, {"SampleType", "Int32MSB18", true},
        {"SampleType", "5", false},     {"SampleType", "Int8", false},  {"Signal", "pattern", true},
        {"InputSampleTypes", "", true}, {"InputSampleTypes", "Float32LSB, 16,Int24MSB", true},
        {"InputSampleTypes", "Float32LSB,,Int8", false},
        {"Signal", "Pattern", false},   {"AcceptedRates", "", true},    {"AcceptedRates", "x", false},
        {"Volume", "1", false},
    };
    for (const auto &c : cases) {
        // Fresh settings for each case, so an accepted text cannot influence a later one and the
        // check for the default of 2 inputs below holds.
        DriverSettings s;
        std::string error;
        EXPECT_EQ(c.accepted, applyDriverSetting(&s, c.name, c.text, &error)) << c.name << " \"" << c.text << "\"";
        if (!c.accepted) {
            // The message must name the setting, even one that does not exist, such as Volume.
            EXPECT_NE(std::string::npos, error.find(c.name)) << error;
            EXPECT_EQ(2, s.inputChannels);  // a refused text changes nothing
        }
    }
}

TEST(DriverSettings, InputSampleTypesGiveEachListedInputItsTypeAndTheOthersSampleType) {
    DriverSettings s;
    std::string error;
    ASSERT_TRUE(applyDriverSetting(&s, "SampleType", "Int24LSB", &error));
    // Commas and blanks both separate entries, and codes may be mixed with names: the 2 in the
    // middle is the code of ASIOSTInt32MSB.
    ASSERT_TRUE(applyDriverSetting(&s, "InputSampleTypes", "Float32LSB, 2 ASIOSTDSDInt8MSB1", &error));
    EXPECT_EQ(ASIOSTFloat32LSB, s.inputType(0));
    EXPECT_EQ(ASIOSTInt32MSB, s.inputType(1));
    EXPECT_EQ(ASIOSTDSDInt8MSB1, s.inputType(2));
    EXPECT_EQ(ASIOSTInt24LSB, s.inputType(3));
    // An index outside the list, negative ones included, falls back to SampleType instead of
    // reading past the list.
    EXPECT_EQ(ASIOSTInt24LSB, s.inputType(-1));
    // An empty list replaces the earlier one, so input 0 returns to SampleType.
    ASSERT_TRUE(applyDriverSetting(&s, "InputSampleTypes", "", &error));
    EXPECT_EQ(ASIOSTInt24LSB, s.inputType(0));
}

// The driver's encodings and the engine's sample-type table describe the same layouts: each
// word the driver stores comes back out of the table's converter as that word with the bits
// below the type's valid bits cleared (integer types), or as the word / 2^31 that the driver
// stored (float types). The driver's settings name every type as the table does, and the fake
// driver's buffer sizes agree with the table too.
TEST(SampleEncoding, TheEnginesSampleTypeTableReadsBackWhatTheDriverStores) {
    // Zero, both signs, both extremes and words with distinct bytes, so that a swapped byte, a
    // lost sign or a wrong shift changes at least one of them.
    const int32_t words[] = {0, 1, -1, 0x12345678, static_cast<int32_t>(0x87654321), INT32_MAX, INT32_MIN, 0x00ABCDEF};
    constexpr int32_t kCount = static_cast<int32_t>(std::size(words));
    for (int32_t t = 0; t < kSampleTypeCount; ++t) {
        const SampleTypeInfo &type = kSampleTypes[t];
        SCOPED_TRACE(type.name);
        ASSERT_GT(encodedSampleWidth(type.code), 0) << "the driver produces every type";
        for (const std::string &text : {std::string(type.name), "ASIOST" + std::string(type.name), std::to_string(type.code)}) {
            DriverSettings s;
            std::string error;
            EXPECT_TRUE(applyDriverSetting(&s, "SampleType", text.c_str(), &error)) << text << ": " << error;
            EXPECT_EQ(type.code, s.sampleType) << text;
        }
        // The DSD types have no integer or float value to compare, so just their width of one byte
        // is checked, in the driver and in the fake driver.
        if (type.family == SampleFamily::dsd) {
            EXPECT_EQ(1, encodedSampleWidth(type.code));
            EXPECT_EQ(1u, driverSampleBytes(type.code));
            continue;
        }
        EXPECT_EQ(type.bytes, encodedSampleWidth(type.code));
        EXPECT_EQ(static_cast<size_t>(type.bytes), driverSampleBytes(type.code));
        std::vector<uint8_t> stored(static_cast<size_t>(kCount * type.bytes));
        encodeSamples(type.code, words, kCount, stored.data());
        if (type.family == SampleFamily::integer) {
            int32_t back[kCount];
            findSampleConverters(type.code)->column[static_cast<int>(OutputSampleFormat::int32)](stored.data(), back, kCount, 1);
            for (int32_t k = 0; k < kCount; ++k) {
                // Clears the bits that the type cannot hold. With 24 valid bits the mask removes
                // the low 8, so 0x12345678 is expected back as 0x12345600; with 32 valid bits the
                // mask is empty and the word returns whole.
                const int32_t kept = static_cast<int32_t>(static_cast<uint32_t>(words[k]) & ~((uint64_t{1} << (32 - type.validBits)) - 1));
                EXPECT_EQ(kept, back[k]) << "word " << words[k];
            }
        } else {
            float back[kCount];
            findSampleConverters(type.code)->column[static_cast<int>(OutputSampleFormat::float32)](stored.data(), back, kCount, 1);
            for (int32_t k = 0; k < kCount; ++k) {
                // The expected value is rounded in the order the stored type imposes: to float
                // before the division for 4-byte types, after it for 8-byte ones. INT32_MAX has no
                // exact float and comes back as 1.0 either way.
                const float expected = type.bytes == 4 ? static_cast<float>(words[k]) / 2147483648.0f
                                                       : static_cast<float>(static_cast<double>(words[k]) / 2147483648.0);
                EXPECT_EQ(expected, back[k]) << "word " << words[k];
            }
        }
    }
}

// The list replaces 44100 rather than adding to it. 48000 was accepted as the nominal rate, so it
// drops out once SampleRate becomes 96000, which is accepted without being listed.
TEST(DriverSettings, AcceptedRatesReplaceTheDefaultListAndTheNominalRateStaysAccepted) {
    DriverSettings s;
    std::string error;
    ASSERT_TRUE(applyDriverSetting(&s, "AcceptedRates", "22050, 32000 88200", &error));
    ASSERT_TRUE(applyDriverSetting(&s, "SampleRate", "96000", &error));
    for (double rate : {22050.0, 32000.0, 88200.0, 96000.0}) EXPECT_TRUE(s.acceptsRate(rate)) << rate;
    EXPECT_FALSE(s.acceptsRate(44100.0));
    EXPECT_FALSE(s.acceptsRate(48000.0));
}

}  // namespace
