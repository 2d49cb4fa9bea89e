// The walk over a buffer that the vector variants share: tiles of frames small enough that a
// tile's output stays in the first-level cache while each group of 8, 4, 2 and 1 channels adds
// its columns to it, then the frames past the last whole block (8 frames, or 16 for the
// AVX-512 variant), one sample at a time. Internal linkage, like the scalar header: this one is
// also compiled with -mavx2 and -mavx512f.
#pragma once

#include "ASIOSource/conversion/sample_codecs.h"

#include <cstdint>
#include <type_traits>

namespace {

constexpr int32_t kTileFrames = 128;

// group(std::integral_constant<int, N>, firstChannel, beginFrame, endFrame) converts channels
// firstChannel .. firstChannel + N - 1 of frames [beginFrame, endFrame), a multiple of Block. The
// frames left over go through the portable converter of the kernel's pair (Kernel::Scalar
// read into Kernel::Output).
template <class Kernel, int Block = 8, class Group>
inline void interleaveTiles(const void *const *channels, void *out, int32_t frames, int32_t channelCount,
                            Group group) {
    static_assert(Block > 0 && (Block & (Block - 1)) == 0 && kTileFrames % Block == 0, "a block divides a tile");
    const int32_t blockEnd = frames & ~(Block - 1);
    for (int32_t begin = 0; begin < blockEnd; begin += kTileFrames) {
        const int32_t end = blockEnd - begin < kTileFrames ? blockEnd : begin + kTileFrames;
        int32_t c = 0;
        for (; c + 8 <= channelCount; c += 8)
            group(std::integral_constant<int, 8>{}, c, begin, end);
        if (channelCount - c >= 4) {
            group(std::integral_constant<int, 4>{}, c, begin, end);
            c += 4;
        }
        if (channelCount - c >= 2) {
            group(std::integral_constant<int, 2>{}, c, begin, end);
            c += 2;
        }
        if (c < channelCount)
            group(std::integral_constant<int, 1>{}, c, begin, end);
    }
    interleaveFramesPortable<typename Kernel::Scalar, typename Kernel::Output>(channels, out, blockEnd, frames,
                                                                              channelCount);
}

} // namespace
