// The conversion of one run, picked from the sample-type table when capture starts: one fused
// converter when every input has the same type (the common case), else one converter per
// channel by that channel's own type. The buffer switch only runs the plan.
#pragma once

#include "ASIOSource/conversion/sample_converters.h"

#include <cstdint>

inline constexpr int32_t kMaxPlannedChannels = 64;  // kMaxCapturedInputs

struct ConversionPlan {
    OutputSampleFormat output;
    int32_t channelCount;
    // The first input's type is one the capture path does not convert (a one-bit type or a
    // code the interface leaves undefined): the run delivers nothing.
    bool unsupported;
    // Set when every input has the first input's type; the columns are then unused.
    InterleaveConverter interleave;
    // Otherwise one per channel; null for a channel whose type is not converted, which stays
    // silent.
    ColumnConverter columns[kMaxPlannedChannels];
    bool hasSilentChannel;
};

// Plans `channelCount` inputs (at most kMaxPlannedChannels) of types[0 .. channelCount-1].
// types[0] is read even when there are no inputs: the first channel entry's type stands for
// the stream's.
void prepareConversionPlan(const int32_t *types, int32_t channelCount, OutputSampleFormat output,
                           ConversionPlan *plan);

// Converts `frames` frames of the plan's channels into `out`, which holds
// frames * channelCount * outputSampleBytes(plan.output) bytes. Safe on the driver's thread:
// no lock, no allocation.
void runConversionPlan(const ConversionPlan &plan, const void *const *channels, void *out, int32_t frames);
