// One sample at a time, for the portable variant and for the frames that the vector variants
// leave over at the end of a buffer. Internal linkage on purpose: this header is also
// compiled with -mavx2, and no copy of it may leak AVX2 code into a shared symbol.
#pragma once

#include <cstdint>

namespace {

// float(s) * 2^-31 is exact and lies in [-1, 1], so the clamp of the definition never
// changes it; and a 24-bit significand times the 15-bit 32767 is exact in double. The
// definition thus truncates the exact product float(s) * 32767 * 2^-31, which is this.
inline int16_t convertSampleScalar(int32_t s) {
    constexpr double kScale = 32767.0 / 2147483648.0;
    return static_cast<int16_t>(static_cast<double>(static_cast<float>(s)) * kScale);
}

inline int32_t byteSwappedSample(int32_t s) {
    return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(s)));
}

// Frames [first, end) of every channel, written interleaved.
template <bool Swap>
void interleaveFramesScalar(const int32_t *const *channels, int16_t *out, int32_t first, int32_t end,
                            int32_t channelCount) {
    for (int32_t i = first; i < end; ++i) {
        int16_t *frame = out + static_cast<intptr_t>(i) * channelCount;
        for (int32_t c = 0; c < channelCount; ++c) {
            const int32_t s = channels[c][i];
            frame[c] = convertSampleScalar(Swap ? byteSwappedSample(s) : s);
        }
    }
}

} // namespace
