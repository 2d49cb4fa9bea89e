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

#include "ASIOSource/conversion/sample_codecs.h"
#include "ASIOSource/conversion/sample_conversion_tiles.h"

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

FORCE_INLINE const int32_t *words(const void *channel) { return static_cast<const int32_t *>(channel); }
FORCE_INLINE const float *floats(const void *channel) { return static_cast<const float *>(channel); }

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
FORCE_INLINE __m128i words24(__m128i v) {
    const __m128i w0 = _mm_slli_epi32(v, 8);
    const __m128i w1 = _mm_srli_epi64(v, 16);
    const __m128i w2 = _mm_srli_epi64(_mm_srli_si128(v, 4), 8);
    const __m128i w3 = _mm_srli_si128(v, 8);
    const __m128i all = _mm_unpacklo_epi64(_mm_unpacklo_epi32(w0, w1), _mm_unpacklo_epi32(w2, w3));
    return _mm_and_si128(all, _mm_set1_epi32(static_cast<int32_t>(0xFFFFFF00u)));
}

FORCE_INLINE void words24x8(const void *channel, int32_t i, __m128i &low, __m128i &high) {
    const uint8_t *p = static_cast<const uint8_t *>(channel) + intptr_t{i} * 3;
    low = words24(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    high = words24(_mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), 4));
}

// The kernels: lanes(channel, i, low, high) gives frames i .. i+3 and i+4 .. i+7 of one channel
// in the pair's output, one 32-bit lane per sample (16-bit results sign-extended).
template <bool Swap>
struct Int32To16 {
    using Scalar = Int32Source<Swap, 32>;
    using Output = Int16Output;
    static FORCE_INLINE void lanes(const void *ch, int32_t i, __m128i &low, __m128i &high) {
        low = convert4(load4<Swap>(words(ch) + i));
        high = convert4(load4<Swap>(words(ch) + i + 4));
    }
};

struct Int24To16 {
    using Scalar = Int24Source<false>;
    using Output = Int16Output;
    static FORCE_INLINE void lanes(const void *ch, int32_t i, __m128i &low, __m128i &high) {
        words24x8(ch, i, low, high);
        low = convert4(low);
        high = convert4(high);
    }
};

template <class Out, int Scale>
struct Float32ToInteger {
    using Scalar = Float32Source<false>;
    using Output = Out;
    static FORCE_INLINE void lanes(const void *ch, int32_t i, __m128i &low, __m128i &high) {
        const __m128d scale = _mm_set1_pd(static_cast<double>(Scale));
        low = unitToInteger4(_mm_loadu_ps(floats(ch) + i), scale);
        high = unitToInteger4(_mm_loadu_ps(floats(ch) + i + 4), scale);
    }
};
using Float32To16 = Float32ToInteger<Int16Output, 32767>;
using Float32To24 = Float32ToInteger<Int24Output, 8388607>;
using Float32To32 = Float32ToInteger<Int32Output, 2147483647>;

struct Float32ToFloat {
    using Scalar = Float32Source<false>;
    using Output = Float32Output;
    static FORCE_INLINE void lanes(const void *ch, int32_t i, __m128i &low, __m128i &high) {
        low = sanitizedFloat4(_mm_loadu_ps(floats(ch) + i));
        high = sanitizedFloat4(_mm_loadu_ps(floats(ch) + i + 4));
    }
};

struct Int32To24 {
    using Scalar = Int32Source<false, 32>;
    using Output = Int24Output;
    static FORCE_INLINE void lanes(const void *ch, int32_t i, __m128i &low, __m128i &high) {
        low = _mm_srai_epi32(load4<false>(words(ch) + i), 8);
        high = _mm_srai_epi32(load4<false>(words(ch) + i + 4), 8);
    }
};

struct Int32To32 {
    using Scalar = Int32Source<false, 32>;
    using Output = Int32Output;
    static FORCE_INLINE void lanes(const void *ch, int32_t i, __m128i &low, __m128i &high) {
        low = load4<false>(words(ch) + i);
        high = load4<false>(words(ch) + i + 4);
    }
};

struct Int32ToFloat {
    using Scalar = Int32Source<false, 32>;
    using Output = Float32Output;
    static FORCE_INLINE void lanes(const void *ch, int32_t i, __m128i &low, __m128i &high) {
        low = unitFromWord4(load4<false>(words(ch) + i));
        high = unitFromWord4(load4<false>(words(ch) + i + 4));
    }
};

// ---- 16-bit output: 8 x 8 blocks of 16-bit samples.

// Frames i .. i+7 of one channel as eight 16-bit results.
template <class Kernel>
FORCE_INLINE __m128i convert8(const void *channel, int32_t i) {
    __m128i low, high;
    Kernel::lanes(channel, i, low, high);
    return _mm_packs_epi32(low, high);
}

FORCE_INLINE void storeLow64(void *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
// Through an integer store: the double form of this store needs 8-byte alignment.
FORCE_INLINE void storeHigh64(void *p, __m128i v) { storeLow64(p, _mm_unpackhi_epi64(v, v)); }
FORCE_INLINE void store128(void *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Eight channels of frames i .. i+7 into eight rows `stride` samples apart.
template <class Kernel>
FORCE_INLINE void interleave8Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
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
FORCE_INLINE void interleave4Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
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
FORCE_INLINE void interleave2Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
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

template <class Kernel>
FORCE_INLINE void interleave1Channel(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m128i v = convert8<Kernel>(ch[0], i);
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
template <class Kernel, int GroupSize>
FORCE_INLINE void interleaveGroup(const void *const *channels, int32_t c, int32_t begin, int32_t end, int16_t *out,
                                  intptr_t stride) {
    const void *const *group = channels + c;
    for (int32_t i = begin; i < end; i += 8) {
        int16_t *rows = out + i * stride + c;
        if (GroupSize == 8)
            interleave8Channels<Kernel>(group, i, rows, stride);
        else if (GroupSize == 4)
            interleave4Channels<Kernel>(group, i, rows, stride);
        else if (GroupSize == 2)
            interleave2Channels<Kernel>(group, i, rows, stride);
        else
            interleave1Channel<Kernel>(group, i, rows, stride);
    }
}

template <class Kernel>
void interleave16(const void *const *channels, void *out, int32_t frames, int32_t channelCount) {
    if (frames <= 0 || channelCount <= 0)
        return;
    int16_t *samples = static_cast<int16_t *>(out);
    const intptr_t stride = channelCount;
    interleaveTiles<Kernel>(channels, out, frames, channelCount, [&](auto width, int32_t c, int32_t begin, int32_t end) {
        interleaveGroup<Kernel, decltype(width)::value>(channels, c, begin, end, samples, stride);
    });
}

// ---- 32- and 24-bit output: 4 x 4 blocks of 32-bit lanes.

// How rows of 32-bit lanes are written: all four, the low two, or one sample.
struct Store32 {
    static constexpr int kBytes = 4;
    static FORCE_INLINE void four(uint8_t *p, __m128i v) { store128(p, v); }
    static FORCE_INLINE void two(uint8_t *p, __m128i v) { storeLow64(p, v); }
};

struct Store24 {
    static constexpr int kBytes = 3;
    // The low three bytes of each lane, packed into the first 12 bytes: within each 64-bit
    // half the two samples become 6 bytes, then the upper half's 6 bytes close up on the lower.
    static FORCE_INLINE __m128i packed(__m128i v) {
        const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
        const __m128i second = _mm_set_epi32(0x0000FFFF, static_cast<int32_t>(0xFF000000u), 0x0000FFFF,
                                             static_cast<int32_t>(0xFF000000u));
        const __m128i halves = _mm_or_si128(_mm_and_si128(v, first), _mm_and_si128(_mm_srli_epi64(v, 8), second));
        return _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
    }
    static FORCE_INLINE void four(uint8_t *p, __m128i v) {
        const __m128i bytes = packed(v);
        storeLow64(p, bytes);
        const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
        __builtin_memcpy(p + 8, &last, 4);
    }
    static FORCE_INLINE void two(uint8_t *p, __m128i v) {
        const __m128i bytes = packed(v);
        const int32_t first = _mm_cvtsi128_si32(bytes);
        const int32_t rest = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
        __builtin_memcpy(p, &first, 4);
        __builtin_memcpy(p + 4, &rest, 2);
    }
};

// Four channels' lanes of four frames, transposed into four rows `rowBytes` apart.
template <class Store>
FORCE_INLINE void transposeRows(__m128i v0, __m128i v1, __m128i v2, __m128i v3, uint8_t *out, intptr_t rowBytes) {
    const __m128i t0 = _mm_unpacklo_epi32(v0, v1), t1 = _mm_unpackhi_epi32(v0, v1);
    const __m128i t2 = _mm_unpacklo_epi32(v2, v3), t3 = _mm_unpackhi_epi32(v2, v3);
    Store::four(out, _mm_unpacklo_epi64(t0, t2));
    Store::four(out + rowBytes, _mm_unpackhi_epi64(t0, t2));
    Store::four(out + 2 * rowBytes, _mm_unpacklo_epi64(t1, t3));
    Store::four(out + 3 * rowBytes, _mm_unpackhi_epi64(t1, t3));
}

template <class Kernel, class Store>
FORCE_INLINE void wide4Channels(const void *const *ch, int32_t i, uint8_t *out, intptr_t rowBytes) {
    __m128i l0, h0, l1, h1, l2, h2, l3, h3;
    Kernel::lanes(ch[0], i, l0, h0);
    Kernel::lanes(ch[1], i, l1, h1);
    Kernel::lanes(ch[2], i, l2, h2);
    Kernel::lanes(ch[3], i, l3, h3);
    transposeRows<Store>(l0, l1, l2, l3, out, rowBytes);
    transposeRows<Store>(h0, h1, h2, h3, out + 4 * rowBytes, rowBytes);
}

template <class Kernel, class Store>
FORCE_INLINE void wide2Channels(const void *const *ch, int32_t i, uint8_t *out, intptr_t rowBytes) {
    __m128i l0, h0, l1, h1;
    Kernel::lanes(ch[0], i, l0, h0);
    Kernel::lanes(ch[1], i, l1, h1);
    const __m128i frames01 = _mm_unpacklo_epi32(l0, l1), frames23 = _mm_unpackhi_epi32(l0, l1);
    const __m128i frames45 = _mm_unpacklo_epi32(h0, h1), frames67 = _mm_unpackhi_epi32(h0, h1);
    if (rowBytes == 2 * Store::kBytes) {
        Store::four(out, frames01);
        Store::four(out + 2 * rowBytes, frames23);
        Store::four(out + 4 * rowBytes, frames45);
        Store::four(out + 6 * rowBytes, frames67);
        return;
    }
    Store::two(out, frames01);
    Store::two(out + rowBytes, _mm_unpackhi_epi64(frames01, frames01));
    Store::two(out + 2 * rowBytes, frames23);
    Store::two(out + 3 * rowBytes, _mm_unpackhi_epi64(frames23, frames23));
    Store::two(out + 4 * rowBytes, frames45);
    Store::two(out + 5 * rowBytes, _mm_unpackhi_epi64(frames45, frames45));
    Store::two(out + 6 * rowBytes, frames67);
    Store::two(out + 7 * rowBytes, _mm_unpackhi_epi64(frames67, frames67));
}

template <class Kernel, class Store>
FORCE_INLINE void wide1Channel(const void *const *ch, int32_t i, uint8_t *out, intptr_t rowBytes) {
    __m128i low, high;
    Kernel::lanes(ch[0], i, low, high);
    if (rowBytes == Store::kBytes) {
        Store::four(out, low);
        Store::four(out + 4 * rowBytes, high);
        return;
    }
    alignas(16) int32_t samples[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(samples), low);
    _mm_store_si128(reinterpret_cast<__m128i *>(samples + 4), high);
    for (int k = 0; k < 8; ++k)
        __builtin_memcpy(out + k * rowBytes, &samples[k], Store::kBytes);
}

template <class Kernel, class Store, int GroupSize>
FORCE_INLINE void wideGroup(const void *const *channels, int32_t c, int32_t begin, int32_t end, uint8_t *out,
                            intptr_t stride) {
    const void *const *group = channels + c;
    const intptr_t rowBytes = stride * Store::kBytes;
    for (int32_t i = begin; i < end; i += 8) {
        uint8_t *rows = out + (i * stride + c) * Store::kBytes;
        if (GroupSize == 8) {
            wide4Channels<Kernel, Store>(group, i, rows, rowBytes);
            wide4Channels<Kernel, Store>(group + 4, i, rows + 4 * Store::kBytes, rowBytes);
        } else if (GroupSize == 4) {
            wide4Channels<Kernel, Store>(group, i, rows, rowBytes);
        } else if (GroupSize == 2) {
            wide2Channels<Kernel, Store>(group, i, rows, rowBytes);
        } else {
            wide1Channel<Kernel, Store>(group, i, rows, rowBytes);
        }
    }
}

template <class Kernel, class Store>
void interleaveWide(const void *const *channels, void *out, int32_t frames, int32_t channelCount) {
    if (frames <= 0 || channelCount <= 0)
        return;
    uint8_t *bytes = static_cast<uint8_t *>(out);
    const intptr_t stride = channelCount;
    interleaveTiles<Kernel>(channels, out, frames, channelCount, [&](auto width, int32_t c, int32_t begin, int32_t end) {
        wideGroup<Kernel, Store, decltype(width)::value>(channels, c, begin, end, bytes, stride);
    });
}

template <bool Swap>
void interleaveSse2(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount) {
    interleave16<Int32To16<Swap>>(reinterpret_cast<const void *const *>(channels), out, frames, channelCount);
}

} // namespace

namespace sample_conversion {
const Variant kSse2 = {"sse2",
                       &interleaveSse2<false>,
                       &interleaveSse2<true>,
                       {
                           &interleave16<Int32To16<false>>,
                           &interleave16<Int32To16<true>>,
                           &interleave16<Float32To16>,
                           &interleave16<Int24To16>,
                           &interleaveWide<Int32To24, Store24>,
                           &interleaveWide<Int32To32, Store32>,
                           &interleaveWide<Int32ToFloat, Store32>,
                           &interleaveWide<Float32To24, Store24>,
                           &interleaveWide<Float32To32, Store32>,
                           &interleaveWide<Float32ToFloat, Store32>,
                       }};
} // namespace sample_conversion

#endif
