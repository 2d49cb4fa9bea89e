// The converters of each convertible row of the sample-type table into each output format.
#pragma once

#include "ASIOSource/conversion/sample_types.h"

#include <cstdint>

// Interleaves `frames` frames of `channelCount` planar channels into `out`.
using InterleaveConverter = void (*)(const void *const *channels, void *out, int32_t frames, int32_t channelCount);
// Converts one channel into every `stride`-th sample of `out`.
using ColumnConverter = void (*)(const void *channel, void *out, int32_t frames, int32_t stride);

// Indexed by OutputSampleFormat. interleave is the fastest converter for a stream whose every
// input has the type: a fused vector kernel where the pair has one (sample_conversion_variants.h).
struct SampleConverters {
    InterleaveConverter interleave[kOutputSampleFormats];
    ColumnConverter column[kOutputSampleFormats];
};

// The converters of `code`; null for a type that is not converted (a one-bit type or a code
// the interface leaves undefined).
const SampleConverters *findSampleConverters(int32_t code);
