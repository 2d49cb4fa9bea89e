// What the vector variants share: the kernels of the fused pairs written once over an
// instruction set, the walk from a call to its blocks, the 24- and 32-bit interleave of
// variants whose registers hold 128-bit halves of 4 frames, and the variant record.
//
// An instruction set `Isa` is a struct of static functions in one variant's file:
//   kBlock                     frames of one channel in one Isa::Lanes (8, or 16 for AVX-512)
//   Lanes, Floats              a block as 32-bit integer lanes and as single-precision lanes
//   words<Swap>, floats,       a block of 32-bit words (byte-swapped first when Swap), of
//   words24                    floats, of packed 24-bit samples as the words w of the rules
//   int32To16, int32To24,      the rules of sample_codecs.h on a block, one 32-bit lane a
//   unitFromWord,              sample (16-bit results sign-extended)
//   unitToInteger<Scale>, sanitizedFloat
//   block16<Kernel, N>         frames i .. i + kBlock - 1 of N channels into 16-bit rows
//   mono16<Kernel>             a whole buffer of one channel into 16 bits
//   wideBlock<Kernel, Store, N> the same as block16 into 24- or 32-bit rows; `rowsAfter` rows
//                              of output follow the block's, still to be written
//   monoWide<Kernel, Store>    a whole buffer of one channel into 24 or 32 bits where the
//                              variant has a path of its own for it (true), else false
//   Store24, Store32           how the wide rows are written
// HalvesIsa gives the second half of that list to SSE2 and AVX2 from their unpacklo32,
// unpackhi32, unpacklo64, unpackhi64, firstHalf, secondHalf, storeAligned, packed24,
// storeMono16 and their four 16-bit blocks.
// Internal linkage, like sample_conversion_tiles.h: each variant's file compiles this header
// with its own instruction-set flags.
#pragma once

#include "ASIOSource/conversion/sample_conversion_tiles.h"
#include "ASIOSource/conversion/sample_conversion_variants.h"

#include <emmintrin.h>

#include <cstdint>

// The block helpers must melt into the loops that call them: a call costs more than a block.
#define FORCE_INLINE inline __attribute__((always_inline))

namespace {

// ---- The kernels: lanes(channel, i) gives frames i .. i + kBlock - 1 of one channel in the
// pair's output. Scalar and Output name the portable converter of the frames left over.

template <class Isa, bool Swap>
struct Int32To16 {
    using Scalar = Int32Source<Swap, 32>;
    using Output = Int16Output;
    static FORCE_INLINE typename Isa::Lanes lanes(const void *ch, int32_t i) {
        return Isa::int32To16(Isa::template words<Swap>(ch, i));
    }
};

template <class Isa>
struct Int24To16 {
    using Scalar = Int24Source<false>;
    using Output = Int16Output;
    static FORCE_INLINE typename Isa::Lanes lanes(const void *ch, int32_t i) { return Isa::int32To16(Isa::words24(ch, i)); }
};

template <class Isa, class Out, int Scale>
struct Float32ToInteger {
    using Scalar = Float32Source<false>;
    using Output = Out;
    static FORCE_INLINE typename Isa::Lanes lanes(const void *ch, int32_t i) {
        return Isa::template unitToInteger<Scale>(Isa::floats(ch, i));
    }
};

template <class Isa>
struct Float32ToFloat {
    using Scalar = Float32Source<false>;
    using Output = Float32Output;
    static FORCE_INLINE typename Isa::Lanes lanes(const void *ch, int32_t i) { return Isa::sanitizedFloat(Isa::floats(ch, i)); }
};

template <class Isa>
struct Int32To24 {
    using Scalar = Int32Source<false, 32>;
    using Output = Int24Output;
    static FORCE_INLINE typename Isa::Lanes lanes(const void *ch, int32_t i) {
        return Isa::int32To24(Isa::template words<false>(ch, i));
    }
};

template <class Isa>
struct Int32To32 {
    using Scalar = Int32Source<false, 32>;
    using Output = Int32Output;
    static FORCE_INLINE typename Isa::Lanes lanes(const void *ch, int32_t i) { return Isa::template words<false>(ch, i); }
};

template <class Isa>
struct Int32ToFloat {
    using Scalar = Int32Source<false, 32>;
    using Output = Float32Output;
    static FORCE_INLINE typename Isa::Lanes lanes(const void *ch, int32_t i) {
        return Isa::unitFromWord(Isa::template words<false>(ch, i));
    }
};

// ---- From a call to its blocks.

// Frames [begin, end) of GroupSize channels into the rows from `rows`. Blocks of 8 frames are
// short enough that two to an iteration pay; those of 16 are not unrolled.
template <class Isa, class Kernel, int GroupSize>
FORCE_INLINE void blocks16(const void *const *group, int32_t begin, int32_t end, int16_t *rows, intptr_t stride) {
    if constexpr (Isa::kBlock == 8) {
#pragma GCC unroll 2
        for (int32_t i = begin; i < end; i += Isa::kBlock)
            Isa::template block16<Kernel, GroupSize>(group, i, rows + i * stride, stride);
    } else {
        for (int32_t i = begin; i < end; i += Isa::kBlock)
            Isa::template block16<Kernel, GroupSize>(group, i, rows + i * stride, stride);
    }
}

template <class Isa, class Kernel>
void interleave16(const void *const *channels, void *out, int32_t frames, int32_t channelCount) {
    if (frames <= 0 || channelCount <= 0)
        return;
    int16_t *samples = static_cast<int16_t *>(out);
    if (channelCount == 1) {
        Isa::template mono16<Kernel>(channels[0], samples, frames);
        return;
    }
    const intptr_t stride = channelCount;
    interleaveTiles<Kernel, Isa::kBlock>(channels, out, frames, channelCount,
                                         [&](auto width, int32_t c, int32_t begin, int32_t end) {
                                             blocks16<Isa, Kernel, decltype(width)::value>(channels + c, begin, end,
                                                                                           samples + c, stride);
                                         });
}

template <class Isa, class Kernel, class Store>
void interleaveWide(const void *const *channels, void *out, int32_t frames, int32_t channelCount) {
    if (frames <= 0 || channelCount <= 0)
        return;
    uint8_t *bytes = static_cast<uint8_t *>(out);
    if (channelCount == 1 && Isa::template monoWide<Kernel, Store>(channels[0], bytes, frames))
        return;
    const intptr_t stride = channelCount;
    const intptr_t rowBytes = stride * Store::kBytes;
    interleaveTiles<Kernel, Isa::kBlock>(
        channels, out, frames, channelCount, [&](auto width, int32_t c, int32_t begin, int32_t end) {
            const void *const *group = channels + c;
            for (int32_t i = begin; i < end; i += Isa::kBlock)
                Isa::template wideBlock<Kernel, Store, decltype(width)::value>(
                    group, i, bytes + (i * stride + c) * Store::kBytes, rowBytes, frames - i - Isa::kBlock);
        });
}

// ---- 16-bit output of one channel, 16 frames at a time, for the variants of 8-frame blocks.

template <class Isa, class Kernel>
void mono16ByPairs(const void *channel, int16_t *out, int32_t frames) {
    const int32_t blockEnd = frames & ~15;
    for (int32_t i = 0; i < blockEnd; i += 16)
        Isa::storeMono16(out + i, Kernel::lanes(channel, i), Kernel::lanes(channel, i + 8));
    interleaveFramesPortable<typename Kernel::Scalar, Int16Output>(&channel, out, blockEnd, frames, 1);
}

// ---- 32- and 24-bit output where a block of 8 frames is Lanes of 128-bit halves (frames 0-3,
// then 4-7): four channels' blocks are transposed within each half, so that the first halves
// hold frames 0-3 and the second ones frames 4-7.

FORCE_INLINE void store128(void *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
FORCE_INLINE void storeLow64(void *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
// Through an integer store: the double form of this store needs 8-byte alignment.
FORCE_INLINE void storeHigh64(void *p, __m128i v) { storeLow64(p, _mm_unpackhi_epi64(v, v)); }

// How a row of four 32-bit lanes, or the low two of them, is written. four() with `wholeStore`
// may write up to 16 bytes: the caller knows the bytes past the row are output still to be
// written.
struct LaneStore32 {
    static constexpr int kBytes = 4;
    static FORCE_INLINE void four(uint8_t *p, __m128i v, bool) { store128(p, v); }
    static FORCE_INLINE void two(uint8_t *p, __m128i v) { storeLow64(p, v); }
};

template <class Isa>
struct LaneStore24 {
    static constexpr int kBytes = 3;
    static FORCE_INLINE void four(uint8_t *p, __m128i v, bool wholeStore) {
        const __m128i bytes = Isa::packed24(v);
        if (wholeStore) {
            store128(p, bytes);
            return;
        }
        storeLow64(p, bytes);
        const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
        __builtin_memcpy(p + 8, &last, 4);
    }
    static FORCE_INLINE void two(uint8_t *p, __m128i v) {
        const __m128i bytes = Isa::packed24(v);
        const int32_t first = _mm_cvtsi128_si32(bytes);
        const int32_t rest = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
        __builtin_memcpy(p, &first, 4);
        __builtin_memcpy(p + 4, &rest, 2);
    }
};

// Four channels of a block transposed: rows[k] holds row k in its first half and row k + 4 in
// its second.
template <class Isa, class Kernel>
FORCE_INLINE void fourChannelRows(const void *const *ch, int32_t i, typename Isa::Lanes rows[4]) {
    using L = typename Isa::Lanes;
    const L v0 = Kernel::lanes(ch[0], i), v1 = Kernel::lanes(ch[1], i);
    const L v2 = Kernel::lanes(ch[2], i), v3 = Kernel::lanes(ch[3], i);
    const L t0 = Isa::unpacklo32(v0, v1), t1 = Isa::unpackhi32(v0, v1);
    const L t2 = Isa::unpacklo32(v2, v3), t3 = Isa::unpackhi32(v2, v3);
    rows[0] = Isa::unpacklo64(t0, t2);
    rows[1] = Isa::unpackhi64(t0, t2);
    rows[2] = Isa::unpacklo64(t1, t3);
    rows[3] = Isa::unpackhi64(t1, t3);
}

// Row k (0-7) of fourChannelRows.
template <class Isa>
FORCE_INLINE __m128i rowOf(const typename Isa::Lanes rows[4], int k) {
    return k < 4 ? Isa::firstHalf(rows[k]) : Isa::secondHalf(rows[k - 4]);
}

// Rows 0-7 of four channels of a block.
template <class Isa, class Kernel, class Store>
FORCE_INLINE void byHalves4Channels(const void *const *ch, int32_t i, uint8_t *out, intptr_t rowBytes, int32_t rowsAfter) {
    typename Isa::Lanes rows[4];
    fourChannelRows<Isa, Kernel>(ch, i, rows);
    // Four channels and nothing else make the rows one run: written in order, each row may
    // write over the start of the next.
    const bool run = rowBytes == 4 * Store::kBytes;
    for (int k = 0; k < 8; ++k)
        Store::four(out + k * rowBytes, rowOf<Isa>(rows, k), run && (k < 7 || rowsAfter * rowBytes >= 4));
}

// Rows 0-7 of eight channels of 24 bits, where they are the whole frame and so one run: each
// row's two halves are written in turn, each store over the start of the next, so that every
// store but the buffer's last is whole.
template <class Isa, class Kernel, class Store>
FORCE_INLINE void byHalves8ChannelRun(const void *const *ch, int32_t i, uint8_t *out, intptr_t rowBytes, int32_t rowsAfter) {
    typename Isa::Lanes first[4], second[4];
    fourChannelRows<Isa, Kernel>(ch, i, first);
    fourChannelRows<Isa, Kernel>(ch + 4, i, second);
    for (int k = 0; k < 8; ++k) {
        Store::four(out + k * rowBytes, rowOf<Isa>(first, k), true);
        Store::four(out + k * rowBytes + 4 * Store::kBytes, rowOf<Isa>(second, k), k < 7 || rowsAfter * rowBytes >= 4);
    }
}

template <class Isa, class Kernel, class Store>
FORCE_INLINE void byHalves2Channels(const void *const *ch, int32_t i, uint8_t *out, intptr_t rowBytes, int32_t rowsAfter) {
    using L = typename Isa::Lanes;
    const L v0 = Kernel::lanes(ch[0], i), v1 = Kernel::lanes(ch[1], i);
    // Frames 0,1 | 4,5 and 2,3 | 6,7.
    const L t0 = Isa::unpacklo32(v0, v1), t1 = Isa::unpackhi32(v0, v1);
    const __m128i f01 = Isa::firstHalf(t0), f45 = Isa::secondHalf(t0);
    const __m128i f23 = Isa::firstHalf(t1), f67 = Isa::secondHalf(t1);
    if (rowBytes == 2 * Store::kBytes) {
        // Two channels and nothing else: one run, written in order.
        Store::four(out, f01, true);
        Store::four(out + 2 * rowBytes, f23, true);
        Store::four(out + 4 * rowBytes, f45, true);
        Store::four(out + 6 * rowBytes, f67, rowsAfter * rowBytes >= 4);
        return;
    }
    Store::two(out, f01);
    Store::two(out + rowBytes, _mm_unpackhi_epi64(f01, f01));
    Store::two(out + 2 * rowBytes, f23);
    Store::two(out + 3 * rowBytes, _mm_unpackhi_epi64(f23, f23));
    Store::two(out + 4 * rowBytes, f45);
    Store::two(out + 5 * rowBytes, _mm_unpackhi_epi64(f45, f45));
    Store::two(out + 6 * rowBytes, f67);
    Store::two(out + 7 * rowBytes, _mm_unpackhi_epi64(f67, f67));
}

template <class Isa, class Kernel, class Store>
FORCE_INLINE void byHalves1Channel(const void *const *ch, int32_t i, uint8_t *out, intptr_t rowBytes, int32_t rowsAfter) {
    const typename Isa::Lanes v = Kernel::lanes(ch[0], i);
    if (rowBytes == Store::kBytes) {
        Store::four(out, Isa::firstHalf(v), true);
        Store::four(out + 4 * rowBytes, Isa::secondHalf(v), rowsAfter * rowBytes >= 4);
        return;
    }
    alignas(32) int32_t samples[8];
    Isa::storeAligned(samples, v);
    for (int k = 0; k < 8; ++k)
        __builtin_memcpy(out + k * rowBytes, &samples[k], Store::kBytes);
}

template <class Isa, class Kernel, class Store, int GroupSize>
FORCE_INLINE void wideBlockByHalves(const void *const *group, int32_t i, uint8_t *rows, intptr_t rowBytes,
                                    int32_t rowsAfter) {
    // 32-bit rows are whole stores either way, and go faster group by group.
    if (GroupSize == 8 && Store::kBytes == 3 && rowBytes == 8 * Store::kBytes) {
        byHalves8ChannelRun<Isa, Kernel, Store>(group, i, rows, rowBytes, rowsAfter);
    } else if (GroupSize == 8) {
        byHalves4Channels<Isa, Kernel, Store>(group, i, rows, rowBytes, rowsAfter);
        byHalves4Channels<Isa, Kernel, Store>(group + 4, i, rows + 4 * Store::kBytes, rowBytes, rowsAfter);
    } else if (GroupSize == 4) {
        byHalves4Channels<Isa, Kernel, Store>(group, i, rows, rowBytes, rowsAfter);
    } else if (GroupSize == 2) {
        byHalves2Channels<Isa, Kernel, Store>(group, i, rows, rowBytes, rowsAfter);
    } else {
        byHalves1Channel<Isa, Kernel, Store>(group, i, rows, rowBytes, rowsAfter);
    }
}

// What the variants of 8-frame blocks in 128-bit halves (SSE2, AVX2) have in common. `Isa`
// adds its arithmetic, packed24, storeMono16 and the 16-bit blocks interleave8Channels,
// interleave4Channels, interleave2Channels and interleave1Channel.
template <class Isa>
struct HalvesIsa {
    static constexpr int kBlock = 8;
    using Store24 = LaneStore24<Isa>;
    using Store32 = LaneStore32;

    template <class Kernel, int GroupSize>
    static FORCE_INLINE void block16(const void *const *ch, int32_t i, int16_t *out, intptr_t stride) {
        if constexpr (GroupSize == 8)
            Isa::template interleave8Channels<Kernel>(ch, i, out, stride);
        else if constexpr (GroupSize == 4)
            Isa::template interleave4Channels<Kernel>(ch, i, out, stride);
        else if constexpr (GroupSize == 2)
            Isa::template interleave2Channels<Kernel>(ch, i, out, stride);
        else
            Isa::template interleave1Channel<Kernel>(ch, i, out, stride);
    }
    template <class Kernel>
    static void mono16(const void *channel, int16_t *out, int32_t frames) {
        mono16ByPairs<Isa, Kernel>(channel, out, frames);
    }
    template <class Kernel, class Store, int GroupSize>
    static FORCE_INLINE void wideBlock(const void *const *group, int32_t i, uint8_t *rows, intptr_t rowBytes,
                                       int32_t rowsAfter) {
        wideBlockByHalves<Isa, Kernel, Store, GroupSize>(group, i, rows, rowBytes, rowsAfter);
    }
    template <class Kernel, class Store>
    static bool monoWide(const void *, uint8_t *, int32_t) {
        return false;
    }
};

// ---- The variant record of an instruction set.

template <class Isa, bool Swap>
void interleaveInt32(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount) {
    interleave16<Isa, Int32To16<Isa, Swap>>(reinterpret_cast<const void *const *>(channels), out, frames, channelCount);
}

// The variants' files define their records from this as constinit: the records are read while
// the module loads, before any dynamic initialiser has run.
template <class Isa>
constexpr sample_conversion::Variant vectorVariant(const char *name) {
    using Store24 = typename Isa::Store24;
    using Store32 = typename Isa::Store32;
    return {name,
            &interleaveInt32<Isa, false>,
            &interleaveInt32<Isa, true>,
            {
                &interleave16<Isa, Int32To16<Isa, false>>,
                &interleave16<Isa, Int32To16<Isa, true>>,
                &interleave16<Isa, Float32ToInteger<Isa, Int16Output, 32767>>,
                &interleave16<Isa, Int24To16<Isa>>,
                &interleaveWide<Isa, Int32To24<Isa>, Store24>,
                &interleaveWide<Isa, Int32To32<Isa>, Store32>,
                &interleaveWide<Isa, Int32ToFloat<Isa>, Store32>,
                &interleaveWide<Isa, Float32ToInteger<Isa, Int24Output, 8388607>, Store24>,
                &interleaveWide<Isa, Float32ToInteger<Isa, Int32Output, 2147483647>, Store32>,
                &interleaveWide<Isa, Float32ToFloat<Isa>, Store32>,
            }};
}

} // namespace
