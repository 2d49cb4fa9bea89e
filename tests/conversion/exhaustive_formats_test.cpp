// Every input value of every row of the sample-type table that can be walked (all but Float64)
// through every converter into every output format, held equal to the reference written from the
// conversion rules (the 16-bit output of Int32 is exhaustive_conversion_test's). A pair with a
// fused kernel is checked in every variant that this processor runs; every row through the
// table's interleave and column converters. A row added to the table is walked here as it is.
// The values are walked in blocks of 65536 consecutive inputs, split across threads; the
// reference is computed once per block and output format. The bits of a 32-bit container above
// its valid bits, which every rule ignores, hold a pattern that changes from value to value.
//
// The types of up to 24 valid bits are always walked whole. Of the 32-bit types, each vector
// kernel (SSE2, AVX2, AVX-512) sees every block in the default build: one exhaustive pass per
// kernel. The portable converters (the portable variant of a fused kernel and the table's
// portable entries) see every 16th block and the one before it, which still covers every low
// half-word, both ends of the range and both sides of zero; the reference, which dominates the
// time, is needed for every block anyway. Under the sanitizers and under Wine every converter
// sees every 256th block and the one before it.
#include "ASIOSource/conversion/sample_converters.h"
#include "conversion_test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__) || defined(_WIN32)
constexpr uint32_t kSampledStride = 256;
constexpr uint32_t kPortableStride = 256;
#else
constexpr uint32_t kSampledStride = 1;
constexpr uint32_t kPortableStride = 16;
#endif
constexpr int32_t kBlockSize = 65536;

struct Converter {
    std::string name;
    InterleaveConverter interleave;  // null: `column` converts, as one channel
    uint32_t stride = 1;
    ColumnConverter column = nullptr;
};

struct OutputUnderTest {
    OutputSampleFormat format;
    std::vector<Converter> converters;
};

struct Source {
    SampleTypeInfo type;
    uint32_t blocks;  // of kBlockSize values
    std::vector<OutputSampleFormat> outputs;
};

std::vector<OutputUnderTest> convertersOf(const Source &source)
{
    std::vector<OutputUnderTest> outputs;
    const SampleConverters *table = findSampleConverters(source.type.code);
    for (OutputSampleFormat format : source.outputs) {
        OutputUnderTest output{format, {}};
        const int32_t f = static_cast<int32_t>(format);
        bool fused = false;
        for (const sample_conversion::FusedPair &kernel : sample_conversion::kFusedPairs) {
            if (kernel.type != source.type.code || kernel.output != format)
                continue;
            fused = true;
            for (const ConversionUnderTest &variant : conversionsUnderTest()) {
                if (!variant.runsHere()) {
                    std::printf("skipping %s: this processor or its operating system lacks %s\n", variant.name,
                                variant.instructions);
                    continue;
                }
                // The production kernels are the best variant's, which is checked here anyway.
                const std::string name = variant.name;
                if (name != "production")
                    output.converters.push_back(
                        {name, variant.fused[kernel.kernel], name == "portable" ? kPortableStride : 1});
            }
        }
        if (!fused)
            output.converters.push_back({"the table's interleave", table->interleave[f], kPortableStride});
        output.converters.push_back({"the table's column", nullptr, kPortableStride, table->column[f]});
        outputs.push_back(output);
    }
    return outputs;
}

bool blockIsWalked(const Source &source, uint32_t block, uint32_t stride)
{
    if (source.blocks < 65536)
        return true;
    return block % stride == 0 || block % stride == stride - 1;
}

struct Mismatch {
    std::string where;
    uint32_t input = 0;
};

// The bytes of input `value` as the row stores it: the value in the valid bits, a pattern above.
void storeInput(const SampleTypeInfo &type, uint32_t value, uint8_t *out)
{
    uint64_t bits = value;
    if (type.family == SampleFamily::integer && type.validBits < 8 * type.bytes)
        bits |= static_cast<uint64_t>(value * 0x9E3779B9u) << type.validBits;
    for (int32_t b = 0; b < type.bytes; ++b)
        out[type.bigEndian ? type.bytes - 1 - b : b] = static_cast<uint8_t>(bits >> (8 * b));
}

bool anyConverterWalks(const Source &source, const OutputUnderTest &output, uint32_t block)
{
    return std::any_of(output.converters.begin(), output.converters.end(), [&](const Converter &c) {
        return blockIsWalked(source, block, std::max(c.stride, kSampledStride));
    });
}

bool walkBlocks(const Source &source, const std::vector<OutputUnderTest> &outputs, std::atomic<uint32_t> &next,
                Mismatch &mismatch)
{
    const int32_t bytes = source.type.bytes;
    std::vector<uint8_t> input(static_cast<size_t>(kBlockSize) * bytes), expected(kBlockSize * 4),
        actual(kBlockSize * 4);
    const void *channel = input.data();
    for (uint32_t block = next++; block < source.blocks; block = next++) {
        if (std::none_of(outputs.begin(), outputs.end(),
                         [&](const OutputUnderTest &output) { return anyConverterWalks(source, output, block); }))
            continue;
        for (int32_t k = 0; k < kBlockSize; ++k)
            storeInput(source.type, block * static_cast<uint32_t>(kBlockSize) + static_cast<uint32_t>(k),
                       input.data() + static_cast<size_t>(k) * bytes);
        for (const OutputUnderTest &output : outputs) {
            const size_t width = static_cast<size_t>(outputSampleBytes(output.format));
            if (!anyConverterWalks(source, output, block))
                continue;
            if (!referenceConvertSamples(source.type.code, input.data(), kBlockSize, output.format, expected.data())) {
                mismatch = {"the reference (sample_conversion_reference.cpp), which reads no such layout", block * static_cast<uint32_t>(kBlockSize)};
                return false;
            }
            for (const Converter &converter : output.converters) {
                if (!blockIsWalked(source, block, std::max(converter.stride, kSampledStride)))
                    continue;
                if (converter.interleave != nullptr)
                    converter.interleave(&channel, actual.data(), kBlockSize, 1);
                else
                    converter.column(channel, actual.data(), kBlockSize, 1);
                if (std::memcmp(actual.data(), expected.data(), kBlockSize * width) == 0)
                    continue;
                for (int32_t k = 0; k < kBlockSize; ++k) {
                    if (std::memcmp(actual.data() + k * width, expected.data() + k * width, width) != 0) {
                        mismatch = {converter.name + " into " + std::to_string(width * 8) +
                                        (output.format == OutputSampleFormat::float32 ? "-bit float" : "-bit integer"),
                                    block * static_cast<uint32_t>(kBlockSize) + static_cast<uint32_t>(k)};
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

void walkEveryValue(const Source &source)
{
    const std::vector<OutputUnderTest> outputs = convertersOf(source);
    const unsigned threadCount = std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
    std::atomic<uint32_t> next{0};
    std::vector<Mismatch> mismatches(threadCount);
    std::vector<char> passed(threadCount, 0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] { passed[t] = walkBlocks(source, outputs, next, mismatches[t]); });
    for (std::thread &thread : threads)
        thread.join();
    for (unsigned t = 0; t < threadCount; ++t)
        EXPECT_TRUE(passed[t]) << source.type.name << " through " << mismatches[t].where << ": input 0x" << std::hex
                               << mismatches[t].input << " differs from the reference";
    EXPECT_GE(next.load(), source.blocks);
}

// Each row of the table with at most 32 bits of value: every pattern of a float, every value of
// the valid bits of an integer.
std::vector<Source> walkableRows()
{
    std::vector<Source> sources;
    for (const SampleTypeInfo &type : kSampleTypes) {
        if (!isConvertibleSampleType(type.code) || type.bytes > 4)
            continue;
        const int32_t bits = type.family == SampleFamily::floating ? 8 * type.bytes : type.validBits;
        const uint64_t values = uint64_t{1} << bits;
        Source source{type, static_cast<uint32_t>(std::max<uint64_t>(1, values / kBlockSize)), {}};
        for (int32_t f = 0; f < kOutputSampleFormats; ++f) {
            const OutputSampleFormat output = static_cast<OutputSampleFormat>(f);
            // Int32 into 16 bits: exhaustive_conversion_test holds it to the two-pass definition.
            if (!(type.family == SampleFamily::integer && type.validBits == 32 && output == OutputSampleFormat::int16))
                source.outputs.push_back(output);
        }
        sources.push_back(source);
    }
    return sources;
}

class ExhaustiveFormats : public testing::TestWithParam<Source> {};

TEST_P(ExhaustiveFormats, EveryValueConvertsIntoEveryOutputAsTheRulesSay)
{
    walkEveryValue(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, ExhaustiveFormats, testing::ValuesIn(walkableRows()),
                         [](const testing::TestParamInfo<Source> &info) { return std::string(info.param.type.name); });

} // namespace
