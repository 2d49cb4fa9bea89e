// Runs every 32-bit input value through each implementation of the production path that this
// processor can run, in both byte orders, and holds the result equal to the two-pass definition. The values are walked
// in blocks of 65536 consecutive inputs, split across threads.
//
// Under the sanitizers (unoptimised and instrumented) only every 64th block is walked, plus
// the block before each of those; this still covers every low half-word, the blocks at both
// ends of the range and the two around zero. The 32-bit x86 build walks the same reduced set
// in the test command; defining EXHAUSTIVE_CONVERSION_FULL (in CMAKE_CXX_FLAGS) walks all.
#include "conversion_test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__) || \
    (defined(__i386__) && !defined(EXHAUSTIVE_CONVERSION_FULL))
constexpr uint32_t kBlockStride = 64;
#else
constexpr uint32_t kBlockStride = 1;
#endif
constexpr uint32_t kBlockCount = 65536;
constexpr int32_t kBlockSize = 65536;

bool blockIsWalked(uint32_t block) {
    return block % kBlockStride == 0 || block % kBlockStride == kBlockStride - 1;
}

struct Mismatch {
    const char *conversion = nullptr;
    uint32_t input = 0;
    int16_t expected = 0;
    int16_t actual = 0;
    bool swapped = false;
};

// Walks the blocks handed out by `next` through every conversion, the definition computed
// once per block; returns false with the first mismatch found.
bool walkBlocks(const std::vector<ConversionUnderTest> &conversions, std::atomic<uint32_t> &next, Mismatch &mismatch) {
    std::vector<int32_t> native(kBlockSize), swapped(kBlockSize);
    std::vector<int16_t> fromNative(kBlockSize), fromSwapped(kBlockSize);
    const int32_t *nativeChannel = native.data();
    const int32_t *swappedChannel = swapped.data();
    for (uint32_t block = next++; block < kBlockCount; block = next++) {
        if (!blockIsWalked(block))
            continue;
        for (int32_t k = 0; k < kBlockSize; ++k) {
            const uint32_t input = (block << 16) | static_cast<uint32_t>(k);
            native[k] = static_cast<int32_t>(input);
            swapped[k] = static_cast<int32_t>(byteSwapped(input));
        }
        const std::vector<int16_t> expected = referenceInterleaved(&nativeChannel, kBlockSize, 1);
        for (const ConversionUnderTest &conversion : conversions) {
            conversion.native(&nativeChannel, fromNative.data(), kBlockSize, 1);
            conversion.swapped(&swappedChannel, fromSwapped.data(), kBlockSize, 1);
            for (int32_t k = 0; k < kBlockSize; ++k) {
                if (fromNative[k] != expected[k] || fromSwapped[k] != expected[k]) {
                    const bool swappedWrong = fromNative[k] == expected[k];
                    mismatch = {conversion.name, static_cast<uint32_t>(native[k]), expected[k],
                                swappedWrong ? fromSwapped[k] : fromNative[k], swappedWrong};
                    return false;
                }
            }
        }
    }
    return true;
}

TEST(ExhaustiveConversion, EveryInt32ValueConvertsInEveryVariantExactlyAsTheTwoPassDefinition) {
    std::vector<ConversionUnderTest> conversions;
    for (const ConversionUnderTest &conversion : conversionsUnderTest()) {
        if (!conversion.runsHere()) {
            std::printf("skipping %s: this processor or its operating system lacks %s\n", conversion.name,
                        conversion.instructions);
            continue;
        }
        conversions.push_back(conversion);
    }
    const unsigned threadCount = std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
    std::atomic<uint32_t> next{0};
    std::vector<Mismatch> mismatches(threadCount);
    std::vector<char> passed(threadCount, 0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] { passed[t] = walkBlocks(conversions, next, mismatches[t]); });
    for (std::thread &thread : threads)
        thread.join();
    for (unsigned t = 0; t < threadCount; ++t) {
        const Mismatch &m = mismatches[t];
        EXPECT_TRUE(passed[t]) << m.conversion << ": input 0x" << std::hex << m.input << std::dec << " gave "
                               << m.actual << ", the definition " << m.expected
                               << (m.swapped ? " (byte-swapped input)" : "");
    }
    EXPECT_GE(next.load(), kBlockCount);
}

} // namespace
