// The implementations behind convertInt32ToInt16Interleaved and its byte-swapping twin, one
// per instruction set. sample_conversion.cpp picks one of them once, when the module loads;
// the tests and benchmarks call each of them directly.
//
// Every variant computes, for a 32-bit sample s, exactly what the two-pass definition does:
// trunc(float(s) * 2^-31 * 32767). The vector variants use an integer formulation that is
// equal to it for every input; sample_conversion_sse2.cpp explains why.
#pragma once

#include "ASIOSource/asio/asio_interface.h"
#include "ASIOSource/asio/output_sample_format.h"

#include <cstdint>

namespace sample_conversion {

using InterleaveFunction = void (*)(const int32_t *const *channels, int16_t *out, int32_t frames,
                                    int32_t channelCount);

// The fused single-pass kernels of the common pairs of (little-endian driver type, output
// format), each equal sample for sample to the portable converter of the pair
// (sample_codecs.h). The sample-type table's converters (sample_converters.cpp) point at them.
using FusedFunction = void (*)(const void *const *channels, void *out, int32_t frames, int32_t channelCount);
enum FusedKernel : int {
    kInt32ToInt16,
    kInt32SwappedToInt16,
    kFloat32ToInt16,
    kInt24ToInt16,
    kInt32ToInt24,
    kInt32ToInt32,
    kInt32ToFloat32,
    kFloat32ToInt24,
    kFloat32ToInt32,
    kFloat32ToFloat32,
    kFusedKernelCount
};

// The pair that each kernel converts, in the order of FusedKernel: the sample-type table's
// converters and the tests read it.
struct FusedPair {
    int kernel;
    int32_t type;  // ASIOSampleType
    OutputSampleFormat output;
};
inline constexpr FusedPair kFusedPairs[kFusedKernelCount] = {
    {kInt32ToInt16, ASIOSTInt32LSB, OutputSampleFormat::int16},
    {kInt32SwappedToInt16, ASIOSTInt32MSB, OutputSampleFormat::int16},
    {kFloat32ToInt16, ASIOSTFloat32LSB, OutputSampleFormat::int16},
    {kInt24ToInt16, ASIOSTInt24LSB, OutputSampleFormat::int16},
    {kInt32ToInt24, ASIOSTInt32LSB, OutputSampleFormat::int24},
    {kInt32ToInt32, ASIOSTInt32LSB, OutputSampleFormat::int32},
    {kInt32ToFloat32, ASIOSTInt32LSB, OutputSampleFormat::float32},
    {kFloat32ToInt24, ASIOSTFloat32LSB, OutputSampleFormat::int24},
    {kFloat32ToInt32, ASIOSTFloat32LSB, OutputSampleFormat::int32},
    {kFloat32ToFloat32, ASIOSTFloat32LSB, OutputSampleFormat::float32},
};

// The name of a kernel, for tests and benchmarks.
const char *fusedKernelName(int kernel);

struct Variant {
    const char *name;
    InterleaveFunction native;  // Int32 to 16 bits, samples in the machine's byte order
    InterleaveFunction swapped; // the same with each 32-bit word byte-swapped first
    FusedFunction fused[kFusedKernelCount];
};

// Plain C++: the fallback where no vector variant is built.
extern const Variant kPortable;

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define ASIOSOURCE_CONVERSION_X86 1
// SSE2 is part of every x86-64 processor, and the baseline that 32-bit builds require.
extern const Variant kSse2;
// Needs AVX2 in the processor and its register state enabled by the operating system.
extern const Variant kAvx2;
// Needs AVX-512 F, BW and VL in the processor and the operating system saving the opmask and
// the 512-bit registers as well.
extern const Variant kAvx512;
#endif

bool processorHasAvx2();
bool processorHasAvx512();

// The variant that the public functions use on this machine.
const Variant &bestVariant();

// An Int32 to 16-bit kernel called through the fused kernels' signature.
template <InterleaveFunction Function>
void asFused(const void *const *channels, void *out, int32_t frames, int32_t channelCount) {
    Function(reinterpret_cast<const int32_t *const *>(channels), static_cast<int16_t *>(out), frames, channelCount);
}

// Kernel `Kernel` of the best variant; the address the sample-type table holds.
template <int Kernel>
void productionKernel(const void *const *channels, void *out, int32_t frames, int32_t channelCount);

} // namespace sample_conversion
