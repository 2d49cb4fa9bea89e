// Conversion of the driver's 32-bit integer input buffers to interleaved signed 16-bit PCM.
// Pure functions over plain arrays, safe to call on the driver's real-time thread.
//
// The reference is the two-pass definition: each sample goes to single precision, is
// scaled by 2^-31 and clamped to [-1, 1] (convertInt32ToFloat); then it is widened to double,
// multiplied by 32767 and truncated toward zero (convertFloatToInt16). The fused production
// path gives bit-identical output in one pass without the float buffer.
#pragma once

#include "ASIOSource/asio/output_sample_format.h"

#include <cstdint>

// Interleaves `frames` frames of `channelCount` planar channels into `out` as floats in [-1, 1].
void convertInt32ToFloat(const int32_t *const *channels, float *out, int32_t frames, int32_t channelCount);

// Converts `count` floats to 16-bit PCM: clamp to [-1, 1], scale by 32767 in double, truncate.
void convertFloatToInt16(const float *in, int16_t *out, int32_t count);

// Production path: the composition of the two functions above, fused and vectorised.
// out[i * channelCount + c] = trunc(float(channels[c][i]) * 2^-31 * 32767).
void convertInt32ToInt16Interleaved(const int32_t *const *channels, int16_t *out, int32_t frames,
                                    int32_t channelCount);

// The same for big-endian drivers: each 32-bit word is byte-swapped first.
void convertInt32SwappedToInt16Interleaved(const int32_t *const *channels, int16_t *out, int32_t frames,
                                           int32_t channelCount);

// The conversion rules applied to one sample of `sampleType` as they are stated, for every
// linear type and output format: the reference that every converter is tested against. Writes
// outputSampleBytes(output) bytes; false, writing nothing, for a type that is not converted.
bool referenceConvertSample(int32_t sampleType, const uint8_t *in, OutputSampleFormat output, uint8_t *out);

// The same for `count` consecutive samples.
bool referenceConvertSamples(int32_t sampleType, const uint8_t *in, int32_t count, OutputSampleFormat output,
                             uint8_t *out);
