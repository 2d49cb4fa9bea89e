// What the engine knows of each ASIO sample type, in one table: the bytes one sample takes in
// the driver's buffer, its byte order, its valid bits, and the converter into each output
// format. The run's conversion plan (conversion_plan.h) is picked from this table when
// capture starts; nothing on the driver's thread asks about a type again.
#pragma once

#include "ASIOSource/asio/output_sample_format.h"

#include <cstdint>

enum class SampleFamily { integer, floating, dsd };

// Interleaves `frames` frames of `channelCount` planar channels into `out`.
using InterleaveConverter = void (*)(const void *const *channels, void *out, int32_t frames, int32_t channelCount);
// Converts one channel into every `stride`-th sample of `out`.
using ColumnConverter = void (*)(const void *channel, void *out, int32_t frames, int32_t stride);

struct SampleTypeInfo {
    int32_t code;             // the ASIOSampleType
    const char *name;         // the ASIO name without its "ASIOST" prefix
    int32_t bytes;            // per sample in the driver's buffer; 0 for the one-bit types
    bool bigEndian;
    int32_t validBits;        // k: right-aligned in the container, sign-extended from bit k-1
    SampleFamily family;
    // Indexed by OutputSampleFormat; null for the one-bit types, which are not converted.
    // interleave is the fastest converter for a stream whose every input has this type.
    InterleaveConverter interleave[kOutputSampleFormats];
    ColumnConverter column[kOutputSampleFormats];
};

// Every type of the ASIO interface, in code order.
extern const SampleTypeInfo kSampleTypes[];
extern const int32_t kSampleTypeCount;

// The entry of `code`; null for a code the interface leaves undefined.
const SampleTypeInfo *findSampleType(int32_t code);

// True when samples of `code` are converted (every linear type).
bool isConvertibleSampleType(int32_t code);
