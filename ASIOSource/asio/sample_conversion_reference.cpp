// The two-pass definition of the conversion, kept deliberately plain: every faster path
// is tested against it.
#include "ASIOSource/asio/sample_conversion.h"

#include <cmath>
#include <cstring>

namespace {
// A power of two, so multiplying by it adds no rounding: the only rounding is in the int32 to
// float cast.
constexpr float kInt32ToUnit = 4.656612873077392578125e-10f; // 2^-31
}

void convertInt32ToFloat(const int32_t *const *channels, float *out, int32_t frames, int32_t channelCount) {
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < channelCount; ++c) {
            // Rounding to 24 significant bits can reach the upper bound: 2147483647 becomes 2^31
            // and gives exactly 1.0.
            float x = static_cast<float>(channels[c][i]) * kInt32ToUnit;
            if (x > 1.0f)
                x = 1.0f;
            else if (x < -1.0f)
                x = -1.0f;
            out[i * channelCount + c] = x;
        }
    }
}

void convertFloatToInt16(const float *in, int16_t *out, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        float x = in[k];
        if (x > 1.0f)
            x = 1.0f;
        else if (x < -1.0f)
            x = -1.0f;
        // In double the product is exact, so the cast truncates the true value: 0.5 gives 16383.5,
        // then 16383. Full scale is symmetric: -1.0 gives -32767, not -32768.
        const double y = static_cast<double>(x) * 32767.0;
        out[k] = static_cast<int16_t>(y);
    }
}

namespace {

// Assembles the bytes right-aligned without sign extension: 12 34 56 gives 0x563412 little-endian
// and 0x123456 big-endian.
uint64_t readSampleBits(const SampleTypeInfo &type, const uint8_t *in)
{
    uint64_t bits = 0;
    if (type.bigEndian) {
        for (int32_t b = 0; b < type.bytes; ++b)
            bits = (bits << 8) | in[b];
    } else {
        for (int32_t b = type.bytes - 1; b >= 0; --b)
            bits = (bits << 8) | in[b];
    }
    return bits;
}

// Reads `unit` for float32 and `integer` for the other formats, so callers pass a dummy for the
// one not used. memcpy lets `out` be unaligned.
void storeOutput(OutputSampleFormat output, int64_t integer, float unit, uint8_t *out)
{
    switch (output) {
    case OutputSampleFormat::int16: {
        const int16_t v = static_cast<int16_t>(integer);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case OutputSampleFormat::int24:
        for (int b = 0; b < 3; ++b)
            out[b] = static_cast<uint8_t>(static_cast<uint64_t>(integer) >> (8 * b));
        break;
    case OutputSampleFormat::int32: {
        const int32_t v = static_cast<int32_t>(integer);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case OutputSampleFormat::float32:
        std::memcpy(out, &unit, sizeof unit);
        break;
    }
}

int outputBits(OutputSampleFormat output)
{
    return output == OutputSampleFormat::int16 ? 16 : output == OutputSampleFormat::int24 ? 24 : 32;
}

}  // namespace

namespace {

bool referenceConvert(const SampleTypeInfo *type, const uint8_t *in, OutputSampleFormat output, uint8_t *out)
{
    // Refused before `in` is read or `out` is written.
    if (type == nullptr || type->family == SampleFamily::dsd)
        return false;
    const uint64_t bits = readSampleBits(*type, in);
    const bool toFloat = output == OutputSampleFormat::float32;
    const int n = outputBits(output);

    if (type->family == SampleFamily::integer) {
        // v: the low k bits, sign-extended from bit k-1; w = v << (32 - k).
        const int k = type->validBits;
        // Masking drops padding above the valid bits. With k = 24, 0xFFFFFF is 16777215, at least
        // 2^23, so subtracting 2^24 gives -1. k must lie in 1 to 32.
        int64_t v = static_cast<int64_t>(bits & ((uint64_t{1} << k) - 1));
        if (v >= (int64_t{1} << (k - 1)))
            v -= int64_t{1} << k;
        const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) << (32 - k)));
        if (toFloat) {
            float unit;
            // A float holds up to 24 bits exactly, so only wider samples round.
            if (k <= 24) {
                unit = static_cast<float>(static_cast<double>(v) / static_cast<double>(int64_t{1} << (k - 1)));
            } else {
                unit = static_cast<float>(w) * kInt32ToUnit;
            }
            storeOutput(output, 0, unit, out);
        } else if (k <= n) {
            // Widening is exact, and equal widths pass through unchanged: 16-bit -1 becomes -65536
            // in 32 bits.
            storeOutput(output, v * (int64_t{1} << (n - k)), 0.0f, out);
        } else if (n == 16) {
            // The two passes as they are defined.
            const int32_t *channel = &w;
            float unit;
            int16_t pcm;
            // Not the same as dropping low bits: 24-bit 0x7FFFFF scales to about 32766.996 and
            // yields 32766.
            convertInt32ToFloat(&channel, &unit, 1, 1);
            convertFloatToInt16(&unit, &pcm, 1);
            storeOutput(output, pcm, 0.0f, out);
        } else {
            // Only 24-bit output from wider samples gets here. The shift rounds down, so w = -1
            // stays -1, where the 16-bit path would give 0.
            storeOutput(output, w >> 8, 0.0f, out);
        }
        return true;
    }

    double x;
    if (type->bytes == 4) {
        const uint32_t raw = static_cast<uint32_t>(bits);
        float f;
        std::memcpy(&f, &raw, sizeof f);
        x = f;
    } else {
        std::memcpy(&x, &bits, sizeof x);
    }
    if (toFloat) {
        // Float32 is kept as it is; Float64 rounds to the nearest float, and what lies beyond
        // the float range becomes an infinity there.
        float unit = static_cast<float>(x);
        // NaN is tested on the input, infinity on the narrowed value, so a double of 1e300 becomes
        // 1.0. A finite 2.5 is not clamped.
        if (std::isnan(x))
            unit = 0.0f;
        else if (std::isinf(unit))
            unit = unit > 0 ? 1.0f : -1.0f;
        storeOutput(output, 0, unit, out);
        return true;
    }
    // NaN would pass both comparisons of the clamp and reach the integer cast, which is undefined
    // for it.
    if (std::isnan(x))
        x = 0.0;
    x = x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x);
    // 32767, 8388607 or 2147483647, each exact in double.
    const double scale = static_cast<double>((int64_t{1} << (n - 1)) - 1);
    // The conversion to an integer truncates toward zero.
    storeOutput(output, static_cast<int64_t>(x * scale), 0.0f, out);
    return true;
}

}  // namespace

bool referenceConvertSample(int32_t sampleType, const uint8_t *in, OutputSampleFormat output, uint8_t *out)
{
    return referenceConvert(findSampleType(sampleType), in, output, out);
}

// Samples are packed back to back on both sides. A count of zero or less returns true, even for a
// type that would be refused.
bool referenceConvertSamples(int32_t sampleType, const uint8_t *in, int32_t count, OutputSampleFormat output,
                             uint8_t *out)
{
    const SampleTypeInfo *type = findSampleType(sampleType);
    const int32_t outBytes = outputSampleBytes(output);
    for (int32_t k = 0; k < count; ++k) {
        // The offset is evaluated before referenceConvert can refuse a null type, hence the check
        // here. Widening to intptr_t first keeps large offsets from overflowing 32 bits on 64-bit
        // builds.
        if (!referenceConvert(type, in + intptr_t{k} * (type != nullptr ? type->bytes : 0), output, out + intptr_t{k} * outBytes))
            return false;
    }
    return true;
}
