// The AVX2 variant: the formulation of sample_conversion_sse2.cpp on blocks of 8 frames,
// two channels to a register.
// This file alone is compiled with -mavx2 and is only called once the processor has been
// found to support it; everything in it has internal linkage except the variant record.
#include "ASIOSource/asio/sample_conversion_variants.h"

#if defined(ASIOSOURCE_CONVERSION_X86)

#include "ASIOSource/asio/sample_codecs.h"
#include "ASIOSource/asio/sample_conversion_tiles.h"

#include <immintrin.h>

namespace {

// The block helpers must melt into the loops that call them: a call costs more than a block.
#define FORCE_INLINE inline __attribute__((always_inline))

template <bool Swap>
FORCE_INLINE __m256i load8(const int32_t *p) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    if (Swap) {
        const __m256i reverseBytes = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, //
                                                      3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        v = _mm256_shuffle_epi8(v, reverseBytes);
    }
    return v;
}

FORCE_INLINE __m256i convert8(__m256i s) {
    // The absolute value of cvttps2dq's 0x80000000 is 0x80000000: 2^31 read unsigned, as
    // |f| = 2^31 needs.
    const __m256i u = _mm256_abs_epi32(_mm256_cvttps_epi32(_mm256_cvtepi32_ps(s)));
    const __m256i ceilPart = _mm256_srli_epi32(_mm256_add_epi32(u, _mm256_set1_epi32(32767)), 15);
    const __m256i magnitude = _mm256_srli_epi32(_mm256_sub_epi32(u, ceilPart), 16);
    return _mm256_sign_epi32(magnitude, s);
}

// Frames i .. i+7 of channels a and b as 16-bit results: the low lane holds frames 0-3 of
// a then of b, the high lane frames 4-7 of a then of b.
template <bool Swap>
FORCE_INLINE __m256i convertPair(const int32_t *a, const int32_t *b, int32_t i) {
    return _mm256_packs_epi32(convert8(load8<Swap>(a + i)), convert8(load8<Swap>(b + i)));
}

// Turns convertPair's layout into frames: in each lane a0 b0 a1 b1 a2 b2 a3 b3, so the low
// lane holds frames 0-3 of the pair and the high lane frames 4-7.
FORCE_INLINE __m256i interleavePair(__m256i pair) {
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, //
                                           0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    return _mm256_shuffle_epi8(pair, order);
}

FORCE_INLINE void store128(int16_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
FORCE_INLINE void storeLow64(int16_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
// Through an integer store: the double form of this store needs 8-byte alignment.
FORCE_INLINE void storeHigh64(int16_t *p, __m128i v) { storeLow64(p, _mm_unpackhi_epi64(v, v)); }

// The lanes of `v` go to two places: the low one to `low`, the high one to `high`.
FORCE_INLINE void storeLanes(int16_t *low, int16_t *high, __m256i v) {
    store128(low, _mm256_castsi256_si128(v));
    store128(high, _mm256_extracti128_si256(v, 1));
}

// Eight channels of frames i .. i+7 into eight rows `stride` samples apart.
template <bool Swap>
FORCE_INLINE void interleave8Channels(const int32_t *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m256i p01 = interleavePair(convertPair<Swap>(ch[0], ch[1], i));
    const __m256i p23 = interleavePair(convertPair<Swap>(ch[2], ch[3], i));
    const __m256i p45 = interleavePair(convertPair<Swap>(ch[4], ch[5], i));
    const __m256i p67 = interleavePair(convertPair<Swap>(ch[6], ch[7], i));
    // Four channels of frames 0,1 | 4,5 and of frames 2,3 | 6,7.
    const __m256i q0 = _mm256_unpacklo_epi32(p01, p23), q1 = _mm256_unpackhi_epi32(p01, p23);
    const __m256i q2 = _mm256_unpacklo_epi32(p45, p67), q3 = _mm256_unpackhi_epi32(p45, p67);
    storeLanes(out + 0 * stride, out + 4 * stride, _mm256_unpacklo_epi64(q0, q2));
    storeLanes(out + 1 * stride, out + 5 * stride, _mm256_unpackhi_epi64(q0, q2));
    storeLanes(out + 2 * stride, out + 6 * stride, _mm256_unpacklo_epi64(q1, q3));
    storeLanes(out + 3 * stride, out + 7 * stride, _mm256_unpackhi_epi64(q1, q3));
}

template <bool Swap>
FORCE_INLINE void interleave4Channels(const int32_t *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m256i p01 = interleavePair(convertPair<Swap>(ch[0], ch[1], i));
    const __m256i p23 = interleavePair(convertPair<Swap>(ch[2], ch[3], i));
    // Frames 0,1 | 4,5 and frames 2,3 | 6,7.
    const __m256i q0 = _mm256_unpacklo_epi32(p01, p23), q1 = _mm256_unpackhi_epi32(p01, p23);
    if (stride == 4) {
        storeLanes(out, out + 16, q0);
        storeLanes(out + 8, out + 24, q1);
        return;
    }
    const __m128i f01 = _mm256_castsi256_si128(q0), f45 = _mm256_extracti128_si256(q0, 1);
    const __m128i f23 = _mm256_castsi256_si128(q1), f67 = _mm256_extracti128_si256(q1, 1);
    storeLow64(out + 0 * stride, f01);
    storeHigh64(out + 1 * stride, f01);
    storeLow64(out + 2 * stride, f23);
    storeHigh64(out + 3 * stride, f23);
    storeLow64(out + 4 * stride, f45);
    storeHigh64(out + 5 * stride, f45);
    storeLow64(out + 6 * stride, f67);
    storeHigh64(out + 7 * stride, f67);
}

template <bool Swap>
FORCE_INLINE void interleave2Channels(const int32_t *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m256i frames = interleavePair(convertPair<Swap>(ch[0], ch[1], i));
    if (stride == 2) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), frames);
        return;
    }
    alignas(32) int32_t pairs[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(pairs), frames);
    for (int k = 0; k < 8; ++k)
        __builtin_memcpy(out + k * stride, &pairs[k], sizeof(int32_t));
}

// One channel among others: frames i .. i+7, each `stride` samples apart.
template <bool Swap>
FORCE_INLINE void interleave1Channel(const int32_t *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m128i v = _mm256_castsi256_si128(
        _mm256_permute4x64_epi64(_mm256_packs_epi32(convert8(load8<Swap>(ch[0] + i)), _mm256_setzero_si256()), 0xD8));
    alignas(16) int16_t samples[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(samples), v);
    for (int k = 0; k < 8; ++k)
        out[k * stride] = samples[k];
}

// Frames [begin, end) of `groupSize` channels starting at channel c, in blocks of eight.
template <bool Swap, int GroupSize>
FORCE_INLINE void interleaveGroup(const int32_t *const *channels, int32_t c, int32_t begin, int32_t end, int16_t *out,
                                  intptr_t stride) {
    const int32_t *const *group = channels + c;
#pragma GCC unroll 2
    for (int32_t i = begin; i < end; i += 8) {
        int16_t *rows = out + i * stride + c;
        if (GroupSize == 8)
            interleave8Channels<Swap>(group, i, rows, stride);
        else if (GroupSize == 4)
            interleave4Channels<Swap>(group, i, rows, stride);
        else if (GroupSize == 2)
            interleave2Channels<Swap>(group, i, rows, stride);
        else
            interleave1Channel<Swap>(group, i, rows, stride);
    }
}

template <bool Swap>
void convertMono(const int32_t *channel, int16_t *out, int32_t frames) {
    const int32_t blockEnd = frames & ~15;
    for (int32_t i = 0; i < blockEnd; i += 16) {
        // Frames 0-3, 8-11 | 4-7, 12-15, put in order.
        const __m256i v = convertPair<Swap>(channel, channel + 8, i);
        storeLanes(out + i, out + i + 8, _mm256_permute4x64_epi64(v, 0xD8));
    }
    interleaveFramesScalar<Swap>(&channel, out, blockEnd, frames, 1);
}


template <bool Swap>
void interleaveAvx2(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount) {
    if (frames <= 0 || channelCount <= 0)
        return;
    if (channelCount == 1) {
        convertMono<Swap>(channels[0], out, frames);
        return;
    }
    const intptr_t stride = channelCount;
    interleaveTiles<Swap>(channels, out, frames, channelCount, [&](auto width, int32_t c, int32_t begin, int32_t end) {
        interleaveGroup<Swap, decltype(width)::value>(channels, c, begin, end, out, stride);
    });
}

} // namespace

namespace sample_conversion {
const Variant kAvx2 = {"avx2",
                       &interleaveAvx2<false>,
                       &interleaveAvx2<true>,
                       {
                           &asFused<&interleaveAvx2<false>>,
                           &asFused<&interleaveAvx2<true>>,
                           &interleavePortable<Float32Source<false>, Int16Output>,
                           &interleavePortable<Int24Source<false>, Int16Output>,
                           &interleavePortable<Int32Source<false, 32>, Int24Output>,
                           &interleavePortable<Int32Source<false, 32>, Int32Output>,
                           &interleavePortable<Int32Source<false, 32>, Float32Output>,
                           &interleavePortable<Float32Source<false>, Int24Output>,
                           &interleavePortable<Float32Source<false>, Int32Output>,
                           &interleavePortable<Float32Source<false>, Float32Output>,
                       }};
} // namespace sample_conversion

#endif
