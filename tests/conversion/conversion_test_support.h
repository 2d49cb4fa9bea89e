// What the conversion tests share: every implementation of the production path under one
// name, and the two-pass definition applied to planar channels.
#pragma once

#include "ASIOSource/asio/sample_conversion.h"
#include "ASIOSource/asio/sample_conversion_variants.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

struct ConversionUnderTest {
    const char *name;
    sample_conversion::InterleaveFunction native;
    sample_conversion::InterleaveFunction swapped;
    bool needsAvx2;
};

inline void PrintTo(const ConversionUnderTest &conversion, std::ostream *os) { *os << conversion.name; }

inline std::vector<ConversionUnderTest> conversionsUnderTest() {
    std::vector<ConversionUnderTest> all = {
        {"production", &convertInt32ToInt16Interleaved, &convertInt32SwappedToInt16Interleaved, false},
        {"portable", sample_conversion::kPortable.native, sample_conversion::kPortable.swapped, false},
    };
#if defined(ASIOSOURCE_CONVERSION_X86)
    all.push_back({"sse2", sample_conversion::kSse2.native, sample_conversion::kSse2.swapped, false});
    all.push_back({"avx2", sample_conversion::kAvx2.native, sample_conversion::kAvx2.swapped, true});
#endif
    return all;
}

inline std::string conversionName(const testing::TestParamInfo<ConversionUnderTest> &info) {
    return info.param.name;
}

// Fixture base that skips a variant this processor cannot run.
class ConversionVariantTest : public testing::TestWithParam<ConversionUnderTest> {
protected:
    void SetUp() override {
        if (GetParam().needsAvx2 && !sample_conversion::processorHasAvx2())
            GTEST_SKIP() << "this processor has no AVX2";
    }
};

inline uint32_t byteSwapped(uint32_t v) { return __builtin_bswap32(v); }

// The two-pass definition: to interleaved float, then to 16 bits.
inline std::vector<int16_t> referenceInterleaved(const int32_t *const *channels, int32_t frames, int32_t channelCount) {
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channelCount);
    std::vector<float> unit(count);
    std::vector<int16_t> pcm(count);
    convertInt32ToFloat(channels, unit.data(), frames, channelCount);
    convertFloatToInt16(unit.data(), pcm.data(), static_cast<int32_t>(count));
    return pcm;
}
