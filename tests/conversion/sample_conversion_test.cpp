/*
 * Checks the conversion of 32-bit integer channels to interleaved 16-bit samples against a
 * definition made of two passes, integer to float and float to 16 bits. The TwoPassConversion
 * tests pin that definition to literal values, because the tests of the production path take its
 * results as the truth. Those run once per variant from conversionsUnderTest and give the native
 * function a sample and the swapped function the same sample with its bytes reversed, so one
 * expected result serves both. Prefilled outputs show a place that was not written, or one that
 * should not have been.
 */
#include "conversion_test_support.h"

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct SampleCase {
    // Kept unsigned so that 0x80000000 fits the braces without a narrowing conversion; the tests
    // cast it to int32_t before use.
    uint32_t input;
    int16_t expected;
};

// Full scale maps to +-32767, never -32768; small values truncate toward zero.
const SampleCase kSampleTable[] = {
    {0x7FFFFFFFu, 32767}, {0x80000000u, -32767}, {0x40000000u, 16383},
    {0xC0000000u, -16383}, {0x7FFF0000u, 32766}, {0x12345678u, 4660},
    {0x00010000u, 0},      {0x00020000u, 1},      {0xFFFE0000u, -1},
};

TEST(TwoPassConversion, MapsTheDocumentedSampleValues) {
    for (const SampleCase &c : kSampleTable) {
        const int32_t sample = static_cast<int32_t>(c.input);
        const int32_t *channel = &sample;
        EXPECT_EQ(referenceInterleaved(&channel, 1, 1)[0], c.expected) << std::hex << c.input;
    }
}

// Truncation shows in -0.5: -0.5 * 32767 is -16383.5, which gives -16383 where rounding down would
// give -16384. The clamp is needed for 2.0, whose product 65534 does not fit in 16 bits.
TEST(TwoPassConversion, SecondPassClampsToFullScaleAndTruncatesTowardZero) {
    const struct {
        float input;
        int16_t expected;
    } cases[] = {
        {2.0f, 32767}, {-1.5f, -32767}, {1.0f, 32767}, {-1.0f, -32767},
        {0.99999f, 32766}, {-0.5f, -16383}, {0.5f, 16383}, {0.0f, 0},
    };
    for (const auto &c : cases) {
        // No expected value equals 0x5555 (21845), so an output left unwritten fails.
        int16_t out = 0x5555;
        convertFloatToInt16(&c.input, &out, 1);
        EXPECT_EQ(out, c.expected) << c.input;
    }
}

TEST(TwoPassConversion, FirstPassScalesToUnitRangeAndInterleavesFrameByFrame) {
    const int32_t left[] = {0x40000000, 0x7FFFFFFF};
    const int32_t right[] = {static_cast<int32_t>(0xC0000000u), 0};
    const int32_t *channels[] = {left, right};
    float out[4] = {};
    convertInt32ToFloat(channels, out, 2, 2);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -0.5f);
    // 0x7FFFFFFF needs 31 significant bits and a float holds 24, so it rounds up to 2^31 and gives
    // exactly 1.0 after scaling.
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_EQ(out[3], 0.0f);
}

using ProductionConversion = ConversionVariantTest;

TEST_P(ProductionConversion, MapsTheDocumentedSampleValuesInBothByteOrders) {
    for (const SampleCase &c : kSampleTable) {
        const int32_t native = static_cast<int32_t>(c.input);
        const int32_t swapped = static_cast<int32_t>(byteSwapped(c.input));
        const int32_t *nativeChannel = &native;
        const int32_t *swappedChannel = &swapped;
        int16_t fromNative = 0x5555, fromSwapped = 0x5555;
        GetParam().native(&nativeChannel, &fromNative, 1, 1);
        GetParam().swapped(&swappedChannel, &fromSwapped, 1, 1);
        EXPECT_EQ(fromNative, c.expected) << std::hex << c.input;
        EXPECT_EQ(fromSwapped, c.expected) << std::hex << c.input;
    }
}

// Every channel count up to 32 and frame counts around the 8-, 16- and 32-frame blocks: the
// output equals the two-pass definition sample for sample, and nothing is written past the
// last frame. Each channel has a buffer of exactly `frames` samples, so the sanitizers
// catch a read past its end.
TEST_P(ProductionConversion, InterleavesEveryChannelCountAndFrameCountLikeTheDefinition) {
    const int32_t frameCounts[] = {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 48, 64, 100};
    const int16_t canary = 0x5A5A;
    // A fixed seed gives the same samples on each run, so a reported channel and frame count can
    // be reproduced.
    std::mt19937 random(20240611);
    for (int32_t channelCount = 1; channelCount <= 32; ++channelCount) {
        for (int32_t frames : frameCounts) {
            std::vector<std::vector<int32_t>> native(channelCount, std::vector<int32_t>(frames));
            std::vector<std::vector<int32_t>> swapped(channelCount, std::vector<int32_t>(frames));
            std::vector<const int32_t *> nativePointers, swappedPointers;
            for (int32_t c = 0; c < channelCount; ++c) {
                for (int32_t i = 0; i < frames; ++i) {
                    native[c][i] = static_cast<int32_t>(random());
                    swapped[c][i] = static_cast<int32_t>(byteSwapped(static_cast<uint32_t>(native[c][i])));
                }
                nativePointers.push_back(native[c].data());
                swappedPointers.push_back(swapped[c].data());
            }
            const std::vector<int16_t> expected = referenceInterleaved(nativePointers.data(), frames, channelCount);
            const size_t count = expected.size();

            // The 16 spare samples keep the canary value unless a store runs past the last frame.
            // They are compared apart from the output, so the failing assertion tells a wrong
            // sample from an overrun.
            std::vector<int16_t> fromNative(count + 16, canary), fromSwapped(count + 16, canary);
            GetParam().native(nativePointers.data(), fromNative.data(), frames, channelCount);
            GetParam().swapped(swappedPointers.data(), fromSwapped.data(), frames, channelCount);

            const std::vector<int16_t> tail(16, canary);
            ASSERT_EQ(std::vector<int16_t>(fromNative.begin(), fromNative.begin() + count), expected)
                << channelCount << " channels, " << frames << " frames";
            ASSERT_EQ(std::vector<int16_t>(fromNative.begin() + count, fromNative.end()), tail)
                << channelCount << " channels, " << frames << " frames";
            ASSERT_EQ(std::vector<int16_t>(fromSwapped.begin(), fromSwapped.begin() + count), expected)
                << channelCount << " channels, " << frames << " frames, swapped";
            ASSERT_EQ(std::vector<int16_t>(fromSwapped.begin() + count, fromSwapped.end()), tail)
                << channelCount << " channels, " << frames << " frames, swapped";
        }
    }
}

TEST_P(ProductionConversion, WritesNothingWithoutFramesOrChannels) {
    const struct {
        int32_t frames;
        int32_t channelCount;
    } cases[] = {{0, 2}, {-1, 2}, {-64, 8}, {16, 0}, {16, -3}, {0, 0}};
    std::vector<int32_t> samples(64, 0x40000000);
    const int32_t *channels[8];
    for (const int32_t *&channel : channels)
        channel = samples.data();
    for (const auto &c : cases) {
        // If a count of -64 were taken as 64, 64 * 8 = 512 samples would be written; 1024 leaves
        // room for that, so the mistake is reported as changed samples.
        std::vector<int16_t> out(1024, 0x5A5A);
        GetParam().native(channels, out.data(), c.frames, c.channelCount);
        GetParam().swapped(channels, out.data(), c.frames, c.channelCount);
        EXPECT_EQ(out, std::vector<int16_t>(1024, 0x5A5A)) << c.frames << " frames, " << c.channelCount << " channels";
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, ProductionConversion, testing::ValuesIn(conversionsUnderTest()), conversionName);

} // namespace
