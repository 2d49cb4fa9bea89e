// The AVX2 variant: the formulation of sample_conversion_sse2.cpp on blocks of 16 frames.
// This file alone is compiled with -mavx2 and is only called once the processor has been
// found to support it; everything in it has internal linkage except the variant record.
#include "ASIOSource/asio/sample_conversion_variants.h"

#if defined(ASIOSOURCE_CONVERSION_X86)

#include "ASIOSource/asio/sample_conversion_scalar.h"

#include <immintrin.h>

namespace {

template <bool Swap>
inline __m256i load8(const int32_t *p) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    if (Swap) {
        const __m256i reverseBytes = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, //
                                                      3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        v = _mm256_shuffle_epi8(v, reverseBytes);
    }
    return v;
}

inline __m256i convert8(__m256i s) {
    // The absolute value of cvttps2dq's 0x80000000 is 0x80000000: 2^31 read unsigned, as
    // |f| = 2^31 needs.
    const __m256i u = _mm256_abs_epi32(_mm256_cvttps_epi32(_mm256_cvtepi32_ps(s)));
    const __m256i ceilPart = _mm256_srli_epi32(_mm256_add_epi32(u, _mm256_set1_epi32(32767)), 15);
    const __m256i magnitude = _mm256_srli_epi32(_mm256_sub_epi32(u, ceilPart), 16);
    return _mm256_sign_epi32(magnitude, s);
}

// Frames i .. i+15 of one channel as sixteen 16-bit results in frame order.
template <bool Swap>
inline __m256i convert16(const int32_t *channel, int32_t i) {
    const __m256i packed = _mm256_packs_epi32(convert8(load8<Swap>(channel + i)), convert8(load8<Swap>(channel + i + 8)));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

inline void store128(int16_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline void store256(int16_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
inline void storeLow64(int16_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
inline void storeHigh64(int16_t *p, __m128i v) { _mm_storeh_pd(reinterpret_cast<double *>(p), _mm_castsi128_pd(v)); }

// Row k of the low lane holds frame k, row k of the high lane frame k + 8.
inline void storeRow(int16_t *out, intptr_t stride, int k, __m256i row) {
    store128(out + k * stride, _mm256_castsi256_si128(row));
    store128(out + (k + 8) * stride, _mm256_extracti128_si256(row, 1));
}

template <bool Swap>
inline void interleave8Channels(const int32_t *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m256i v0 = convert16<Swap>(ch[0], i), v1 = convert16<Swap>(ch[1], i);
    const __m256i v2 = convert16<Swap>(ch[2], i), v3 = convert16<Swap>(ch[3], i);
    const __m256i v4 = convert16<Swap>(ch[4], i), v5 = convert16<Swap>(ch[5], i);
    const __m256i v6 = convert16<Swap>(ch[6], i), v7 = convert16<Swap>(ch[7], i);
    const __m256i a0 = _mm256_unpacklo_epi16(v0, v1), a1 = _mm256_unpackhi_epi16(v0, v1);
    const __m256i a2 = _mm256_unpacklo_epi16(v2, v3), a3 = _mm256_unpackhi_epi16(v2, v3);
    const __m256i a4 = _mm256_unpacklo_epi16(v4, v5), a5 = _mm256_unpackhi_epi16(v4, v5);
    const __m256i a6 = _mm256_unpacklo_epi16(v6, v7), a7 = _mm256_unpackhi_epi16(v6, v7);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    storeRow(out, stride, 0, _mm256_unpacklo_epi64(b0, b4));
    storeRow(out, stride, 1, _mm256_unpackhi_epi64(b0, b4));
    storeRow(out, stride, 2, _mm256_unpacklo_epi64(b1, b5));
    storeRow(out, stride, 3, _mm256_unpackhi_epi64(b1, b5));
    storeRow(out, stride, 4, _mm256_unpacklo_epi64(b2, b6));
    storeRow(out, stride, 5, _mm256_unpackhi_epi64(b2, b6));
    storeRow(out, stride, 6, _mm256_unpacklo_epi64(b3, b7));
    storeRow(out, stride, 7, _mm256_unpackhi_epi64(b3, b7));
}

template <bool Swap>
inline void interleave4Channels(const int32_t *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m256i v0 = convert16<Swap>(ch[0], i), v1 = convert16<Swap>(ch[1], i);
    const __m256i v2 = convert16<Swap>(ch[2], i), v3 = convert16<Swap>(ch[3], i);
    const __m256i a0 = _mm256_unpacklo_epi16(v0, v1), a1 = _mm256_unpackhi_epi16(v0, v1);
    const __m256i a2 = _mm256_unpacklo_epi16(v2, v3), a3 = _mm256_unpackhi_epi16(v2, v3);
    // Each holds two frames per lane: frames 0,1 | 8,9 and so on.
    const __m256i f01 = _mm256_unpacklo_epi32(a0, a2), f23 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i f45 = _mm256_unpacklo_epi32(a1, a3), f67 = _mm256_unpackhi_epi32(a1, a3);
    if (stride == 4) {
        store256(out, _mm256_permute2x128_si256(f01, f23, 0x20));
        store256(out + 16, _mm256_permute2x128_si256(f45, f67, 0x20));
        store256(out + 32, _mm256_permute2x128_si256(f01, f23, 0x31));
        store256(out + 48, _mm256_permute2x128_si256(f45, f67, 0x31));
        return;
    }
    const __m256i pairs[4] = {f01, f23, f45, f67};
    for (int k = 0; k < 4; ++k) {
        const __m128i low = _mm256_castsi256_si128(pairs[k]), high = _mm256_extracti128_si256(pairs[k], 1);
        storeLow64(out + (2 * k) * stride, low);
        storeHigh64(out + (2 * k + 1) * stride, low);
        storeLow64(out + (2 * k + 8) * stride, high);
        storeHigh64(out + (2 * k + 9) * stride, high);
    }
}

template <bool Swap>
inline void interleave2Channels(const int32_t *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m256i v0 = convert16<Swap>(ch[0], i), v1 = convert16<Swap>(ch[1], i);
    // Frames 0-3 | 8-11 and 4-7 | 12-15.
    const __m256i lo = _mm256_unpacklo_epi16(v0, v1), hi = _mm256_unpackhi_epi16(v0, v1);
    const __m256i frames0to7 = _mm256_permute2x128_si256(lo, hi, 0x20);
    const __m256i frames8to15 = _mm256_permute2x128_si256(lo, hi, 0x31);
    if (stride == 2) {
        store256(out, frames0to7);
        store256(out + 16, frames8to15);
        return;
    }
    alignas(32) int32_t pairs[16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(pairs), frames0to7);
    _mm256_store_si256(reinterpret_cast<__m256i *>(pairs + 8), frames8to15);
    for (int k = 0; k < 16; ++k)
        __builtin_memcpy(out + k * stride, &pairs[k], sizeof(int32_t));
}

template <bool Swap>
inline void interleave1Channel(const int32_t *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m256i v = convert16<Swap>(ch[0], i);
    if (stride == 1) {
        store256(out, v);
        return;
    }
    alignas(32) int16_t samples[16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(samples), v);
    for (int k = 0; k < 16; ++k)
        out[k * stride] = samples[k];
}

template <bool Swap>
void interleaveAvx2(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount) {
    if (frames <= 0 || channelCount <= 0)
        return;
    const intptr_t stride = channelCount;
    const int32_t blockEnd = frames & ~15;
    for (int32_t i = 0; i < blockEnd; i += 16) {
        int16_t *rows = out + i * stride;
        int32_t c = 0;
        for (; c + 8 <= channelCount; c += 8)
            interleave8Channels<Swap>(channels + c, i, rows + c, stride);
        if (channelCount - c >= 4) {
            interleave4Channels<Swap>(channels + c, i, rows + c, stride);
            c += 4;
        }
        if (channelCount - c >= 2) {
            interleave2Channels<Swap>(channels + c, i, rows + c, stride);
            c += 2;
        }
        if (c < channelCount)
            interleave1Channel<Swap>(channels + c, i, rows + c, stride);
    }
    interleaveFramesScalar<Swap>(channels, out, blockEnd, frames, channelCount);
}

} // namespace

namespace sample_conversion {
const Variant kAvx2 = {"avx2", &interleaveAvx2<false>, &interleaveAvx2<true>};
} // namespace sample_conversion

#endif
