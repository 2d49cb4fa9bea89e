// The SSE2 variant: blocks of 8 frames, converted per channel and transposed into frames.
//
// The formulation. Let f = float(s), rounded to nearest as the definition does (cvtdq2ps
// rounds the same way as the scalar conversion). f is an integer with |f| <= 2^31, and the
// definition yields trunc(f * 32767 / 2^31) (see sample_conversion_scalar.h). With U = |f|:
//
//   floor(U * 32767 / 2^31) = floor((U - U / 2^15) / 2^16)
//                           = floor(floor(U - U / 2^15) / 2^16)      floor(x / n) = floor(floor(x) / n)
//                           = (U - ceil(U / 2^15)) >> 16              U is an integer
//                           = (U - ((U + 32767) >> 15)) >> 16
//
// U <= 2^31 fits an unsigned 32-bit lane, and U + 32767 < 2^32 does not overflow. cvttps2dq
// gives U exactly for every |f| < 2^31 and 0x80000000, which read unsigned is 2^31, for
// |f| = 2^31. Truncation is odd and rounding to nearest is symmetric, so the result for s
// is this magnitude with the sign of s. Results lie in [-32767, 32767]: packing to 16 bits
// never saturates.
#include "ASIOSource/asio/sample_conversion_variants.h"

#if defined(ASIOSOURCE_CONVERSION_X86)

#include "ASIOSource/asio/sample_codecs.h"
#include "ASIOSource/asio/sample_conversion_tiles.h"

#include <emmintrin.h>

namespace {

// The block helpers must melt into the loops that call them: a call costs more than a block.
#define FORCE_INLINE inline __attribute__((always_inline))

template <bool Swap>
FORCE_INLINE __m128i load4(const int32_t *p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if (Swap) {
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    }
    return v;
}

FORCE_INLINE __m128i convert4(__m128i s) {
    const __m128 f = _mm_cvtepi32_ps(s);
    const __m128i u = _mm_cvttps_epi32(_mm_and_ps(f, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))));
    const __m128i ceilPart = _mm_srli_epi32(_mm_add_epi32(u, _mm_set1_epi32(32767)), 15);
    const __m128i magnitude = _mm_srli_epi32(_mm_sub_epi32(u, ceilPart), 16);
    const __m128i sign = _mm_srai_epi32(s, 31);
    return _mm_sub_epi32(_mm_xor_si128(magnitude, sign), sign);
}

// Frames i .. i+7 of one channel as eight 16-bit results.
template <bool Swap>
FORCE_INLINE __m128i convert8(const int32_t *channel, int32_t i) {
    return _mm_packs_epi32(convert4(load4<Swap>(channel + i)), convert4(load4<Swap>(channel + i + 4)));
}

FORCE_INLINE void storeLow64(int16_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
// Through an integer store: the double form of this store needs 8-byte alignment.
FORCE_INLINE void storeHigh64(int16_t *p, __m128i v) { storeLow64(p, _mm_unpackhi_epi64(v, v)); }
FORCE_INLINE void store128(int16_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Eight channels of frames i .. i+7 into eight rows `stride` samples apart.
template <bool Swap>
FORCE_INLINE void interleave8Channels(const int32_t *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m128i v0 = convert8<Swap>(ch[0], i), v1 = convert8<Swap>(ch[1], i);
    const __m128i v2 = convert8<Swap>(ch[2], i), v3 = convert8<Swap>(ch[3], i);
    const __m128i v4 = convert8<Swap>(ch[4], i), v5 = convert8<Swap>(ch[5], i);
    const __m128i v6 = convert8<Swap>(ch[6], i), v7 = convert8<Swap>(ch[7], i);
    const __m128i a0 = _mm_unpacklo_epi16(v0, v1), a1 = _mm_unpackhi_epi16(v0, v1);
    const __m128i a2 = _mm_unpacklo_epi16(v2, v3), a3 = _mm_unpackhi_epi16(v2, v3);
    const __m128i a4 = _mm_unpacklo_epi16(v4, v5), a5 = _mm_unpackhi_epi16(v4, v5);
    const __m128i a6 = _mm_unpacklo_epi16(v6, v7), a7 = _mm_unpackhi_epi16(v6, v7);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    store128(out + 0 * stride, _mm_unpacklo_epi64(b0, b4));
    store128(out + 1 * stride, _mm_unpackhi_epi64(b0, b4));
    store128(out + 2 * stride, _mm_unpacklo_epi64(b1, b5));
    store128(out + 3 * stride, _mm_unpackhi_epi64(b1, b5));
    store128(out + 4 * stride, _mm_unpacklo_epi64(b2, b6));
    store128(out + 5 * stride, _mm_unpackhi_epi64(b2, b6));
    store128(out + 6 * stride, _mm_unpacklo_epi64(b3, b7));
    store128(out + 7 * stride, _mm_unpackhi_epi64(b3, b7));
}

template <bool Swap>
FORCE_INLINE void interleave4Channels(const int32_t *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m128i v0 = convert8<Swap>(ch[0], i), v1 = convert8<Swap>(ch[1], i);
    const __m128i v2 = convert8<Swap>(ch[2], i), v3 = convert8<Swap>(ch[3], i);
    const __m128i a0 = _mm_unpacklo_epi16(v0, v1), a1 = _mm_unpackhi_epi16(v0, v1);
    const __m128i a2 = _mm_unpacklo_epi16(v2, v3), a3 = _mm_unpackhi_epi16(v2, v3);
    const __m128i frames01 = _mm_unpacklo_epi32(a0, a2), frames23 = _mm_unpackhi_epi32(a0, a2);
    const __m128i frames45 = _mm_unpacklo_epi32(a1, a3), frames67 = _mm_unpackhi_epi32(a1, a3);
    if (stride == 4) {
        store128(out, frames01);
        store128(out + 8, frames23);
        store128(out + 16, frames45);
        store128(out + 24, frames67);
        return;
    }
    storeLow64(out + 0 * stride, frames01);
    storeHigh64(out + 1 * stride, frames01);
    storeLow64(out + 2 * stride, frames23);
    storeHigh64(out + 3 * stride, frames23);
    storeLow64(out + 4 * stride, frames45);
    storeHigh64(out + 5 * stride, frames45);
    storeLow64(out + 6 * stride, frames67);
    storeHigh64(out + 7 * stride, frames67);
}

template <bool Swap>
FORCE_INLINE void interleave2Channels(const int32_t *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m128i v0 = convert8<Swap>(ch[0], i), v1 = convert8<Swap>(ch[1], i);
    const __m128i frames0to3 = _mm_unpacklo_epi16(v0, v1), frames4to7 = _mm_unpackhi_epi16(v0, v1);
    if (stride == 2) {
        store128(out, frames0to3);
        store128(out + 8, frames4to7);
        return;
    }
    alignas(16) int32_t pairs[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(pairs), frames0to3);
    _mm_store_si128(reinterpret_cast<__m128i *>(pairs + 4), frames4to7);
    for (int k = 0; k < 8; ++k)
        __builtin_memcpy(out + k * stride, &pairs[k], sizeof(int32_t));
}

template <bool Swap>
FORCE_INLINE void interleave1Channel(const int32_t *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m128i v = convert8<Swap>(ch[0], i);
    if (stride == 1) {
        store128(out, v);
        return;
    }
    alignas(16) int16_t samples[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(samples), v);
    for (int k = 0; k < 8; ++k)
        out[k * stride] = samples[k];
}

// Frames [begin, end) of `GroupSize` channels starting at channel c, in blocks of eight.
template <bool Swap, int GroupSize>
FORCE_INLINE void interleaveGroup(const int32_t *const *channels, int32_t c, int32_t begin, int32_t end, int16_t *out,
                                  intptr_t stride) {
    const int32_t *const *group = channels + c;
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
void interleaveSse2(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount) {
    if (frames <= 0 || channelCount <= 0)
        return;
    const intptr_t stride = channelCount;
    interleaveTiles<Swap>(channels, out, frames, channelCount, [&](auto width, int32_t c, int32_t begin, int32_t end) {
        interleaveGroup<Swap, decltype(width)::value>(channels, c, begin, end, out, stride);
    });
}

} // namespace

namespace sample_conversion {
const Variant kSse2 = {"sse2",
                       &interleaveSse2<false>,
                       &interleaveSse2<true>,
                       {
                           &asFused<&interleaveSse2<false>>,
                           &asFused<&interleaveSse2<true>>,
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
