// The implementations behind convertInt32ToInt16Interleaved and its byte-swapping twin, one
// per instruction set. sample_conversion.cpp picks one of them once, when the module loads;
// the tests and benchmarks call each of them directly.
//
// Every variant computes, for a 32-bit sample s, exactly what the two-pass definition does:
// trunc(float(s) * 2^-31 * 32767). The vector variants use an integer formulation that is
// equal to it for every input; sample_conversion_sse2.cpp explains why.
#pragma once

#include <cstdint>

namespace sample_conversion {

using InterleaveFunction = void (*)(const int32_t *const *channels, int16_t *out, int32_t frames,
                                    int32_t channelCount);

struct Variant {
    const char *name;
    InterleaveFunction native;  // samples in the machine's byte order
    InterleaveFunction swapped; // each 32-bit word byte-swapped first
};

// Plain C++: the fallback where no vector variant is built.
extern const Variant kPortable;

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define ASIOSOURCE_CONVERSION_X86 1
// SSE2 is part of every x86-64 processor, and the baseline that 32-bit builds require.
extern const Variant kSse2;
// Needs AVX2 in the processor and its register state enabled by the operating system.
extern const Variant kAvx2;
#endif

bool processorHasAvx2();

// The variant that the public functions use on this machine.
const Variant &bestVariant();

} // namespace sample_conversion
