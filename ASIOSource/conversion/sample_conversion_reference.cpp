// The two-pass definition of the conversion, kept deliberately plain: every faster path
// is tested against it.
#include "ASIOSource/conversion/sample_conversion.h"

#include "ASIOSource/conversion/sample_types.h"

#include <cmath>
#include <cstring>

namespace {
// An exact power of two, so multiplying by it changes only the exponent; the one rounding in the
// first pass is the cast from integer to float.
constexpr float kInt32ToUnit = 4.656612873077392578125e-10f; // 2^-31
}

// First pass: separate channel buffers become interleaved floats, with sample i of channel c at
// index i * channelCount + c.
void convertInt32ToFloat(const int32_t *const *channels, float *out, int32_t frames, int32_t channelCount) {
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < channelCount; ++c) {
            // A float carries 24 significant bits, so large values round to nearest here:
            // 2147483647 becomes 2^31 and gives exactly 1.0, while -2147483648 gives exactly -1.0.
            float x = static_cast<float>(channels[c][i]) * kInt32ToUnit;
            if (x > 1.0f)
                x = 1.0f;
            else if (x < -1.0f)
                x = -1.0f;
            out[i * channelCount + c] = x;
        }
    }
}

// Second pass, over the interleaved result of the first: count is in samples, that is frames times
// channels.
void convertFloatToInt16(const float *in, int16_t *out, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        float x = in[k];
        if (x > 1.0f)
            x = 1.0f;
        else if (x < -1.0f)
            x = -1.0f;
        // In double the product of a 24-bit significand and a 15-bit factor is exact, so the cast
        // below is the only loss: 0.5 gives 16383.5 and then 16383.
        const double y = static_cast<double>(x) * 32767.0;
        out[k] = static_cast<int16_t>(y);
    }
}

namespace {

// The sample's bytes in its byte order; Bytes is type.bytes, known to the loop that calls this.
template <int Bytes>
inline __attribute__((always_inline)) uint64_t readSampleBits(const SampleTypeInfo &type, const uint8_t *in)
{
    // Whichever end the loop starts from, the most significant byte goes in first: bytes 12 34 56
    // (hex) read as 0x123456 big-endian and 0x563412 little-endian. Bits above the sample stay
    // zero.
    uint64_t bits = 0;
    if (type.bigEndian) {
        for (int32_t b = 0; b < Bytes; ++b)
            bits = (bits << 8) | in[b];
    } else {
        for (int32_t b = Bytes - 1; b >= 0; --b)
            bits = (bits << 8) | in[b];
    }
    return bits;
}

// Only one of integer and unit is used, depending on output; callers pass zero for the other. The
// integer must already fit the output's range, since the casts here do not saturate.
inline __attribute__((always_inline)) void storeOutput(OutputSampleFormat output, int64_t integer, float unit,
                                                       uint8_t *out)
{
    switch (output) {
    case OutputSampleFormat::int16: {
        const int16_t v = static_cast<int16_t>(integer);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    // Written low byte first by shifts, whatever the host's order: -2 gives FE FF FF.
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

// float32 also yields 32, but the float branches return without using the width.
inline __attribute__((always_inline)) int outputBits(OutputSampleFormat output)
{
    return output == OutputSampleFormat::int16 ? 16 : output == OutputSampleFormat::int24 ? 24 : 32;
}

}  // namespace

namespace {

// Inlined into the loops below, so that a loop over one type and output format pays no call
// and no switch per sample; the rules are the same for one sample and for a buffer.
template <int Bytes>
inline __attribute__((always_inline)) bool referenceConvert(const SampleTypeInfo *type, const uint8_t *in,
                                                            OutputSampleFormat output, uint8_t *out)
{
    // Checked before any read or write, so a refused sample leaves out untouched.
    if (type == nullptr || type->family == SampleFamily::dsd || type->bytes != Bytes)
        return false;
    const uint64_t bits = readSampleBits<Bytes>(*type, in);
    const bool toFloat = output == OutputSampleFormat::float32;
    const int n = outputBits(output);

    if (type->family == SampleFamily::integer) {
        // v: the low k bits, sign-extended from bit k-1; w = v << (32 - k).
        const int k = type->validBits;
        // The mask drops padding above the valid bits. With k = 24, 0xFFFFFF is 16777215, at least
        // 8388608, so 16777216 is subtracted and v is -1.
        int64_t v = static_cast<int64_t>(bits & ((uint64_t{1} << k) - 1));
        if (v >= (int64_t{1} << (k - 1)))
            v -= int64_t{1} << k;
        const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) << (32 - k)));
        if (toFloat) {
            float unit;
            // Up to 24 bits fit a float's significand, so the quotient is exact: with k = 16,
            // 16384 gives 0.5 and -32768 gives -1.0. Wider samples round as in the first pass.
            if (k <= 24) {
                unit = static_cast<float>(static_cast<double>(v) / static_cast<double>(int64_t{1} << (k - 1)));
            } else {
                unit = static_cast<float>(w) * kInt32ToUnit;
            }
            storeOutput(output, 0, unit, out);
        } else if (k <= n) {
            // Widening only appends zero bits, so 16-bit 32767 becomes 8388352 in 24 bits, not
            // full scale. Multiplying instead of shifting handles negative v too.
            storeOutput(output, v * (int64_t{1} << (n - k)), 0.0f, out);
        } else if (n == 16) {
            // The two passes as they are defined.
            const int32_t *channel = &w;
            // The result differs from taking the top 16 bits: w = 65536 becomes 2^-15, times 32767
            // is just under 1, and truncates to 0.
            float unit;
            int16_t pcm;
            convertInt32ToFloat(&channel, &unit, 1, 1);
            convertFloatToInt16(&unit, &pcm, 1);
            storeOutput(output, pcm, 0.0f, out);
        } else {
            // Reached for 24-bit output from wider samples. The shift rounds down rather than
            // toward zero: -1 stays -1, while 255 gives 0.
            storeOutput(output, w >> 8, 0.0f, out);
        }
        return true;
    }

    // A double holds every float exactly, so both source widths share the code below.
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
        // Finite values beyond full scale pass through, so 1.5 stays 1.5; only infinities,
        // including a Float64 such as 1e300 that overflowed, become plus or minus 1.
        if (std::isnan(x))
            unit = 0.0f;
        else if (std::isinf(unit))
            unit = unit > 0 ? 1.0f : -1.0f;
        storeOutput(output, 0, unit, out);
        return true;
    }
    // This must precede the clamp: comparisons with NaN are false, so it would get through to the
    // integer cast, which is undefined for NaN.
    if (std::isnan(x))
        x = 0.0;
    x = x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x);
    // 32767, 8388607 or 2147483647, used for both signs, so -1.0 gives -32767 in 16 bits and the
    // most negative integer never appears.
    const double scale = static_cast<double>((int64_t{1} << (n - 1)) - 1);
    // The conversion to an integer truncates toward zero.
    storeOutput(output, static_cast<int64_t>(x * scale), 0.0f, out);
    return true;
}

}  // namespace

bool referenceConvertSample(int32_t sampleType, const uint8_t *in, OutputSampleFormat output, uint8_t *out)
{
    return referenceConvertSamples(sampleType, in, 1, output, out);
}

namespace {

// The refusal depends on the type alone, so it comes at the first sample or not at all; a false
// return means nothing was written.
template <OutputSampleFormat Output, int Bytes>
bool referenceLoopOf(const SampleTypeInfo *type, const uint8_t *in, int32_t count, uint8_t *out)
{
    const int32_t outBytes = outputSampleBytes(Output);
    for (int32_t k = 0; k < count; ++k) {
        // The index is widened before multiplying because a byte offset can exceed 32 bits: 8-byte
        // samples pass that limit at k = 268435456.
        if (!referenceConvert<Bytes>(type, in + intptr_t{k} * Bytes, Output, out + intptr_t{k} * outBytes))
            return false;
    }
    return true;
}

// Turns the type's run-time byte size into a template constant; a null type or another size is
// refused.
template <OutputSampleFormat Output>
bool referenceLoop(const SampleTypeInfo *type, const uint8_t *in, int32_t count, uint8_t *out)
{
    if (type == nullptr)
        return false;
    switch (type->bytes) {
    case 2:
        return referenceLoopOf<Output, 2>(type, in, count, out);
    case 3:
        return referenceLoopOf<Output, 3>(type, in, count, out);
    case 4:
        return referenceLoopOf<Output, 4>(type, in, count, out);
    case 8:
        return referenceLoopOf<Output, 8>(type, in, count, out);
    default:
        return false;
    }
}

}  // namespace

// Samples are read and written back to back, so out needs count times the output's sample size. An
// unknown type is refused in the loop it is passed to.
bool referenceConvertSamples(int32_t sampleType, const uint8_t *in, int32_t count, OutputSampleFormat output,
                             uint8_t *out)
{
    const SampleTypeInfo *type = findSampleType(sampleType);
    switch (output) {
    case OutputSampleFormat::int16:
        return referenceLoop<OutputSampleFormat::int16>(type, in, count, out);
    case OutputSampleFormat::int24:
        return referenceLoop<OutputSampleFormat::int24>(type, in, count, out);
    case OutputSampleFormat::int32:
        return referenceLoop<OutputSampleFormat::int32>(type, in, count, out);
    case OutputSampleFormat::float32:
        return referenceLoop<OutputSampleFormat::float32>(type, in, count, out);
    }
    return false;
}
