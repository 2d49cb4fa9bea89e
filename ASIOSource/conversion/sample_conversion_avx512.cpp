// The AVX-512 variant (F, BW and VL): blocks of 16 frames, a channel's 16 frames to a register.
//
// Two things make it more than the AVX2 variant twice as wide:
// - Rounding toward zero in the instruction itself. Every rule that ends in trunc(v * k) with
//   an exact product v * k of magnitude below 2^24 is trunc(RZ(v * k)) in single precision:
//   RZ never goes below the integer part (itself a float) nor above the product. This gives
//   Int32 into 16 bits as float(s) times 32767 * 2^-31 rounded toward zero and truncated (the
//   scale has 15 significant bits, float(s) 24, so the product is exact in the definition's
//   double), and Float32 into 16 and 24 bits as the clamped x times 2^(N-1) - 1 the same way.
//   NaN and subnormal inputs, which all give 0, are zeroed by a mask on their bits, before any
//   arithmetic or in the multiply itself, so that no arithmetic sees them.
// - Cross-lane permutes of words and masked stores: the interleaved rows are put together by
//   vpermw and vpermt2w, and 24-bit rows are written by masked stores of 6 to 48 bytes, by
//   whole stores where the bytes they also cover are output still to be written, or, where one
//   or four channels make the output one run, 64 samples at a time by three whole stores.
// This file alone is compiled with the AVX-512 flags and is only called once the processor and
// the operating system have been found to support them (processorHasAvx512); everything in it
// has internal linkage except the variant record. Nothing here needs a stack slot aligned past
// 16 bytes: the 64-byte vectors go to memory through unaligned stores only.
#include "ASIOSource/conversion/sample_conversion_variants.h"

#if defined(ASIOSOURCE_CONVERSION_X86)

// gcc 12's AVX-512 intrinsics start several results from a deliberately undefined vector
// (_mm512_undefined_*), which its own uninitialised-use check then reports once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "ASIOSource/conversion/sample_conversion_interleave.h"

#include <immintrin.h>

namespace {

constexpr int kRoundToZero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;

template <bool Swap>
FORCE_INLINE __m512i load16(const void *channel, int32_t i) {
    __m512i v = _mm512_loadu_si512(static_cast<const int32_t *>(channel) + i);
    if (Swap) {
        const __m512i reverseBytes = _mm512_broadcast_i32x4(_mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
        v = _mm512_shuffle_epi8(v, reverseBytes);
    }
    return v;
}

FORCE_INLINE __m512 loadFloats16(const void *channel, int32_t i) {
    return _mm512_loadu_ps(static_cast<const float *>(channel) + i);
}

// trunc(float(s) * 2^-31 * 32767): see the top of the file.
FORCE_INLINE __m512i convert16(__m512i s) {
    const __m512 scale = _mm512_set1_ps(32767.0f / 2147483648.0f);
    return _mm512_cvttps_epi32(_mm512_mul_round_ps(_mm512_cvtepi32_ps(s), scale, kRoundToZero));
}

// 16 packed 24-bit samples as words w: the block's 48 bytes by a 32- and a 16-byte load, so
// that nothing past it is read (plain loads: a masked one waits longer on memory), each 128-bit
// lane given the 12 bytes of its four samples, which a byte shuffle moves to the top of 32-bit
// lanes. The fourth lane of `block` is never used.
FORCE_INLINE __m512i words24x16(const void *channel, int32_t i) {
    const uint8_t *p = static_cast<const uint8_t *>(channel) + intptr_t{i} * 3;
    const __m512i block =
        _mm512_inserti32x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))),
                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32)), 2);
    const __m512i lanes = _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12), block);
    const __m512i spread =
        _mm512_broadcast_i32x4(_mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
    return _mm512_shuffle_epi8(lanes, spread);
}

// The lanes of x that are normal numbers or infinities. NaN gives 0 into every integer format,
// and so does a subnormal x: |x| * (2^31 - 1) < 2^-95 truncates to 0. Zeroing both before any
// arithmetic keeps subnormals, which real signals hold as they decay, off the processor's slow
// microcoded path. Tested on the bits, so that no floating-point instruction sees them.
FORCE_INLINE __mmask16 normalLanes(__m512 x) {
    const __m512i magnitude = _mm512_and_si512(_mm512_castps_si512(x), _mm512_set1_epi32(0x7FFFFFFF));
    return _mm512_cmple_epu32_mask(_mm512_sub_epi32(magnitude, _mm512_set1_epi32(0x00800000)),
                                   _mm512_set1_epi32(0x7F800000 - 0x00800000));
}

FORCE_INLINE __m512 normalOrZero(__m512 x) { return _mm512_maskz_mov_ps(normalLanes(x), x); }

// trunc(clamp(x) * Scale) for Scale 2^k - 1, k <= 23, exactly (the top of the file). The
// multiply itself zeroes the lanes that give 0, and the clamp comes after it: for |x| > 1 the
// product rounded toward zero is at least Scale (an integer, so a float), for an infinity an
// infinity, and both clamp to +-Scale, as clamp(x) * Scale is.
template <int Scale>
FORCE_INLINE __m512i unitToIntegerRz16(__m512 x) {
    const __m512 scale = _mm512_set1_ps(static_cast<float>(Scale));
    const __m512 product = _mm512_maskz_mul_round_ps(normalLanes(x), x, scale, kRoundToZero);
    return _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(product, _mm512_set1_ps(-static_cast<float>(Scale))), scale));
}

// Into 32 bits the definition's double product rounds to nearest, so it is done in double.
FORCE_INLINE __m512i unitToInt32x16(__m512 x) {
    x = _mm512_min_ps(_mm512_max_ps(normalOrZero(x), _mm512_set1_ps(-1.0f)), _mm512_set1_ps(1.0f));
    const __m512d scale = _mm512_set1_pd(2147483647.0);
    const __m256 low = _mm512_castps512_ps256(x);
    const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1));
    const __m256i lowWords = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(low), scale));
    const __m256i highWords = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(high), scale));
    return _mm512_inserti64x4(_mm512_castsi256_si512(lowWords), highWords, 1);
}

// The float itself, NaN as 0 and infinities as +-1, in one instruction: the fix-up table's
// nibble per class of input (quiet NaN, signalling NaN, zero, one, -inf, +inf, negative,
// positive, from the lowest) answers +0 for the NaNs, -1 and +1 for the infinities and the
// first operand, x as it came, for every other class. So a subnormal that a driver's thread
// reading subnormals as zero (DAZ) classes as zero still comes out as it went in.
FORCE_INLINE __m512i sanitizedFloat16(__m512 x) {
    constexpr int kKeep = 0, kPlusZero = 8, kMinusOne = 9, kPlusOne = 10;
    constexpr int kTable = kPlusZero | kPlusZero << 4 | kKeep << 8 | kKeep << 12 | kMinusOne << 16 | kPlusOne << 20 |
                           kKeep << 24 | kKeep << 28;
    return _mm512_castps_si512(_mm512_fixupimm_ps(x, x, _mm512_set1_epi32(kTable), 0));
}

template <int K>
FORCE_INLINE __m128i lane(__m512i v) {
    if constexpr (K == 0)
        return _mm512_castsi512_si128(v);
    else
        return _mm512_extracti32x4_epi32(v, K);
}

// The four lanes of `v` to four places `step` bytes apart. Written out lane by lane with
// constant lane numbers: a loop over an array of vectors would go through the stack.
FORCE_INLINE void storeLanes(uint8_t *p, intptr_t step, __m512i v) {
    store128(p, lane<0>(v));
    store128(p + step, lane<1>(v));
    store128(p + 2 * step, lane<2>(v));
    store128(p + 3 * step, lane<3>(v));
}

// [a.k, b.k, c.k, d.k] for k = 0 .. 3: a transpose of four registers' 128-bit lanes.
FORCE_INLINE void transposeLanes(__m512i &a, __m512i &b, __m512i &c, __m512i &d) {
    const __m512i t0 = _mm512_shuffle_i64x2(a, b, 0x44), t1 = _mm512_shuffle_i64x2(a, b, 0xEE);
    const __m512i t2 = _mm512_shuffle_i64x2(c, d, 0x44), t3 = _mm512_shuffle_i64x2(c, d, 0xEE);
    a = _mm512_shuffle_i64x2(t0, t2, 0x88);
    b = _mm512_shuffle_i64x2(t0, t2, 0xDD);
    c = _mm512_shuffle_i64x2(t1, t3, 0x88);
    d = _mm512_shuffle_i64x2(t1, t3, 0xDD);
}

// ---- 16-bit output. packs(a, b) of two channels' 16 frames holds in lane k frames 4k .. 4k+3
// of a, then of b.

template <class Kernel>
FORCE_INLINE __m512i convertPair(const void *a, const void *b, int32_t i) {
    return _mm512_packs_epi32(Kernel::lanes(a, i), Kernel::lanes(b, i));
}

// Where each word of an interleaved row comes from.
struct WordOrder {
    int16_t index[32];
};

// Eight channels, frames 4m .. 4m+3: word j is frame j / 8, channel j % 8, found in lane m of
// pair (j % 8) / 2 at 4 * (j % 2) plus the frame.
constexpr WordOrder eightChannelOrder() {
    WordOrder order{};
    for (int j = 0; j < 32; ++j)
        order.index[j] = static_cast<int16_t>(8 * (j % 8 / 2) + 4 * (j % 2) + j / 8);
    return order;
}
constexpr WordOrder kEightChannelOrder = eightChannelOrder();

// Four channels, frames 0-7 from two pairs (the second's words numbered from 32): word j is
// frame f = j / 4, channel j % 4, at 8 * (f / 4) + f % 4 of its pair, +4 for the pair's second
// channel. Frames 8-15 are the same 16 words on.
constexpr WordOrder fourChannelOrder() {
    WordOrder order{};
    for (int j = 0; j < 32; ++j) {
        const int f = j / 4, channel = j % 4;
        order.index[j] = static_cast<int16_t>(32 * (channel / 2) + 4 * (channel % 2) + 8 * (f / 4) + f % 4);
    }
    return order;
}
constexpr WordOrder kFourChannelOrder = fourChannelOrder();

// Eight channels: after the lane transpose, register m holds lane m of the four pairs, frames
// 4m .. 4m+3 of all eight channels, which one word permute puts in frame order.
template <class Kernel>
FORCE_INLINE void interleave8Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    __m512i a = convertPair<Kernel>(ch[0], ch[1], i), b = convertPair<Kernel>(ch[2], ch[3], i);
    __m512i c = convertPair<Kernel>(ch[4], ch[5], i), d = convertPair<Kernel>(ch[6], ch[7], i);
    transposeLanes(a, b, c, d);
    const __m512i order = _mm512_loadu_si512(kEightChannelOrder.index);
    a = _mm512_permutexvar_epi16(order, a);
    b = _mm512_permutexvar_epi16(order, b);
    c = _mm512_permutexvar_epi16(order, c);
    d = _mm512_permutexvar_epi16(order, d);
    if (stride == 8) {
        _mm512_storeu_si512(out, a);
        _mm512_storeu_si512(out + 32, b);
        _mm512_storeu_si512(out + 64, c);
        _mm512_storeu_si512(out + 96, d);
        return;
    }
    uint8_t *bytes = reinterpret_cast<uint8_t *>(out);
    const intptr_t rowBytes = stride * 2;
    storeLanes(bytes, rowBytes, a);
    storeLanes(bytes + 4 * rowBytes, rowBytes, b);
    storeLanes(bytes + 8 * rowBytes, rowBytes, c);
    storeLanes(bytes + 12 * rowBytes, rowBytes, d);
}

// Lane k of `v` holds two rows of eight bytes: rows 2k and 2k + 1, `step` bytes apart.
FORCE_INLINE void storeRowPairs(uint8_t *p, intptr_t step, __m512i v) {
    const __m128i l0 = lane<0>(v), l1 = lane<1>(v), l2 = lane<2>(v), l3 = lane<3>(v);
    storeLow64(p, l0);
    storeLow64(p + step, _mm_unpackhi_epi64(l0, l0));
    storeLow64(p + 2 * step, l1);
    storeLow64(p + 3 * step, _mm_unpackhi_epi64(l1, l1));
    storeLow64(p + 4 * step, l2);
    storeLow64(p + 5 * step, _mm_unpackhi_epi64(l2, l2));
    storeLow64(p + 6 * step, l3);
    storeLow64(p + 7 * step, _mm_unpackhi_epi64(l3, l3));
}

// Four channels: frames 0-7 and 8-15, four words each, picked from two pairs.
template <class Kernel>
FORCE_INLINE void interleave4Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m512i p01 = convertPair<Kernel>(ch[0], ch[1], i), p23 = convertPair<Kernel>(ch[2], ch[3], i);
    const __m512i first = _mm512_loadu_si512(kFourChannelOrder.index);
    const __m512i second = _mm512_add_epi16(first, _mm512_set1_epi16(16));
    const __m512i low = _mm512_permutex2var_epi16(p01, first, p23), high = _mm512_permutex2var_epi16(p01, second, p23);
    if (stride == 4) {
        _mm512_storeu_si512(out, low);
        _mm512_storeu_si512(out + 32, high);
        return;
    }
    uint8_t *bytes = reinterpret_cast<uint8_t *>(out);
    storeRowPairs(bytes, stride * 2, low);
    storeRowPairs(bytes + 8 * stride * 2, stride * 2, high);
}

// Two channels: within each lane a0 b0 a1 b1 a2 b2 a3 b3, frames 4k .. 4k+3 of the pair.
template <class Kernel>
FORCE_INLINE void interleave2Channels(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    const __m512i order = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    const __m512i frames = _mm512_shuffle_epi8(convertPair<Kernel>(ch[0], ch[1], i), order);
    if (stride == 2) {
        _mm512_storeu_si512(out, frames);
        return;
    }
    int32_t pairs[16];
    _mm512_storeu_si512(pairs, frames);
    for (int k = 0; k < 16; ++k)
        __builtin_memcpy(out + k * stride, &pairs[k], sizeof(int32_t));
}

template <class Kernel>
FORCE_INLINE void interleave1Channel(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    int16_t samples[16];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(samples), _mm512_cvtepi32_epi16(Kernel::lanes(ch[0], i)));
    for (int k = 0; k < 16; ++k)
        out[k * stride] = samples[k];
}

template <class Kernel, int GroupSize>
FORCE_INLINE void interleaveBlock(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
    if (GroupSize == 8)
        interleave8Channels<Kernel>(ch, i, out, stride);
    else if (GroupSize == 4)
        interleave4Channels<Kernel>(ch, i, out, stride);
    else if (GroupSize == 2)
        interleave2Channels<Kernel>(ch, i, out, stride);
    else
        interleave1Channel<Kernel>(ch, i, out, stride);
}

// One channel: 32 frames packed as 0-3, 16-19 | 4-7, 20-23 | ..., put in order by quadwords.
template <class Kernel>
void convertMono(const void *channel, int16_t *out, int32_t frames) {
    const int32_t blockEnd = frames & ~31;
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    for (int32_t i = 0; i < blockEnd; i += 32) {
        const __m512i v = _mm512_packs_epi32(Kernel::lanes(channel, i), Kernel::lanes(channel, i + 16));
        _mm512_storeu_si512(out + i, _mm512_permutexvar_epi64(order, v));
    }
    interleaveFramesPortable<typename Kernel::Scalar, Int16Output>(&channel, out, blockEnd, frames, 1);
}

// ---- 32- and 24-bit output, four channels at a time: after two unpacks, register j holds in
// lane k frame 4k + j of the four channels.

struct Store32 {
    static constexpr int kBytes = 4;
    static FORCE_INLINE __m512i prepared(__m512i v) { return v; }
    static FORCE_INLINE void four(uint8_t *p, __m128i v) { store128(p, v); }
    static FORCE_INLINE void twoRows(uint8_t *first, uint8_t *second, __m128i v) {
        storeLow64(first, v);
        storeLow64(second, _mm_unpackhi_epi64(v, v));
    }
    static FORCE_INLINE void sixteen(uint8_t *p, __m512i v, bool) { _mm512_storeu_si512(p, v); }
    static FORCE_INLINE void sixtyFour(uint8_t *p, __m512i a, __m512i b, __m512i c, __m512i d) {
        _mm512_storeu_si512(p, a);
        _mm512_storeu_si512(p + 64, b);
        _mm512_storeu_si512(p + 128, c);
        _mm512_storeu_si512(p + 192, d);
    }
    // Rows 2h and 2h + 1 of eight channels from lanes 2h and 2h + 1 of two groups of four, one
    // row to each 256-bit half.
    template <int H>
    static FORCE_INLINE __m512i eightChannelRows(__m512i first, __m512i second) {
        return _mm512_permutex2var_epi64(first, _mm512_setr_epi64(4 * H, 4 * H + 1, 8 + 4 * H, 9 + 4 * H, 4 * H + 2,
                                                                  4 * H + 3, 10 + 4 * H, 11 + 4 * H),
                                         second);
    }
    static FORCE_INLINE void eight(uint8_t *p, __m256i row) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), row); }
};

// Where the 16 words of the three 64-byte stores of a run of 64 packed samples come from: the
// 12 words that hold a prepared register's samples (0-2, 4-6, 8-10, 12-14), and from 16 on the
// next register's. Built where they are used: a vector constant at namespace scope would be
// made by AVX-512 instructions while the module loads, on any processor.
template <int Store>
FORCE_INLINE __m512i wordsOfRun() {
    if constexpr (Store == 0)
        return _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20);
    else if constexpr (Store == 1)
        return _mm512_setr_epi32(5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25);
    else
        return _mm512_setr_epi32(10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30);
}

struct Store24 {
    static constexpr int kBytes = 3;
    // Each lane's four samples as their low three bytes, in its first 12 bytes.
    static FORCE_INLINE __m512i prepared(__m512i v) {
        return _mm512_shuffle_epi8(
            v, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)));
    }
    static FORCE_INLINE void four(uint8_t *p, __m128i v) { _mm_mask_storeu_epi8(p, 0x0FFF, v); }
    static FORCE_INLINE void twoRows(uint8_t *first, uint8_t *second, __m128i v) {
        _mm_mask_storeu_epi8(first, 0x3F, v);
        _mm_mask_storeu_epi8(second, 0x3F, _mm_srli_si128(v, 6));
    }
    // 16 samples, 48 bytes. Where the 16 bytes after them are output still to be written (a
    // caller writing a run of rows in order), a whole store writes them too, which costs less
    // than a masked one.
    static FORCE_INLINE void sixteen(uint8_t *p, __m512i v, bool mayOverwriteNext) {
        const __m512i packed =
            _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0), prepared(v));
        if (mayOverwriteNext)
            _mm512_storeu_si512(p, packed);
        else
            _mm512_mask_storeu_epi32(p, 0x0FFF, packed);
    }
    // 64 samples, 192 bytes, as three whole stores: none overlaps another, and none splits a
    // cache line that the output's alignment does not (48 bytes at a time split one three
    // times in four).
    static FORCE_INLINE void sixtyFour(uint8_t *p, __m512i a, __m512i b, __m512i c, __m512i d) {
        const __m512i pa = prepared(a), pb = prepared(b), pc = prepared(c), pd = prepared(d);
        _mm512_storeu_si512(p, _mm512_permutex2var_epi32(pa, wordsOfRun<0>(), pb));
        _mm512_storeu_si512(p + 64, _mm512_permutex2var_epi32(pb, wordsOfRun<1>(), pc));
        _mm512_storeu_si512(p + 128, _mm512_permutex2var_epi32(pc, wordsOfRun<2>(), pd));
    }
    // As Store32's, from prepared lanes: a row is the 3 + 3 words of the two groups' lane.
    template <int H>
    static FORCE_INLINE __m512i eightChannelRows(__m512i first, __m512i second) {
        constexpr int a = 8 * H, b = 8 * H + 4;
        return _mm512_permutex2var_epi32(
            prepared(first),
            _mm512_setr_epi32(a, a + 1, a + 2, 16 + a, 17 + a, 18 + a, 0, 0, b, b + 1, b + 2, 16 + b, 17 + b, 18 + b, 0, 0),
            prepared(second));
    }
    static FORCE_INLINE void eight(uint8_t *p, __m256i row) { _mm256_mask_storeu_epi32(p, 0x3F, row); }
};

// Lane k of `v`, one row of four samples, to p + k * step.
template <class Store>
FORCE_INLINE void storeColumn(uint8_t *p, intptr_t step, __m512i v) {
    Store::four(p, lane<0>(v));
    Store::four(p + step, lane<1>(v));
    Store::four(p + 2 * step, lane<2>(v));
    Store::four(p + 3 * step, lane<3>(v));
}

// Lane k of `v`, two rows of two samples, to rows 4k and 4k + 1 from p.
template <class Store>
FORCE_INLINE void storeTwoRowColumn(uint8_t *p, intptr_t rowBytes, __m512i v) {
    Store::twoRows(p, p + rowBytes, lane<0>(v));
    Store::twoRows(p + 4 * rowBytes, p + 5 * rowBytes, lane<1>(v));
    Store::twoRows(p + 8 * rowBytes, p + 9 * rowBytes, lane<2>(v));
    Store::twoRows(p + 12 * rowBytes, p + 13 * rowBytes, lane<3>(v));
}

template <class Kernel, class Store>
FORCE_INLINE void wide4Channels(const void *const *ch, int32_t i, uint8_t *out, intptr_t rowBytes) {
    const __m512i v0 = Kernel::lanes(ch[0], i), v1 = Kernel::lanes(ch[1], i);
    const __m512i v2 = Kernel::lanes(ch[2], i), v3 = Kernel::lanes(ch[3], i);
    const __m512i t0 = _mm512_unpacklo_epi32(v0, v1), t1 = _mm512_unpackhi_epi32(v0, v1);
    const __m512i t2 = _mm512_unpacklo_epi32(v2, v3), t3 = _mm512_unpackhi_epi32(v2, v3);
    __m512i r0 = _mm512_unpacklo_epi64(t0, t2), r1 = _mm512_unpackhi_epi64(t0, t2);
    __m512i r2 = _mm512_unpacklo_epi64(t1, t3), r3 = _mm512_unpackhi_epi64(t1, t3);
    if (rowBytes == 4 * Store::kBytes) {
        // Four channels and nothing else: the rows are one run of 64 samples.
        transposeLanes(r0, r1, r2, r3);
        Store::sixtyFour(out, r0, r1, r2, r3);
        return;
    }
    storeColumn<Store>(out, 4 * rowBytes, Store::prepared(r0));
    storeColumn<Store>(out + rowBytes, 4 * rowBytes, Store::prepared(r1));
    storeColumn<Store>(out + 2 * rowBytes, 4 * rowBytes, Store::prepared(r2));
    storeColumn<Store>(out + 3 * rowBytes, 4 * rowBytes, Store::prepared(r3));
}

// Eight channels: row 4k + j is lane k of r_j of the first four channels beside lane k of
// s_j of the other four, put together two rows to a register and stored a row at a time.
template <class Store>
FORCE_INLINE void storeEightChannelRows(uint8_t *out, intptr_t rowBytes, __m512i r, __m512i s) {
    const __m512i rows01 = Store::template eightChannelRows<0>(r, s);
    const __m512i rows23 = Store::template eightChannelRows<1>(r, s);
    Store::eight(out, _mm512_castsi512_si256(rows01));
    Store::eight(out + 4 * rowBytes, _mm512_extracti64x4_epi64(rows01, 1));
    Store::eight(out + 8 * rowBytes, _mm512_castsi512_si256(rows23));
    Store::eight(out + 12 * rowBytes, _mm512_extracti64x4_epi64(rows23, 1));
}

// Four channels' 16 frames as four registers, register j holding frame 4k + j in lane k.
template <class Kernel>
FORCE_INLINE void transposed4Channels(const void *const *ch, int32_t i, __m512i &r0, __m512i &r1, __m512i &r2,
                                      __m512i &r3) {
    const __m512i v0 = Kernel::lanes(ch[0], i), v1 = Kernel::lanes(ch[1], i);
    const __m512i v2 = Kernel::lanes(ch[2], i), v3 = Kernel::lanes(ch[3], i);
    const __m512i t0 = _mm512_unpacklo_epi32(v0, v1), t1 = _mm512_unpackhi_epi32(v0, v1);
    const __m512i t2 = _mm512_unpacklo_epi32(v2, v3), t3 = _mm512_unpackhi_epi32(v2, v3);
    r0 = _mm512_unpacklo_epi64(t0, t2);
    r1 = _mm512_unpackhi_epi64(t0, t2);
    r2 = _mm512_unpacklo_epi64(t1, t3);
    r3 = _mm512_unpackhi_epi64(t1, t3);
}

template <class Kernel, class Store>
FORCE_INLINE void wide8Channels(const void *const *ch, int32_t i, uint8_t *out, intptr_t rowBytes) {
    __m512i r0, r1, r2, r3, s0, s1, s2, s3;
    transposed4Channels<Kernel>(ch, i, r0, r1, r2, r3);
    transposed4Channels<Kernel>(ch + 4, i, s0, s1, s2, s3);
    storeEightChannelRows<Store>(out, rowBytes, r0, s0);
    storeEightChannelRows<Store>(out + rowBytes, rowBytes, r1, s1);
    storeEightChannelRows<Store>(out + 2 * rowBytes, rowBytes, r2, s2);
    storeEightChannelRows<Store>(out + 3 * rowBytes, rowBytes, r3, s3);
}

template <class Kernel, class Store>
FORCE_INLINE void wide2Channels(const void *const *ch, int32_t i, uint8_t *out, intptr_t rowBytes, int32_t rowsAfter) {
    const __m512i v0 = Kernel::lanes(ch[0], i), v1 = Kernel::lanes(ch[1], i);
    if (rowBytes == 2 * Store::kBytes) {
        const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i second = _mm512_add_epi32(first, _mm512_set1_epi32(8));
        Store::sixteen(out, _mm512_permutex2var_epi32(v0, first, v1), true);
        Store::sixteen(out + 16 * Store::kBytes, _mm512_permutex2var_epi32(v0, second, v1), rowsAfter * rowBytes >= 16);
        return;
    }
    // Lane k: frames 4k, 4k+1, and 4k+2, 4k+3.
    storeTwoRowColumn<Store>(out, rowBytes, Store::prepared(_mm512_unpacklo_epi32(v0, v1)));
    storeTwoRowColumn<Store>(out + 2 * rowBytes, rowBytes, Store::prepared(_mm512_unpackhi_epi32(v0, v1)));
}

template <class Kernel, class Store>
FORCE_INLINE void wide1Channel(const void *const *ch, int32_t i, uint8_t *out, intptr_t rowBytes, int32_t rowsAfter) {
    const __m512i v = Kernel::lanes(ch[0], i);
    if (rowBytes == Store::kBytes) {
        Store::sixteen(out, v, rowsAfter * rowBytes >= 16);
        return;
    }
    int32_t samples[16];
    _mm512_storeu_si512(samples, v);
    for (int k = 0; k < 16; ++k)
        __builtin_memcpy(out + k * rowBytes, &samples[k], Store::kBytes);
}

// One channel into 24 bits: 64 frames at a time, written by Store24::sixtyFour; the frames
// after the last 64 go by 16 as in a run of rows.
template <class Kernel>
void convertMono24(const void *channel, uint8_t *out, int32_t frames) {
    const int32_t runEnd = frames & ~63;
    for (int32_t i = 0; i < runEnd; i += 64)
        Store24::sixtyFour(out + intptr_t{i} * 3, Kernel::lanes(channel, i), Kernel::lanes(channel, i + 16),
                           Kernel::lanes(channel, i + 32), Kernel::lanes(channel, i + 48));
    const int32_t blockEnd = frames & ~15;
    for (int32_t i = runEnd; i < blockEnd; i += 16)
        Store24::sixteen(out + intptr_t{i} * 3, Kernel::lanes(channel, i), (frames - i - 16) * 3 >= 16);
    interleaveFramesPortable<typename Kernel::Scalar, Int24Output>(&channel, out, blockEnd, frames, 1);
}

template <class Kernel, class Store, int GroupSize>
FORCE_INLINE void wideBlock(const void *const *group, int32_t i, uint8_t *rows, intptr_t rowBytes, int32_t rowsAfter) {
    if (GroupSize == 8)
        wide8Channels<Kernel, Store>(group, i, rows, rowBytes);
    else if (GroupSize == 4)
        wide4Channels<Kernel, Store>(group, i, rows, rowBytes);
    else if (GroupSize == 2)
        wide2Channels<Kernel, Store>(group, i, rows, rowBytes, rowsAfter);
    else
        wide1Channel<Kernel, Store>(group, i, rows, rowBytes, rowsAfter);
}

struct Avx512 {
    static constexpr int kBlock = 16;
    using Lanes = __m512i;
    using Floats = __m512;

    template <bool Swap>
    static FORCE_INLINE __m512i words(const void *ch, int32_t i) { return load16<Swap>(ch, i); }
    static FORCE_INLINE __m512 floats(const void *ch, int32_t i) { return loadFloats16(ch, i); }
    static FORCE_INLINE __m512i words24(const void *ch, int32_t i) { return words24x16(ch, i); }
    static FORCE_INLINE __m512i int32To16(__m512i s) { return convert16(s); }
    static FORCE_INLINE __m512i int32To24(__m512i w) { return _mm512_srai_epi32(w, 8); }
    static FORCE_INLINE __m512i unitFromWord(__m512i w) {
        return _mm512_castps_si512(_mm512_mul_ps(_mm512_cvtepi32_ps(w), _mm512_set1_ps(4.656612873077392578125e-10f)));
    }
    template <int Scale>
    static FORCE_INLINE __m512i unitToInteger(__m512 x) {
        if constexpr (Scale < (1 << 24))
            return unitToIntegerRz16<Scale>(x);
        else
            return unitToInt32x16(x);
    }
    static FORCE_INLINE __m512i sanitizedFloat(__m512 x) { return sanitizedFloat16(x); }
    using Store24 = ::Store24;
    using Store32 = ::Store32;

    template <class Kernel, int GroupSize>
    static FORCE_INLINE void block16(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
        interleaveBlock<Kernel, GroupSize>(ch, i, out, stride);
    }
    template <class Kernel>
    static void mono16(const void *channel, int16_t *out, int32_t frames) {
        convertMono<Kernel>(channel, out, frames);
    }
    template <class Kernel, class Store, int GroupSize>
    static FORCE_INLINE void wideBlock(const void *const *group, int32_t i, uint8_t *rows, intptr_t rowBytes,
                                       int32_t rowsAfter) {
        ::wideBlock<Kernel, Store, GroupSize>(group, i, rows, rowBytes, rowsAfter);
    }
    template <class Kernel, class Store>
    static bool monoWide(const void *channel, uint8_t *out, int32_t frames) {
        if constexpr (Store::kBytes == 3)
            convertMono24<Kernel>(channel, out, frames);
        return Store::kBytes == 3;
    }
};

} // namespace

namespace sample_conversion {
constinit const Variant kAvx512 = vectorVariant<Avx512>("avx512");
} // namespace sample_conversion

#endif
