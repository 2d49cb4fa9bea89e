// The formats of the samples a capture delivers: part of what the filter asks of a start, and
// what the conversion produces.
#pragma once

#include <cstdint>

// Signed 16-, 24- (packed, little-endian) and 32-bit integers, and 32-bit IEEE float, in the
// machine's byte order.
enum class OutputSampleFormat : int32_t { int16 = 0, int24 = 1, int32 = 2, float32 = 3 };
inline constexpr int32_t kOutputSampleFormats = 4;

// Bytes per sample of one channel.
constexpr int32_t outputSampleBytes(OutputSampleFormat format)
{
    switch (format) {
    case OutputSampleFormat::int16:
        return 2;
    case OutputSampleFormat::int24:
        return 3;
    case OutputSampleFormat::int32:
    case OutputSampleFormat::float32:
        return 4;
    }
    return 0;
}

// The output format for a wave format's bits per sample and float flag; false when the
// capture path produces no such format (float is 32 bits only).
constexpr bool outputSampleFormatFor(int32_t bitsPerSample, bool isFloat, OutputSampleFormat *format)
{
    OutputSampleFormat chosen = OutputSampleFormat::int16;
    if (isFloat && bitsPerSample == 32)
        chosen = OutputSampleFormat::float32;
    else if (!isFloat && bitsPerSample == 16)
        chosen = OutputSampleFormat::int16;
    else if (!isFloat && bitsPerSample == 24)
        chosen = OutputSampleFormat::int24;
    else if (!isFloat && bitsPerSample == 32)
        chosen = OutputSampleFormat::int32;
    else
        return false;
    if (format != nullptr)
        *format = chosen;
    return true;
}
