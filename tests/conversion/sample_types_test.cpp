// The sample-type table and its converters: the edge values of every type into every output
// format, each converter of the table and every vector variant against the reference written
// from the rules, and the conversion plan of a run.
#include "ASIOSource/asio/asio_interface.h"
#include "ASIOSource/conversion/conversion_plan.h"
#include "conversion_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#if defined(ASIOSOURCE_CONVERSION_X86)
#include <xmmintrin.h>
#endif

namespace {

// Entry f must be the format whose enum value is f, since the tests use one index for this array,
// for the names below and for the interleave and column entries of a row.
constexpr OutputSampleFormat kOutputs[] = {OutputSampleFormat::int16, OutputSampleFormat::int24,
                                           OutputSampleFormat::int32, OutputSampleFormat::float32};
const char *const kOutputNames[] = {"16-bit", "24-bit", "32-bit", "float"};

float bitsAsFloat(uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Built by shifts, so the result does not depend on the byte order of the machine running the
// test. Bits above the requested bytes are dropped: littleEndian(0x1234, 2) gives 34 12. At most 8
// bytes may be asked for, as a shift by 64 is undefined.
std::vector<uint8_t> littleEndian(uint64_t bits, int bytes)
{
    std::vector<uint8_t> out;
    for (int b = 0; b < bytes; ++b)
        out.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    return out;
}

std::vector<uint8_t> bigEndian(uint64_t bits, int bytes)
{
    std::vector<uint8_t> out = littleEndian(bits, bytes);
    return std::vector<uint8_t>(out.rbegin(), out.rend());
}

// Gives the layout of Float64LSB; the Float64MSB cases pass the bit pattern to bigEndian
// themselves.
std::vector<uint8_t> doubleBytes(double x)
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return littleEndian(bits, 8);
}

// The bytes one sample of each output format holds for the expected values.
std::vector<uint8_t> expectedBytes(OutputSampleFormat output, int32_t integer, float unit)
{
    std::vector<uint8_t> out(static_cast<size_t>(outputSampleBytes(output)));
    // Only one of the two values counts: `unit` for float output and `integer` for the other
    // three, already in the range of the format.
    if (output == OutputSampleFormat::float32)
        std::memcpy(out.data(), &unit, sizeof unit);
    else if (output == OutputSampleFormat::int16) {
        // Copied in the machine's own byte order, as are the 32-bit and float values, while a
        // 24-bit sample has no native type and is packed low byte first into 3 bytes: -16 becomes
        // F0 FF FF.
        const int16_t v = static_cast<int16_t>(integer);
        std::memcpy(out.data(), &v, sizeof v);
    } else if (output == OutputSampleFormat::int24)
        out = littleEndian(static_cast<uint32_t>(integer), 3);
    else
        std::memcpy(out.data(), &integer, sizeof integer);
    return out;
}

struct EdgeCase {
    const char *name;
    int32_t type;
    std::vector<uint8_t> sample;  // as the driver stores it
    // In the order of kOutputs, each in units of its own width: one LSB of Int16 is 1, 256 and
    // 65536.
    int32_t to16, to24, to32;
    // Compared as bytes, so 0.0f and -0.0f are different results here.
    float toFloat;
};

const float kNaN = bitsAsFloat(0x7FC00000u);

// Integers of more than 16 valid bits reach 16 bits by scaling with 32767 and truncating: the
// largest Int24 value gives 8388607 / 8388608 * 32767 = 32766.996, hence 32766, while the largest
// Int32 value rounds to 1.0 as a float and gives 32767. Types of 16 valid bits keep their value,
// so -32768 survives. Into 24 and 32 bits integers are shifted, so -1 in Int32 stays -1 in 24
// bits. Floats scale by the largest positive value, so -1.0 gives -8388607. Into 32 bits 0.1 gives
// 214748367 from a float but 214748364 from a double, which must not be narrowed first.
const EdgeCase kEdgeCases[] = {
    {"Int32LSB full scale", ASIOSTInt32LSB, littleEndian(0x7FFFFFFF, 4), 32767, 8388607, 2147483647, 1.0f},
    {"Int32LSB -full scale", ASIOSTInt32LSB, littleEndian(0x80000000, 4), -32767, -8388608, INT32_MIN, -1.0f},
    {"Int32LSB one LSB", ASIOSTInt32LSB, littleEndian(1, 4), 0, 0, 1, 0x1p-31f},
    {"Int32LSB minus one LSB", ASIOSTInt32LSB, littleEndian(0xFFFFFFFF, 4), 0, -1, -1, -0x1p-31f},
    {"Int32LSB one 24-bit LSB", ASIOSTInt32LSB, littleEndian(0x100, 4), 0, 1, 256, 0x1p-23f},
    {"Int32MSB", ASIOSTInt32MSB, bigEndian(0x12345678, 4), 4660, 0x123456, 0x12345678, 0x1.234568p-3f},
    {"Int16LSB full scale", ASIOSTInt16LSB, littleEndian(0x7FFF, 2), 32767, 0x7FFF00, 0x7FFF0000, 0x1.fffcp-1f},
    {"Int16LSB -full scale", ASIOSTInt16LSB, littleEndian(0x8000, 2), -32768, -8388608, INT32_MIN, -1.0f},
    {"Int16LSB one LSB", ASIOSTInt16LSB, littleEndian(1, 2), 1, 256, 65536, 0x1p-15f},
    {"Int16MSB -full scale", ASIOSTInt16MSB, bigEndian(0x8000, 2), -32768, -8388608, INT32_MIN, -1.0f},
    {"Int24LSB full scale", ASIOSTInt24LSB, littleEndian(0x7FFFFF, 3), 32766, 8388607, 0x7FFFFF00, 0x1.fffffcp-1f},
    {"Int24LSB -full scale", ASIOSTInt24LSB, littleEndian(0x800000, 3), -32767, -8388608, INT32_MIN, -1.0f},
    {"Int24LSB one LSB", ASIOSTInt24LSB, littleEndian(1, 3), 0, 1, 256, 0x1p-23f},
    {"Int24MSB -full scale", ASIOSTInt24MSB, bigEndian(0x800000, 3), -32767, -8388608, INT32_MIN, -1.0f},
    {"Int32LSB24 garbage above full scale", ASIOSTInt32LSB24, littleEndian(0xAB7FFFFF, 4), 32766, 8388607,
     0x7FFFFF00, 0x1.fffffcp-1f},
    {"Int32LSB16 garbage above -full scale", ASIOSTInt32LSB16, littleEndian(0x12348000, 4), -32768, -8388608,
     INT32_MIN, -1.0f},
    {"Int32LSB18 full scale", ASIOSTInt32LSB18, littleEndian(0x0001FFFF, 4), 32766, 0x7FFFC0, 0x7FFFC000,
     0x1.ffffp-1f},
    {"Int32LSB20 garbage above -one LSB", ASIOSTInt32LSB20, littleEndian(0x123FFFFF, 4), 0, -16, -4096, -0x1p-19f},
    {"Int32MSB20 garbage above one LSB", ASIOSTInt32MSB20, bigEndian(0xF0000001, 4), 0, 16, 4096, 0x1p-19f},
    {"Int32MSB24 -full scale", ASIOSTInt32MSB24, bigEndian(0x00800000, 4), -32767, -8388608, INT32_MIN, -1.0f},
    {"Float32LSB 1.0", ASIOSTFloat32LSB, littleEndian(0x3F800000, 4), 32767, 8388607, 2147483647, 1.0f},
    {"Float32LSB -1.0", ASIOSTFloat32LSB, littleEndian(0xBF800000, 4), -32767, -8388607, -2147483647, -1.0f},
    {"Float32LSB 1.5 is kept as float", ASIOSTFloat32LSB, littleEndian(0x3FC00000, 4), 32767, 8388607, 2147483647,
     1.5f},
    {"Float32LSB -1.5", ASIOSTFloat32LSB, littleEndian(0xBFC00000, 4), -32767, -8388607, -2147483647, -1.5f},
    {"Float32LSB 0.5", ASIOSTFloat32LSB, littleEndian(0x3F000000, 4), 16383, 4194303, 1073741823, 0.5f},
    {"Float32LSB below 1.0", ASIOSTFloat32LSB, littleEndian(0x3F7FFFFF, 4), 32766, 8388606, 2147483519,
     0x1.fffffep-1f},
    {"Float32LSB 0.1", ASIOSTFloat32LSB, littleEndian(0x3DCCCCCD, 4), 3276, 838860, 214748367, 0x1.99999ap-4f},
    {"Float32LSB NaN", ASIOSTFloat32LSB, littleEndian(0x7FC00000, 4), 0, 0, 0, 0.0f},
    {"Float32LSB negative NaN with payload", ASIOSTFloat32LSB, littleEndian(0xFFFFFFFF, 4), 0, 0, 0, 0.0f},
    {"Float32LSB +inf", ASIOSTFloat32LSB, littleEndian(0x7F800000, 4), 32767, 8388607, 2147483647, 1.0f},
    {"Float32LSB -inf", ASIOSTFloat32LSB, littleEndian(0xFF800000, 4), -32767, -8388607, -2147483647, -1.0f},
    {"Float32LSB denormal", ASIOSTFloat32LSB, littleEndian(0x00000001, 4), 0, 0, 0, 0x1p-149f},
    {"Float32LSB -0", ASIOSTFloat32LSB, littleEndian(0x80000000, 4), 0, 0, 0, -0.0f},
    {"Float32MSB 1.0", ASIOSTFloat32MSB, bigEndian(0x3F800000, 4), 32767, 8388607, 2147483647, 1.0f},
    {"Float32MSB NaN", ASIOSTFloat32MSB, bigEndian(0x7FC00001, 4), 0, 0, 0, 0.0f},
    {"Float64LSB 1.5", ASIOSTFloat64LSB, doubleBytes(1.5), 32767, 8388607, 2147483647, 1.5f},
    {"Float64LSB 0.1", ASIOSTFloat64LSB, doubleBytes(0.1), 3276, 838860, 214748364, 0x1.99999ap-4f},
    {"Float64LSB beyond the float range", ASIOSTFloat64LSB, doubleBytes(1e300), 32767, 8388607, 2147483647, 1.0f},
    {"Float64LSB NaN", ASIOSTFloat64LSB, doubleBytes(std::nan("")), 0, 0, 0, 0.0f},
    {"Float64LSB -inf", ASIOSTFloat64LSB, doubleBytes(-HUGE_VAL), -32767, -8388607, -2147483647, -1.0f},
    {"Float64LSB denormal", ASIOSTFloat64LSB, doubleBytes(1e-310), 0, 0, 0, 0.0f},
    {"Float64MSB -0.25", ASIOSTFloat64MSB, bigEndian(0xBFD0000000000000ull, 8), -8191, -2097151, -536870911, -0.25f},
};

// Failures compare text so that the message shows the bytes of a sample, such as FF 7F for a
// little-endian 32767 in 16 bits.
std::string hexBytes(const std::vector<uint8_t> &bytes)
{
    std::string text;
    char part[4];
    for (uint8_t b : bytes) {
        std::snprintf(part, sizeof part, "%02X ", b);
        text += part;
    }
    return text;
}

// Every converter of `type` into `output` on `frames` frames of three channels that all hold
// `sample`, plus the reference; each must give `expected` in every place.
void expectEveryConverterGives(int32_t type, const std::vector<uint8_t> &sample, OutputSampleFormat output,
                               const std::vector<uint8_t> &expected)
{
    const SampleConverters *info = findSampleConverters(type);
    // A fatal assertion leaves only this helper, so the caller goes on with the next output
    // format.
    ASSERT_NE(info, nullptr);
    const int32_t format = static_cast<int32_t>(output);
    const size_t width = expected.size();

    // Other tests trust the reference on random data, so here it is itself held to the literal
    // values.
    std::vector<uint8_t> reference(width);
    ASSERT_TRUE(referenceConvertSample(type, sample.data(), output, reference.data()));
    EXPECT_EQ(hexBytes(reference), hexBytes(expected)) << "the reference";

    // 37 frames are 32 + 5, so after whole blocks of 8, 16 or 32 frames 5 are left over and the
    // remainder is converted too. As all channels hold the same sample, a swap of channels goes
    // unseen here; the random buffers further down cover that.
    constexpr int32_t kFrames = 37, kChannels = 3;
    std::vector<std::vector<uint8_t>> buffers(kChannels);
    std::vector<const void *> channels;
    for (std::vector<uint8_t> &buffer : buffers) {
        for (int32_t i = 0; i < kFrames; ++i)
            buffer.insert(buffer.end(), sample.begin(), sample.end());
        channels.push_back(buffer.data());
    }
    // The assertion inside returns from the lambda alone, so a converter that fails does not keep
    // the next from being checked.
    auto check = [&](const char *what, auto convert) {
        // The 7 bytes past the last sample hold 0xA5 and must still do so afterwards. For 24-bit
        // output that is 37 * 3 * 3 = 333 bytes of samples and 340 in all.
        std::vector<uint8_t> out(kFrames * kChannels * width + 7, 0xA5);
        convert(out.data());
        for (int32_t k = 0; k < kFrames * kChannels; ++k)
            ASSERT_EQ(hexBytes(std::vector<uint8_t>(out.begin() + k * width, out.begin() + (k + 1) * width)),
                      hexBytes(expected))
                << what << ", sample " << k;
        EXPECT_EQ(std::vector<uint8_t>(out.end() - 7, out.end()), std::vector<uint8_t>(7, 0xA5)) << what;
    };
    check("the table's interleave", [&](uint8_t *out) { info->interleave[format](channels.data(), out, kFrames, kChannels); });
    // A column converter writes one channel and steps over the others, so it takes the address of
    // its first sample and the channel count as the step. For 16 bits, channel 1 fills bytes 2 and
    // 3, 8 and 9, and so on. The output is complete only after all three calls.
    check("the table's columns", [&](uint8_t *out) {
        for (int32_t c = 0; c < kChannels; ++c)
            info->column[format](channels[c], out + c * width, kFrames, kChannels);
    });
    for (const ConversionUnderTest &variant : conversionsUnderTest()) {
        if (!variant.runsHere())
            continue;
        // A pair of type and output without a fused kernel matches nothing here and is covered by
        // the two table checks above.
        for (const sample_conversion::FusedPair &kernel : sample_conversion::kFusedPairs) {
            if (kernel.type != type || kernel.output != output || variant.fused == nullptr)
                continue;
            check(variant.name, [&](uint8_t *out) { variant.fused[kernel.kernel](channels.data(), out, kFrames, kChannels); });
        }
    }
}

TEST(SampleTypes, EveryTypeGivesTheRulesValuesAtTheEdgesThroughEveryConverter)
{
    for (const EdgeCase &c : kEdgeCases) {
        SCOPED_TRACE(c.name);
        // The fourth entry fills the place of the float output, where expectedBytes ignores the
        // integer; without it the index f = 3 would read past the array.
        const int32_t integers[] = {c.to16, c.to24, c.to32, 0};
        for (int32_t f = 0; f < kOutputSampleFormats; ++f) {
            SCOPED_TRACE(kOutputNames[f]);
            expectEveryConverterGives(c.type, c.sample, kOutputs[f], expectedBytes(kOutputs[f], integers[f], c.toFloat));
        }
    }
}

// Random samples of every type, 1 to 9 channels and frame counts around the vector blocks:
// the table's converters equal the reference sample for sample and write nothing past the end.
// A row the reference cannot read fails here: sample_conversion_reference.cpp reads it.
TEST(SampleTypes, EveryConverterOfTheTableEqualsTheReferenceOnRandomBuffers)
{
    std::mt19937_64 random(20260101);
    const int32_t frameCounts[] = {1, 7, 8, 9, 16, 17, 33, 100};
    for (const SampleTypeInfo &type : kSampleTypes) {
        if (type.family == SampleFamily::dsd)
            continue;
        SCOPED_TRACE(type.name);
        const SampleConverters *converters = findSampleConverters(type.code);
        ASSERT_NE(converters, nullptr);
        for (int32_t f = 0; f < kOutputSampleFormats; ++f) {
            SCOPED_TRACE(kOutputNames[f]);
            const size_t width = static_cast<size_t>(outputSampleBytes(kOutputs[f]));
            for (int32_t channelCount = 1; channelCount <= 9; ++channelCount) {
                for (int32_t frames : frameCounts) {
                    std::vector<std::vector<uint8_t>> buffers(channelCount);
                    std::vector<const void *> channels;
                    for (std::vector<uint8_t> &buffer : buffers) {
                        // Exactly the frames, with no spare bytes, so that the sanitizers catch a
                        // read past the end.
                        buffer.resize(static_cast<size_t>(frames) * type.bytes);
                        for (uint8_t &b : buffer)
                            b = static_cast<uint8_t>(random());
                        channels.push_back(buffer.data());
                    }
                    std::vector<uint8_t> expected(static_cast<size_t>(frames) * channelCount * width);
                    for (int32_t i = 0; i < frames; ++i)
                        for (int32_t c = 0; c < channelCount; ++c)
                            ASSERT_TRUE(referenceConvertSample(
                                type.code, buffers[c].data() + i * type.bytes, kOutputs[f],
                                expected.data() + (static_cast<size_t>(i) * channelCount + c) * width))
                                << "the reference (sample_conversion_reference.cpp) reads no such layout";
                    // Sized before the guard bytes are appended to `expected`, so the 8 are added
                    // here as well: 7 frames of 2 channels in 24 bits are 42 bytes, and 50 with
                    // the guard.
                    std::vector<uint8_t> fused(expected.size() + 8, 0x5A), columns(expected.size() + 8, 0x5A);
                    converters->interleave[f](channels.data(), fused.data(), frames, channelCount);
                    for (int32_t c = 0; c < channelCount; ++c)
                        converters->column[f](channels[c], columns.data() + c * width, frames, channelCount);
                    // With the guard in the expected bytes, one comparison checks the samples and
                    // that the 8 bytes past them are untouched.
                    expected.insert(expected.end(), 8, 0x5A);
                    ASSERT_EQ(fused, expected) << channelCount << " channels, " << frames << " frames, interleaved";
                    ASSERT_EQ(columns, expected) << channelCount << " channels, " << frames << " frames, by column";
                }
            }
        }
    }
}

TEST(SampleTypes, TheTableHoldsEveryCodeOfTheInterfaceAndNoOther)
{
    const struct {
        int32_t code;
        int32_t bytes;
        bool bigEndian;
        int32_t validBits;
        SampleFamily family;
    } expected[] = {
        {ASIOSTInt16MSB, 2, true, 16, SampleFamily::integer},     {ASIOSTInt24MSB, 3, true, 24, SampleFamily::integer},
        {ASIOSTInt32MSB, 4, true, 32, SampleFamily::integer},     {ASIOSTFloat32MSB, 4, true, 32, SampleFamily::floating},
        {ASIOSTFloat64MSB, 8, true, 64, SampleFamily::floating},  {ASIOSTInt32MSB16, 4, true, 16, SampleFamily::integer},
        {ASIOSTInt32MSB18, 4, true, 18, SampleFamily::integer},   {ASIOSTInt32MSB20, 4, true, 20, SampleFamily::integer},
        {ASIOSTInt32MSB24, 4, true, 24, SampleFamily::integer},   {ASIOSTInt16LSB, 2, false, 16, SampleFamily::integer},
        {ASIOSTInt24LSB, 3, false, 24, SampleFamily::integer},    {ASIOSTInt32LSB, 4, false, 32, SampleFamily::integer},
        {ASIOSTFloat32LSB, 4, false, 32, SampleFamily::floating}, {ASIOSTFloat64LSB, 8, false, 64, SampleFamily::floating},
        {ASIOSTInt32LSB16, 4, false, 16, SampleFamily::integer},  {ASIOSTInt32LSB18, 4, false, 18, SampleFamily::integer},
        {ASIOSTInt32LSB20, 4, false, 20, SampleFamily::integer},  {ASIOSTInt32LSB24, 4, false, 24, SampleFamily::integer},
        {ASIOSTDSDInt8LSB1, 0, false, 1, SampleFamily::dsd},      {ASIOSTDSDInt8MSB1, 0, false, 1, SampleFamily::dsd},
        {ASIOSTDSDInt8NER8, 0, false, 1, SampleFamily::dsd},
    };
    // The counts are compared first: when they are equal and each of the 21 codes is then found,
    // there is no place left in the table for a row that this list lacks.
    ASSERT_EQ(kSampleTypeCount, static_cast<int32_t>(std::size(expected)))
        << "the table and this list of the interface's types differ: a new type is a row of both";
    for (const auto &e : expected) {
        SCOPED_TRACE(e.code);
        const SampleTypeInfo *type = findSampleType(e.code);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->bytes, e.bytes);
        EXPECT_EQ(type->bigEndian, e.bigEndian);
        EXPECT_EQ(type->validBits, e.validBits);
        EXPECT_EQ(type->family, e.family);
        EXPECT_EQ(isConvertibleSampleType(e.code), e.family != SampleFamily::dsd);
        const SampleConverters *converters = findSampleConverters(e.code);
        // The one-bit types must have a row but no converters; the condition of the loop below
        // then skips the look at their entries, which would go through a null pointer.
        ASSERT_EQ(converters != nullptr, e.family != SampleFamily::dsd);
        for (int32_t f = 0; converters != nullptr && f < kOutputSampleFormats; ++f) {
            EXPECT_NE(converters->interleave[f], nullptr);
            EXPECT_NE(converters->column[f], nullptr);
        }
    }
    // Every other code is undefined: the table has no row and nothing converts it.
    for (int32_t code = -2; code <= 64; ++code) {
        const bool defined = std::any_of(std::begin(expected), std::end(expected), [&](const auto &e) { return e.code == code; });
        EXPECT_EQ(findSampleType(code) != nullptr, defined) << code;
        EXPECT_EQ(findSampleConverters(code) != nullptr, defined && isConvertibleSampleType(code)) << code;
    }
    for (int32_t undefined : {1000, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(findSampleType(undefined), nullptr) << undefined;
        EXPECT_EQ(findSampleConverters(undefined), nullptr) << undefined;
    }
}

TEST(SampleTypes, OutputFormatsAreTheFourThatTheCapturePathProduces)
{
    const struct {
        int32_t bits;
        bool isFloat;
        // When false, `format` and `bytes` are placeholders that the test does not read.
        bool produced;
        OutputSampleFormat format;
        int32_t bytes;
    } cases[] = {
        {16, false, true, OutputSampleFormat::int16, 2},   {24, false, true, OutputSampleFormat::int24, 3},
        {32, false, true, OutputSampleFormat::int32, 4},   {32, true, true, OutputSampleFormat::float32, 4},
        {8, false, false, OutputSampleFormat::int16, 0},   {20, false, false, OutputSampleFormat::int16, 0},
        {16, true, false, OutputSampleFormat::int16, 0},   {64, true, false, OutputSampleFormat::int16, 0},
        {0, false, false, OutputSampleFormat::int16, 0},   {-16, false, false, OutputSampleFormat::int16, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << (c.isFloat ? " float" : " integer"));
        OutputSampleFormat format = OutputSampleFormat::int16;
        EXPECT_EQ(outputSampleFormatFor(c.bits, c.isFloat, &format), c.produced);
        if (c.produced) {
            EXPECT_EQ(format, c.format);
            EXPECT_EQ(outputSampleBytes(format), c.bytes);
        }
    }
}

// ---- The plan of a run

int16_t sample16(const std::vector<uint8_t> &out, size_t k)
{
    // `k` counts samples, not bytes: sample 7 is read from bytes 14 and 15. Copying avoids reading
    // a byte buffer through an int16_t pointer.
    int16_t v;
    std::memcpy(&v, out.data() + 2 * k, sizeof v);
    return v;
}

// Every row of the table, into every output: inputs of the row's type alone take its interleave,
// the fused kernel's production entry where the pair has one; beside another type each takes its
// own column; a one-bit row makes the run unsupported.
TEST(ConversionPlan, EveryRowOfTheTableIsPlannedByItsOwnConverters)
{
    for (const SampleTypeInfo &type : kSampleTypes) {
        SCOPED_TRACE(type.name);
        for (int32_t f = 0; f < kOutputSampleFormats; ++f) {
            SCOPED_TRACE(kOutputNames[f]);
            const int32_t uniform[] = {type.code, type.code, type.code};
            ConversionPlan plan;
            prepareConversionPlan(uniform, 3, kOutputs[f], &plan);
            const SampleConverters *converters = findSampleConverters(type.code);
            if (type.family == SampleFamily::dsd) {
                EXPECT_TRUE(plan.unsupported);
                EXPECT_EQ(converters, nullptr);
                continue;
            }
            ASSERT_NE(converters, nullptr);
            EXPECT_FALSE(plan.unsupported);
            EXPECT_EQ(plan.channelCount, 3);
            EXPECT_EQ(plan.interleave, converters->interleave[f]);
            for (const sample_conversion::FusedPair &pair : sample_conversion::kFusedPairs) {
                if (pair.type == type.code && pair.output == kOutputs[f]) {
                    // kProductionKernels is a separate list in the order of the FusedKernel
                    // values, so this ties the table's entry to the kernel of this very pair.
                    EXPECT_EQ(plan.interleave, kProductionKernels[pair.kernel]) << "the fused kernel's entry";
                }
            }

            // The second type has to differ from the row's own, or the plan would be uniform again
            // and take an interleave.
            const int32_t other = type.code == ASIOSTInt16LSB ? ASIOSTInt32LSB : ASIOSTInt16LSB;
            const int32_t mixed[] = {type.code, other};
            // The plan still holds the uniform run, so this preparation must clear the interleave
            // set before and fill in the columns.
            prepareConversionPlan(mixed, 2, kOutputs[f], &plan);
            EXPECT_EQ(plan.interleave, nullptr);
            EXPECT_EQ(plan.columns[0], converters->column[f]);
            EXPECT_EQ(plan.columns[1], findSampleConverters(other)->column[f]);
            EXPECT_FALSE(plan.hasSilentChannel);
        }
    }
}

TEST(ConversionPlan, MixedInputsAreEachConvertedByTheirOwnTypeAndUnconvertedOnesAreSilent)
{
    // The first type converts and so the run is supported; the one-bit type and 12, which is no
    // defined code, stand further on and are turned into silence instead.
    const int32_t types[] = {ASIOSTInt16LSB, ASIOSTFloat64MSB, ASIOSTDSDInt8LSB1, 12, ASIOSTInt32LSB};
    ConversionPlan plan;
    prepareConversionPlan(types, 5, OutputSampleFormat::int16, &plan);
    EXPECT_FALSE(plan.unsupported);
    EXPECT_EQ(plan.interleave, nullptr);

    // 0x1234 has 16 bits and is kept; the double is -0.25, and -0.25 * 32767 = -8191.75 truncates
    // to -8191; 0x40000000 is 0.5 and gives 16383. The two unconverted inputs hold bytes other
    // than zero, so zeros in the output cannot have been copied from them.
    const std::vector<uint8_t> in16 = littleEndian(0x1234, 2), in64 = bigEndian(0xBFD0000000000000ull, 8),
                               inDsd(8, 0x55), inUndefined(8, 0x77), in32 = littleEndian(0x40000000, 4);
    std::vector<std::vector<uint8_t>> buffers;
    for (const auto *sample : {&in16, &in64, &inDsd, &inUndefined, &in32}) {
        std::vector<uint8_t> buffer;
        for (int i = 0; i < 4; ++i)
            buffer.insert(buffer.end(), sample->begin(), sample->end());
        buffers.push_back(buffer);
    }
    const void *channels[5];
    for (int c = 0; c < 5; ++c)
        channels[c] = buffers[c].data();
    // Prefilled with 0xEE, so silent channels pass if zeros are written and fail if their places
    // are skipped.
    std::vector<uint8_t> out(4 * 5 * 2, 0xEE);
    runConversionPlan(plan, channels, out.data(), 4);
    for (size_t frame = 0; frame < 4; ++frame) {
        EXPECT_EQ(sample16(out, frame * 5 + 0), 0x1234);
        EXPECT_EQ(sample16(out, frame * 5 + 1), -8191);
        EXPECT_EQ(sample16(out, frame * 5 + 2), 0);
        EXPECT_EQ(sample16(out, frame * 5 + 3), 0);
        EXPECT_EQ(sample16(out, frame * 5 + 4), 16383);
    }
}

TEST(ConversionPlan, AFirstInputOfAOneBitOrUndefinedTypeMakesTheRunUnsupported)
{
    for (int32_t first : std::initializer_list<int32_t>{ASIOSTDSDInt8LSB1, ASIOSTDSDInt8MSB1, ASIOSTDSDInt8NER8, 5, 21, 41, -1}) {
        SCOPED_TRACE(first);
        // The second input converts, so the first alone must make the run unsupported.
        const int32_t types[] = {first, ASIOSTInt32LSB};
        ConversionPlan plan;
        prepareConversionPlan(types, 2, OutputSampleFormat::int16, &plan);
        EXPECT_TRUE(plan.unsupported);
        std::vector<uint8_t> out(8, 0xEE);
        // 0x40000000 would convert to 16383, so a conversion would replace the 0xEE bytes. Two
        // frames of 2 channels in 16 bits are the 8 bytes of `out`.
        const int32_t samples[2] = {0x40000000, 0x40000000};
        const void *channels[2] = {samples, samples};
        runConversionPlan(plan, channels, out.data(), 2);
        EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE)) << "nothing is written";
    }
    // Without inputs the first entry's type still decides.
    const int32_t none[] = {ASIOSTDSDInt8LSB1};
    ConversionPlan plan;
    // The array holds an entry though the count is 0, because the first type is looked at either
    // way.
    prepareConversionPlan(none, 0, OutputSampleFormat::int16, &plan);
    EXPECT_TRUE(plan.unsupported);
    const int32_t linear[] = {ASIOSTInt24LSB};
    // The plan was left unsupported by the call above, so this one must reset the flag.
    prepareConversionPlan(linear, 0, OutputSampleFormat::int16, &plan);
    EXPECT_FALSE(plan.unsupported);
}

} // namespace

namespace {

// Random bytes, and for the float sources half of the samples drawn from [-1.25, 1.25], so that
// the values in range are as well covered as NaN, infinities and overs.
std::vector<uint8_t> randomSamples(int32_t type, int32_t frames, std::mt19937_64 &random)
{
    const SampleTypeInfo *info = findSampleType(type);
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * info->bytes);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(random());
    // Other sources stay wholly random. Size and byte order matter because a float is copied in as
    // this machine stores it, which suits a 4-byte little-endian row but not the big-endian one.
    if (info->family == SampleFamily::floating && info->bytes == 4 && !info->bigEndian) {
        // One fifth of the range, 0.25 at each end of a width of 2.5, lies beyond full scale, so
        // the clamp of the integer outputs is met often.
        std::uniform_real_distribution<float> unit(-1.25f, 1.25f);
        // Even indices are replaced, sample 0 among them, so a buffer of a single frame also gets
        // a value from this range.
        for (int32_t i = 0; i < frames; i += 2) {
            const float x = unit(random);
            std::memcpy(bytes.data() + static_cast<size_t>(i) * 4, &x, 4);
        }
    }
    return bytes;
}

// The reference's interleaved output of `buffers`, one channel each, of `frames` samples of `type`.
std::vector<uint8_t> referenceInterleaved(int32_t type, const std::vector<std::vector<uint8_t>> &buffers, int32_t frames,
                                          OutputSampleFormat output)
{
    const size_t width = static_cast<size_t>(outputSampleBytes(output));
    const int32_t sampleBytes = findSampleType(type)->bytes;
    const size_t channelCount = buffers.size();
    std::vector<uint8_t> expected(static_cast<size_t>(frames) * channelCount * width);
    // Frame i of channel c goes to sample i * channelCount + c: with 3 channels in 24 bits, frame
    // 2 of channel 1 is sample 7 and starts at byte 21.
    for (int32_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channelCount; ++c)
            referenceConvertSample(type, buffers[c].data() + i * sampleBytes, output,
                                   expected.data() + (static_cast<size_t>(i) * channelCount + c) * width);
    return expected;
}

using FusedKernelTest = ConversionVariantTest;

// Channel counts that use every group of the tile walk (8, 4, 2, 1) and frame counts around
// the 8-, 16- and 32-frame blocks and the 128-frame tile: each fused kernel of each variant equals
// the reference sample for sample, and writes nothing past the last frame. Each channel has a
// buffer of exactly its frames, so the sanitizers catch a read past its end.
TEST_P(FusedKernelTest, EveryKernelInterleavesEveryChannelCountAndFrameCountLikeTheReference)
{
    std::mt19937_64 random(77);
    // 129 is one frame past a tile, and 300 is two tiles and 44 frames.
    const int32_t frameCounts[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 48, 100, 129, 300};
    for (const sample_conversion::FusedPair &kernel : sample_conversion::kFusedPairs) {
        SCOPED_TRACE(sample_conversion::fusedKernelName(kernel.kernel));
        // Up to 15 = 8 + 4 + 2 + 1, each channel count needs a different set of groups, and 15
        // needs all four.
        for (int32_t channelCount = 1; channelCount <= 15; ++channelCount) {
            for (int32_t frames : frameCounts) {
                std::vector<std::vector<uint8_t>> buffers;
                std::vector<const void *> channels;
                for (int32_t c = 0; c < channelCount; ++c)
                    buffers.push_back(randomSamples(kernel.type, frames, random));
                for (const std::vector<uint8_t> &buffer : buffers)
                    channels.push_back(buffer.data());
                std::vector<uint8_t> expected = referenceInterleaved(kernel.type, buffers, frames, kernel.output);
                // The guard has to be appended before `out` is sized from `expected`, or the bytes
                // past the last frame would lie outside the buffer and go unchecked.
                expected.insert(expected.end(), 16, 0x5A);
                std::vector<uint8_t> out(expected.size(), 0x5A);
                GetParam().fused[kernel.kernel](channels.data(), out.data(), frames, channelCount);
                ASSERT_EQ(out, expected) << channelCount << " channels, " << frames << " frames";
            }
        }
    }
}

TEST_P(FusedKernelTest, WritesNothingWithoutFramesOrChannels)
{
    // Bytes of 0x40 read as a large positive value, 0x40404040 as a 32-bit integer, so a sample
    // converted by mistake shows against the 0x5A bytes in `out`.
    std::vector<uint8_t> samples(8 * 64, 0x40);
    const void *channels[8];
    for (const void *&channel : channels)
        channel = samples.data();
    for (const sample_conversion::FusedPair &kernel : sample_conversion::kFusedPairs) {
        for (const auto &[frames, channelCount] : {std::pair{0, 2}, {-1, 2}, {16, 0}, {16, -3}}) {
            std::vector<uint8_t> out(1024, 0x5A);
            GetParam().fused[kernel.kernel](channels, out.data(), frames, channelCount);
            EXPECT_EQ(out, std::vector<uint8_t>(1024, 0x5A))
                << sample_conversion::fusedKernelName(kernel.kernel) << ": " << frames << " frames, " << channelCount
                << " channels";
        }
    }
}

#if defined(ASIOSOURCE_CONVERSION_X86)
// A driver's thread may flush subnormals to zero (FTZ, DAZ), and a kernel may set a rounding of
// its own for a call: every kernel converts as the rules say under either control word, and
// hands the driver's thread back the rounding and flushing it found.
TEST_P(FusedKernelTest, ConvertsLikeTheReferenceAndKeepsTheCallersFloatingPointControl)
{
    constexpr int32_t kChannels = 8, kFrames = 100;
    // The low six bits record exceptions such as an inexact result, which a conversion may raise,
    // so they are left out of the comparison.
    constexpr unsigned kControlBits = ~0x3Fu;  // all but the sticky exception flags
    // Kept so that it can be put back after each call; flushing left switched on would alter later
    // tests on this thread.
    const unsigned asFound = _mm_getcsr();
    std::mt19937_64 random(78);
    for (const sample_conversion::FusedPair &kernel : sample_conversion::kFusedPairs) {
        SCOPED_TRACE(sample_conversion::fusedKernelName(kernel.kernel));
        std::vector<std::vector<uint8_t>> buffers;
        std::vector<const void *> channels;
        for (int32_t c = 0; c < kChannels; ++c) {
            buffers.push_back(randomSamples(kernel.type, kFrames, random));
            if (findSampleType(kernel.type)->family == SampleFamily::floating) {
                // All three lie below 2^-126, the smallest normal float. With inputs flushed they
                // would read as zero, while the float output must keep them.
                const float subnormals[] = {1e-40f, -1e-45f, -2e-39f};
                // Channel c gets them at samples c + 1 to c + 3, so over the 8 channels they take
                // each position of an 8-sample vector.
                std::memcpy(buffers.back().data() + 4 * (c + 1), subnormals, sizeof subnormals);
            }
        }
        for (const std::vector<uint8_t> &buffer : buffers)
            channels.push_back(buffer.data());
        // Computed under the control word as found, before it is changed, so the reference is not
        // itself affected by flushing.
        const std::vector<uint8_t> expected = referenceInterleaved(kernel.type, buffers, kFrames, kernel.output);
        // 0x8040 sets bit 15, which flushes subnormal results to zero, and bit 6, which treats
        // subnormal inputs as zero.
        for (const unsigned caller : {asFound, asFound | 0x8040u}) {
            std::vector<uint8_t> out(expected.size());
            // Between this and the restoring call there is only the kernel and the read of the
            // control word. `out` is allocated before and the checks come after, so neither runs
            // in flushing mode.
            _mm_setcsr(caller);
            GetParam().fused[kernel.kernel](channels.data(), out.data(), kFrames, kChannels);
            const unsigned after = _mm_getcsr();
            _mm_setcsr(asFound);
            EXPECT_EQ(after & kControlBits, caller & kControlBits) << std::hex << "control word 0x" << caller;
            EXPECT_EQ(out, expected) << std::hex << "control word 0x" << caller;
        }
    }
}
#endif

// Each variant is an instance of its own, named after it, such as sse2; one whose instructions the
// processor lacks is skipped in SetUp before any of them is executed.
INSTANTIATE_TEST_SUITE_P(Variants, FusedKernelTest, testing::ValuesIn(conversionsUnderTest()), conversionName);

} // namespace
