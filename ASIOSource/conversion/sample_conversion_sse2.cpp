// The SSE2 variant: blocks of 8 frames, converted per channel and transposed into frames.
// Each kernel below gives the output of one pair (driver type, output format) for 8 frames of
// one channel as two vectors of four 32-bit lanes; the 16-bit outputs are packed and
// transposed as 8 x 8 blocks, the 32-bit ones as 4 x 4 blocks, the 24-bit ones as 32-bit
// lanes packed to three bytes per sample on the way out.
//
// Integer sources to 16 bits: the formulation. Let f = float(s), rounded to nearest as the definition does (cvtdq2ps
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
// Float sources: NaN is cleared to 0 (cmpord), the value clamped to [-1, 1], widened to
// double exactly, multiplied there by 2^(N-1) - 1 with the same rounding as the scalar
// multiplication, and truncated by cvttpd2dq: the portable definition step for step.
//
// Packed 24 bits in: the 24-byte block of 8 samples is read as 16 bytes and as the 16 bytes
// ending with it (so nothing past the block is touched), and each sample's three bytes are
// shifted into the top of a 32-bit lane, the word w of the integer rules.
#include "ASIOSource/conversion/sample_conversion_variants.h"

#if defined(ASIOSOURCE_CONVERSION_X86)

#include "ASIOSource/conversion/sample_conversion_interleave.h"

#include <emmintrin.h>

namespace {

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

// trunc(clamp(x) * scale) in double; NaN gives 0.
FORCE_INLINE __m128i unitToInteger4(__m128 x, __m128d scale) {
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
    const __m128i low = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(x), scale));
    const __m128i high = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale));
    return _mm_unpacklo_epi64(low, high);
}

// The float itself, NaN as 0 and infinities as +-1.
FORCE_INLINE __m128i sanitizedFloat4(__m128 x) {
    const __m128i bits = _mm_castps_si128(x);
    const __m128i magnitude = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF));
    const __m128i infinity = _mm_set1_epi32(0x7F800000);
    const __m128i isNaN = _mm_cmpgt_epi32(magnitude, infinity);
    const __m128i isInfinite = _mm_cmpeq_epi32(magnitude, infinity);
    const __m128i one = _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(INT32_MIN)), _mm_set1_epi32(0x3F800000));
    const __m128i kept = _mm_or_si128(_mm_andnot_si128(isInfinite, bits), _mm_and_si128(isInfinite, one));
    return _mm_andnot_si128(isNaN, kept);
}

FORCE_INLINE __m128i unitFromWord4(__m128i w) {
    return _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(w), _mm_set1_ps(4.656612873077392578125e-10f)));
}

// Samples 0-3 of a packed 24-bit block in the first 12 bytes of v, as words w.
FORCE_INLINE __m128i words24x4(__m128i v) {
    const __m128i w0 = _mm_slli_epi32(v, 8);
    const __m128i w1 = _mm_srli_epi64(v, 16);
    const __m128i w2 = _mm_srli_epi64(_mm_srli_si128(v, 4), 8);
    const __m128i w3 = _mm_srli_si128(v, 8);
    const __m128i all = _mm_unpacklo_epi64(_mm_unpacklo_epi32(w0, w1), _mm_unpacklo_epi32(w2, w3));
    return _mm_and_si128(all, _mm_set1_epi32(static_cast<int32_t>(0xFFFFFF00u)));
}

// The 8 frames of a block as two registers of four 32-bit lanes; every operation works on both.
struct Pair {
    __m128i low, high;
};
struct FloatPair {
    __m128 low, high;
};

struct Sse2 : HalvesIsa<Sse2> {
    using Lanes = Pair;
    using Floats = FloatPair;

    template <bool Swap>
    static FORCE_INLINE Pair words(const void *ch, int32_t i) {
        const int32_t *p = static_cast<const int32_t *>(ch) + i;
        return {load4<Swap>(p), load4<Swap>(p + 4)};
    }
    static FORCE_INLINE FloatPair floats(const void *ch, int32_t i) {
        const float *p = static_cast<const float *>(ch) + i;
        return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)};
    }
    static FORCE_INLINE Pair words24(const void *ch, int32_t i) {
        const uint8_t *p = static_cast<const uint8_t *>(ch) + intptr_t{i} * 3;
        return {words24x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                words24x4(_mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), 4))};
    }
    static FORCE_INLINE Pair int32To16(Pair s) { return {convert4(s.low), convert4(s.high)}; }
    static FORCE_INLINE Pair int32To24(Pair w) { return {_mm_srai_epi32(w.low, 8), _mm_srai_epi32(w.high, 8)}; }
    static FORCE_INLINE Pair unitFromWord(Pair w) { return {unitFromWord4(w.low), unitFromWord4(w.high)}; }
    // With SSE2 the double product is faster than the exact single-precision form of the AVX2
    // variant.
    template <int Scale>
    static FORCE_INLINE Pair unitToInteger(FloatPair x) {
        const __m128d scale = _mm_set1_pd(static_cast<double>(Scale));
        return {unitToInteger4(x.low, scale), unitToInteger4(x.high, scale)};
    }
    static FORCE_INLINE Pair sanitizedFloat(FloatPair x) { return {sanitizedFloat4(x.low), sanitizedFloat4(x.high)}; }

    static FORCE_INLINE Pair unpacklo32(Pair a, Pair b) {
        return {_mm_unpacklo_epi32(a.low, b.low), _mm_unpacklo_epi32(a.high, b.high)};
    }
    static FORCE_INLINE Pair unpackhi32(Pair a, Pair b) {
        return {_mm_unpackhi_epi32(a.low, b.low), _mm_unpackhi_epi32(a.high, b.high)};
    }
    static FORCE_INLINE Pair unpacklo64(Pair a, Pair b) {
        return {_mm_unpacklo_epi64(a.low, b.low), _mm_unpacklo_epi64(a.high, b.high)};
    }
    static FORCE_INLINE Pair unpackhi64(Pair a, Pair b) {
        return {_mm_unpackhi_epi64(a.low, b.low), _mm_unpackhi_epi64(a.high, b.high)};
    }
    static FORCE_INLINE __m128i firstHalf(Pair v) { return v.low; }
    static FORCE_INLINE __m128i secondHalf(Pair v) { return v.high; }
    static FORCE_INLINE void storeAligned(int32_t *p, Pair v) {
        _mm_store_si128(reinterpret_cast<__m128i *>(p), v.low);
        _mm_store_si128(reinterpret_cast<__m128i *>(p + 4), v.high);
    }

    // The low three bytes of each lane, packed into the first 12 bytes: within each 64-bit
    // half the two samples become 6 bytes, then the upper half's 6 bytes close up on the lower.
    static FORCE_INLINE __m128i packed24(__m128i v) {
        const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
        const __m128i second = _mm_set_epi32(0x0000FFFF, static_cast<int32_t>(0xFF000000u), 0x0000FFFF,
                                             static_cast<int32_t>(0xFF000000u));
        const __m128i halves = _mm_or_si128(_mm_and_si128(v, first), _mm_and_si128(_mm_srli_epi64(v, 8), second));
        return _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
    }
    static FORCE_INLINE void storeMono16(int16_t *out, Pair first, Pair second) {
        store128(out, _mm_packs_epi32(first.low, first.high));
        store128(out + 8, _mm_packs_epi32(second.low, second.high));
    }

    template <class Kernel>
    static FORCE_INLINE void interleave8Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride);
    template <class Kernel>
    static FORCE_INLINE void interleave4Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride);
    template <class Kernel>
    static FORCE_INLINE void interleave2Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride);
    template <class Kernel>
    static FORCE_INLINE void interleave1Channel(const void *const *ch, int32_t i, int16_t *out, intptr_t stride);
};

// ---- 16-bit output: 8 x 8 blocks of 16-bit samples.

// Frames i .. i+7 of one channel as eight 16-bit results.
template <class Kernel>
FORCE_INLINE __m128i convert8(const void *channel, int32_t i) {
    const Pair v = Kernel::lanes(channel, i);
    return _mm_packs_epi32(v.low, v.high);
}

// Eight channels of frames i .. i+7 into eight rows `stride` samples apart.
template <class Kernel>
FORCE_INLINE void Sse2::interleave8Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m128i v0 = convert8<Kernel>(ch[0], i), v1 = convert8<Kernel>(ch[1], i);
    const __m128i v2 = convert8<Kernel>(ch[2], i), v3 = convert8<Kernel>(ch[3], i);
    const __m128i v4 = convert8<Kernel>(ch[4], i), v5 = convert8<Kernel>(ch[5], i);
    const __m128i v6 = convert8<Kernel>(ch[6], i), v7 = convert8<Kernel>(ch[7], i);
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

template <class Kernel>
FORCE_INLINE void Sse2::interleave4Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m128i v0 = convert8<Kernel>(ch[0], i), v1 = convert8<Kernel>(ch[1], i);
    const __m128i v2 = convert8<Kernel>(ch[2], i), v3 = convert8<Kernel>(ch[3], i);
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

template <class Kernel>
FORCE_INLINE void Sse2::interleave2Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m128i v0 = convert8<Kernel>(ch[0], i), v1 = convert8<Kernel>(ch[1], i);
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

// One channel among others: frames i .. i+7, each `stride` samples apart.
template <class Kernel>
FORCE_INLINE void Sse2::interleave1Channel(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    alignas(16) int16_t samples[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(samples), convert8<Kernel>(ch[0], i));
    for (int k = 0; k < 8; ++k)
        out[k * stride] = samples[k];
}

} // namespace

namespace sample_conversion {
constinit const Variant kSse2 = vectorVariant<Sse2>("sse2");
} // namespace sample_conversion

#endif
