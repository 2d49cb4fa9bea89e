// Every input value of the Float32, Int32, Int24 and Int16 types, little- and big-endian,
// through every converter into every output format it has (the 16-bit output of Int32 is
// exhaustive_conversion_test's), held equal to the reference written from the conversion
// rules. A little-endian pair with a fused kernel is checked in every variant that this
// processor runs; every other pair, the big-endian ones included, through the sample-type
// table. The values are walked in blocks of 65536 consecutive inputs, split across threads; the
// reference is computed once per block and output format.
//
// The 24- and 16-bit types are always walked whole. Of the 32-bit types, each vector kernel
// (SSE2, AVX2) sees every block in the default build: one exhaustive pass per kernel. The
// portable converters (the portable variant of a fused kernel and the big-endian table
// entries, the same templates with another byte order) see every 16th block and the one before
// it, which still covers every low half-word, both ends of the range and both sides of zero;
// the reference, which dominates the time, is needed for every block anyway. Under the
// sanitizers and under Wine every converter sees every 256th block and the one before it.
#include "ASIOSource/asio/asio_interface.h"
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
    InterleaveConverter convert;
    bool bigEndian;  // reads the byte-swapped block
    uint32_t stride = 1;
};

struct OutputUnderTest {
    OutputSampleFormat format;
    std::vector<Converter> converters;
};

struct Source {
    const char *name;
    int32_t littleEndianType, bigEndianType;
    int32_t bytes;
    uint32_t blocks;  // of kBlockSize values
    std::vector<OutputSampleFormat> outputs;
};

std::vector<OutputUnderTest> convertersOf(const Source &source)
{
    std::vector<OutputUnderTest> outputs;
    for (OutputSampleFormat format : source.outputs) {
        OutputUnderTest output{format, {}};
        const int32_t f = static_cast<int32_t>(format);
        bool fused = false;
        for (const FusedKernelUnderTest &kernel : fusedKernels()) {
            if (kernel.type != source.littleEndianType || kernel.output != format)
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
                        {name, variant.fused[kernel.kernel], false, name == "portable" ? kPortableStride : 1});
            }
        }
        if (!fused)
            output.converters.push_back(
                {"table", findSampleType(source.littleEndianType)->interleave[f], false, kPortableStride});
        output.converters.push_back(
            {"table, big-endian", findSampleType(source.bigEndianType)->interleave[f], true, kPortableStride});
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

bool walkBlocks(const Source &source, const std::vector<OutputUnderTest> &outputs, std::atomic<uint32_t> &next,
                Mismatch &mismatch)
{
    const size_t inBytes = static_cast<size_t>(kBlockSize) * source.bytes;
    std::vector<uint8_t> native(inBytes), swapped(inBytes), expected(kBlockSize * 4), actual(kBlockSize * 4);
    const void *nativeChannel = native.data();
    const void *swappedChannel = swapped.data();
    for (uint32_t block = next++; block < source.blocks; block = next++) {
        if (!blockIsWalked(source, block, kSampledStride))
            continue;
        for (int32_t k = 0; k < kBlockSize; ++k) {
            const uint32_t input = block * static_cast<uint32_t>(kBlockSize) + static_cast<uint32_t>(k);
            for (int32_t b = 0; b < source.bytes; ++b) {
                const uint8_t byte = static_cast<uint8_t>(input >> (8 * b));
                native[static_cast<size_t>(k) * source.bytes + b] = byte;
                swapped[static_cast<size_t>(k) * source.bytes + (source.bytes - 1 - b)] = byte;
            }
        }
        for (const OutputUnderTest &output : outputs) {
            const size_t width = static_cast<size_t>(outputSampleBytes(output.format));
            if (!referenceConvertSamples(source.littleEndianType, native.data(), kBlockSize, output.format,
                                         expected.data())) {
                mismatch = {"the reference, which refused the type", block * static_cast<uint32_t>(kBlockSize)};
                return false;
            }
            for (const Converter &converter : output.converters) {
                if (!blockIsWalked(source, block, std::max(converter.stride, kSampledStride)))
                    continue;
                converter.convert(converter.bigEndian ? &swappedChannel : &nativeChannel, actual.data(), kBlockSize, 1);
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
        EXPECT_TRUE(passed[t]) << source.name << " through " << mismatches[t].where << ": input 0x" << std::hex
                               << mismatches[t].input << " differs from the reference";
    EXPECT_GE(next.load(), source.blocks);
}

const std::vector<OutputSampleFormat> kEveryOutput = {OutputSampleFormat::int16, OutputSampleFormat::int24,
                                                      OutputSampleFormat::int32, OutputSampleFormat::float32};

TEST(ExhaustiveFormats, EveryFloat32BitPatternConvertsIntoEveryOutputAsTheRulesSay)
{
    walkEveryValue({"Float32", ASIOSTFloat32LSB, ASIOSTFloat32MSB, 4, 65536, kEveryOutput});
}

TEST(ExhaustiveFormats, EveryInt32ValueConvertsIntoTheWiderOutputsAsTheRulesSay)
{
    walkEveryValue({"Int32",
                    ASIOSTInt32LSB,
                    ASIOSTInt32MSB,
                    4,
                    65536,
                    {OutputSampleFormat::int24, OutputSampleFormat::int32, OutputSampleFormat::float32}});
}

TEST(ExhaustiveFormats, EveryInt24ValueConvertsIntoEveryOutputAsTheRulesSay)
{
    walkEveryValue({"Int24", ASIOSTInt24LSB, ASIOSTInt24MSB, 3, 256, kEveryOutput});
}

TEST(ExhaustiveFormats, EveryInt16ValueConvertsIntoEveryOutputAsTheRulesSay)
{
    walkEveryValue({"Int16", ASIOSTInt16LSB, ASIOSTInt16MSB, 2, 1, kEveryOutput});
}

} // namespace
