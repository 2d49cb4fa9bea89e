// What the conversion tests share: every implementation of the production path under one
// name, and the two-pass definition applied to planar channels.
#pragma once

#include "ASIOSource/conversion/sample_conversion.h"
#include "ASIOSource/conversion/sample_conversion_variants.h"
#include "ASIOSource/conversion/sample_converters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

struct ConversionUnderTest {
    const char *name;
    sample_conversion::InterleaveFunction native;
    sample_conversion::InterleaveFunction swapped;
    bool (*runsHere)();     // whether this processor and its operating system can run it
    const char *instructions; // what runsHere asks for, for the message of a skipped variant
    const sample_conversion::FusedFunction *fused;  // indexed by sample_conversion::FusedKernel
};

inline bool alwaysRuns() { return true; }

// The production kernels, as the sample-type table reaches them.
inline const sample_conversion::FusedFunction kProductionKernels[sample_conversion::kFusedKernelCount] = {
    &sample_conversion::productionKernel<sample_conversion::kInt32ToInt16>,
    &sample_conversion::productionKernel<sample_conversion::kInt32SwappedToInt16>,
    &sample_conversion::productionKernel<sample_conversion::kFloat32ToInt16>,
    &sample_conversion::productionKernel<sample_conversion::kInt24ToInt16>,
    &sample_conversion::productionKernel<sample_conversion::kInt32ToInt24>,
    &sample_conversion::productionKernel<sample_conversion::kInt32ToInt32>,
    &sample_conversion::productionKernel<sample_conversion::kInt32ToFloat32>,
    &sample_conversion::productionKernel<sample_conversion::kFloat32ToInt24>,
    &sample_conversion::productionKernel<sample_conversion::kFloat32ToInt32>,
    &sample_conversion::productionKernel<sample_conversion::kFloat32ToFloat32>,
};

// Found by googletest through argument-dependent lookup, so it has to stay in the namespace of
// ConversionUnderTest; without it a failing parameter would be printed as raw bytes.
inline void PrintTo(const ConversionUnderTest &conversion, std::ostream *os) { *os << conversion.name; }

inline std::vector<ConversionUnderTest> conversionsUnderTest() {
    std::vector<ConversionUnderTest> all = {
        {"production", &convertInt32ToInt16Interleaved, &convertInt32SwappedToInt16Interleaved, &alwaysRuns, "",
         kProductionKernels},
        {"portable", sample_conversion::kPortable.native, sample_conversion::kPortable.swapped, &alwaysRuns, "",
         sample_conversion::kPortable.fused},
    };
#if defined(ASIOSOURCE_CONVERSION_X86)
    all.push_back({"sse2", sample_conversion::kSse2.native, sample_conversion::kSse2.swapped, &alwaysRuns, "SSE2",
                   sample_conversion::kSse2.fused});
    all.push_back({"avx2", sample_conversion::kAvx2.native, sample_conversion::kAvx2.swapped,
                   &sample_conversion::processorHasAvx2, "AVX2", sample_conversion::kAvx2.fused});
    all.push_back({"avx512", sample_conversion::kAvx512.native, sample_conversion::kAvx512.swapped,
                   &sample_conversion::processorHasAvx512, "AVX-512 F, BW and VL", sample_conversion::kAvx512.fused});
#endif
    return all;
}

// Usable as the name generator of a parameterised suite, which requires unique names of letters,
// digits and underscores; a new variant's name must keep to that.
inline std::string conversionName(const testing::TestParamInfo<ConversionUnderTest> &info) {
    return info.param.name;
}

// Fixture base that skips a variant this processor cannot run.
class ConversionVariantTest : public testing::TestWithParam<ConversionUnderTest> {
protected:
    void SetUp() override {
        if (!GetParam().runsHere())
            GTEST_SKIP() << "this processor or its operating system lacks " << GetParam().instructions
                         << ": the " << GetParam().name << " variant is not run";
    }
};

// 0x12345678 becomes 0x78563412; applying it twice gives the input back.
inline uint32_t byteSwapped(uint32_t v) { return __builtin_bswap32(v); }

// The two-pass definition: to interleaved float, then to 16 bits.
inline std::vector<int16_t> referenceInterleaved(const int32_t *const *channels, int32_t frames, int32_t channelCount) {
    // The product must fit int32_t, as it is narrowed again for the second pass, which takes a
    // flat sample count: 480 frames of 2 channels are passed on as 960.
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channelCount);
    std::vector<float> unit(count);
    std::vector<int16_t> pcm(count);
    convertInt32ToFloat(channels, unit.data(), frames, channelCount);
    convertFloatToInt16(unit.data(), pcm.data(), static_cast<int32_t>(count));
    return pcm;
}
