// The AVX2 variant: the formulations of sample_conversion_sse2.cpp on blocks of 8 frames, a
// channel's 8 frames to a register (two channels to a register for the 16-bit outputs); float
// into 16 and 24 bits by a single-precision product rounded toward zero, the rounding that
// these two kernels set for the length of a call (TowardZero).
// This file alone is compiled with -mavx2 and is only called once the processor has been
// found to support it; everything in it has internal linkage except the variant record.
#include "ASIOSource/conversion/sample_conversion_variants.h"

#if defined(ASIOSOURCE_CONVERSION_X86)

#include "ASIOSource/conversion/sample_conversion_interleave.h"

#include <immintrin.h>

namespace {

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

// trunc(clamp(x) * scale) in double; NaN gives 0.
FORCE_INLINE __m256i unitToInteger8(__m256 x, __m256d scale) {
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(1.0f));
    const __m128i low = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), scale));
    const __m128i high = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), scale));
    return _mm256_set_m128i(high, low);
}

// The processor's rounding toward zero, subnormal inputs read as zero and every exception
// masked, for the length of one call; the caller's control and status word comes back at the
// end. The driver's thread is the driver's, so nothing is left changed on it.
class TowardZero {
public:
    // The compiler barriers keep the kernel's loads and stores, and so its arithmetic, between
    // the two writes of the control word.
    TowardZero() : m_saved(_mm_getcsr())
    {
        _mm_setcsr(kTowardZero | kDenormalsAreZero | kExceptionsMasked);
        asm volatile("" ::: "memory");
    }
    ~TowardZero()
    {
        asm volatile("" ::: "memory");
        _mm_setcsr(m_saved);
    }
    TowardZero(const TowardZero &) = delete;
    TowardZero &operator=(const TowardZero &) = delete;

private:
    static constexpr unsigned kTowardZero = 0x6000, kDenormalsAreZero = 0x0040, kExceptionsMasked = 0x1F80;
    unsigned m_saved;
};

// The same for a scale s = 2^k - 1 with k <= 23, in single precision, inside TowardZero. For
// |x| <= 1 the exact product has |x * s| < 2^23, and rounded toward zero it never passes an
// integer (every integer there is a float), so its truncation is the double product's. For
// |x| > 1 (infinities too) it rounds to s or beyond, so clamping the product gives what
// clamping x does. NaN is zeroed by its own mask; a subnormal x, read as zero, gives the 0 that
// its product below 1 truncates to. Six instructions to 8 samples, against fourteen for the
// same exactly under rounding to nearest.
FORCE_INLINE __m256i unitToIntegerTowardZero8(__m256 x, float scale) {
    const __m256 limit = _mm256_set1_ps(scale);
    const __m256 product = _mm256_mul_ps(_mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q)), limit);
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(product, _mm256_set1_ps(-scale)), limit));
}

// The float itself, NaN as 0 and infinities as +-1.
FORCE_INLINE __m256i sanitizedFloat8(__m256 x) {
    const __m256i bits = _mm256_castps_si256(x);
    const __m256i magnitude = _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFFFF));
    const __m256i infinity = _mm256_set1_epi32(0x7F800000);
    const __m256i isNaN = _mm256_cmpgt_epi32(magnitude, infinity);
    const __m256i isInfinite = _mm256_cmpeq_epi32(magnitude, infinity);
    const __m256i one = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(INT32_MIN)), _mm256_set1_epi32(0x3F800000));
    const __m256i kept = _mm256_blendv_epi8(bits, one, isInfinite);
    return _mm256_andnot_si256(isNaN, kept);
}

// The lanes of `v` go to two places: the low one to `low`, the high one to `high`.
FORCE_INLINE void storeLanes(int16_t *low, int16_t *high, __m256i v) {
    store128(low, _mm256_castsi256_si128(v));
    store128(high, _mm256_extracti128_si256(v, 1));
}

struct Avx2 : HalvesIsa<Avx2> {
    using Lanes = __m256i;
    using Floats = __m256;

    template <bool Swap>
    static FORCE_INLINE __m256i words(const void *ch, int32_t i) {
        return load8<Swap>(static_cast<const int32_t *>(ch) + i);
    }
    static FORCE_INLINE __m256 floats(const void *ch, int32_t i) {
        return _mm256_loadu_ps(static_cast<const float *>(ch) + i);
    }
    // 8 packed 24-bit samples: bytes 0-15 and 8-23 of the block, so that nothing past it is
    // read, each lane's three bytes shuffled to the top of a 32-bit lane.
    static FORCE_INLINE __m256i words24(const void *ch, int32_t i) {
        const uint8_t *p = static_cast<const uint8_t *>(ch) + intptr_t{i} * 3;
        const __m256i block = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, //
                                                -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
        return _mm256_shuffle_epi8(block, spread);
    }
    static FORCE_INLINE __m256i int32To16(__m256i s) { return convert8(s); }
    static FORCE_INLINE __m256i int32To24(__m256i w) { return _mm256_srai_epi32(w, 8); }
    static FORCE_INLINE __m256i unitFromWord(__m256i w) {
        return _mm256_castps_si256(_mm256_mul_ps(_mm256_cvtepi32_ps(w), _mm256_set1_ps(4.656612873077392578125e-10f)));
    }
    // Scales below 2^24 only inside TowardZero: the variant's record below wraps the kernels
    // that use them.
    template <int Scale>
    static FORCE_INLINE __m256i unitToInteger(__m256 x) {
        if constexpr (Scale < (1 << 24))
            return unitToIntegerTowardZero8(x, static_cast<float>(Scale));
        else
            return unitToInteger8(x, _mm256_set1_pd(static_cast<double>(Scale)));
    }
    static FORCE_INLINE __m256i sanitizedFloat(__m256 x) { return sanitizedFloat8(x); }

    static FORCE_INLINE __m256i unpacklo32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
    static FORCE_INLINE __m256i unpackhi32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
    static FORCE_INLINE __m256i unpacklo64(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
    static FORCE_INLINE __m256i unpackhi64(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }
    static FORCE_INLINE __m128i firstHalf(__m256i v) { return _mm256_castsi256_si128(v); }
    static FORCE_INLINE __m128i secondHalf(__m256i v) { return _mm256_extracti128_si256(v, 1); }
    static FORCE_INLINE void storeAligned(int32_t *p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), v); }

    // The low three bytes of each lane packed into the first 12 bytes.
    static FORCE_INLINE __m128i packed24(__m128i v) {
        return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    }
    // Frames 0-3, 8-11 | 4-7, 12-15, put in order.
    static FORCE_INLINE void storeMono16(int16_t *out, __m256i first, __m256i second) {
        storeLanes(out, out + 8, _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8));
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

// ---- 16-bit output.

// Frames i .. i+7 of channels a and b as 16-bit results: the low lane holds frames 0-3 of
// a then of b, the high lane frames 4-7 of a then of b.
template <class Kernel>
FORCE_INLINE __m256i convertPair(const void *a, const void *b, int32_t i) {
    return _mm256_packs_epi32(Kernel::lanes(a, i), Kernel::lanes(b, i));
}

// Turns convertPair's layout into frames: in each lane a0 b0 a1 b1 a2 b2 a3 b3, so the low
// lane holds frames 0-3 of the pair and the high lane frames 4-7.
FORCE_INLINE __m256i interleavePair(__m256i pair) {
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, //
                                           0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    return _mm256_shuffle_epi8(pair, order);
}

// Eight channels of frames i .. i+7 into eight rows `stride` samples apart.
template <class Kernel>
FORCE_INLINE void Avx2::interleave8Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m256i p01 = interleavePair(convertPair<Kernel>(ch[0], ch[1], i));
    const __m256i p23 = interleavePair(convertPair<Kernel>(ch[2], ch[3], i));
    const __m256i p45 = interleavePair(convertPair<Kernel>(ch[4], ch[5], i));
    const __m256i p67 = interleavePair(convertPair<Kernel>(ch[6], ch[7], i));
    // Four channels of frames 0,1 | 4,5 and of frames 2,3 | 6,7.
    const __m256i q0 = _mm256_unpacklo_epi32(p01, p23), q1 = _mm256_unpackhi_epi32(p01, p23);
    const __m256i q2 = _mm256_unpacklo_epi32(p45, p67), q3 = _mm256_unpackhi_epi32(p45, p67);
    storeLanes(out + 0 * stride, out + 4 * stride, _mm256_unpacklo_epi64(q0, q2));
    storeLanes(out + 1 * stride, out + 5 * stride, _mm256_unpackhi_epi64(q0, q2));
    storeLanes(out + 2 * stride, out + 6 * stride, _mm256_unpacklo_epi64(q1, q3));
    storeLanes(out + 3 * stride, out + 7 * stride, _mm256_unpackhi_epi64(q1, q3));
}

template <class Kernel>
FORCE_INLINE void Avx2::interleave4Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m256i p01 = interleavePair(convertPair<Kernel>(ch[0], ch[1], i));
    const __m256i p23 = interleavePair(convertPair<Kernel>(ch[2], ch[3], i));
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

template <class Kernel>
FORCE_INLINE void Avx2::interleave2Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m256i frames = interleavePair(convertPair<Kernel>(ch[0], ch[1], i));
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
template <class Kernel>
FORCE_INLINE void Avx2::interleave1Channel(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m128i v = _mm256_castsi256_si128(
        _mm256_permute4x64_epi64(_mm256_packs_epi32(Kernel::lanes(ch[0], i), _mm256_setzero_si256()), 0xD8));
    alignas(16) int16_t samples[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(samples), v);
    for (int k = 0; k < 8; ++k)
        out[k * stride] = samples[k];
}

// A kernel run inside TowardZero. The frames a block leaves over go through the portable
// converter in the same scope; for these pairs its double product is exact and its clamp and
// truncation do not round, so the rounding mode does not reach them.
template <sample_conversion::FusedFunction Function>
void towardZero(const void *const *channels, void *out, int32_t frames, int32_t channelCount) {
    const TowardZero rounding;
    Function(channels, out, frames, channelCount);
}

constexpr sample_conversion::Variant avx2Variant() {
    using namespace sample_conversion;
    Variant variant = vectorVariant<Avx2>("avx2");
    variant.fused[kFloat32ToInt16] = &towardZero<&interleave16<Avx2, Float32ToInteger<Avx2, Int16Output, 32767>>>;
    variant.fused[kFloat32ToInt24] =
        &towardZero<&interleaveWide<Avx2, Float32ToInteger<Avx2, Int24Output, 8388607>, Avx2::Store24>>;
    return variant;
}

} // namespace

namespace sample_conversion {
constinit const Variant kAvx2 = avx2Variant();
} // namespace sample_conversion

#endif
