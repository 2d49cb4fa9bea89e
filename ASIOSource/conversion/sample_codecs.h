// One sample at a time: how each driver sample type is read and how each output format is
// written, composed into the portable converters and the tails of the vector ones. Internal
// linkage on purpose, like sample_conversion_scalar.h: this header is also compiled with
// -mavx2, and no copy of it may leak AVX2 code into a shared symbol.
//
// An integer source of k valid bits with the sign-extended value v is read as the 32-bit word
// w = v << (32 - k). Every integer rule is a function of w (and of k only for 16-bit output):
//   16-bit output:  k <= 16: w >> 16 (= v << (16 - k));  k > 16: the exact formula of
//                   convertSampleScalar on w.
//   24-bit output:  w >> 8, arithmetic (= v << (24 - k) for k <= 24).
//   32-bit output:  w.
//   float output:   float(w) * 2^-31 (exact, = v * 2^-(k-1), for k <= 24).
// A float source x goes to an N-bit integer as trunc(x * (2^(N-1) - 1)) in double, NaN
// giving 0 and x clamped to [-1, 1] first; to float as itself (Float64 rounded to nearest),
// NaN giving 0 and infinities +-1.
#pragma once

#include "ASIOSource/asio/output_sample_format.h"
#include "ASIOSource/conversion/sample_conversion_scalar.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// The sample's bytes as an unsigned number, read in the given byte order.
template <bool Big, int Bytes>
inline uint64_t loadBytes(const uint8_t *p) {
    if constexpr (Bytes == 2 || Bytes == 4 || Bytes == 8) {
        using Word = std::conditional_t<Bytes == 2, uint16_t, std::conditional_t<Bytes == 4, uint32_t, uint64_t>>;
        Word word;
        std::memcpy(&word, p, sizeof word);
        const bool swap = Big != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
        if (swap) {
            if constexpr (Bytes == 2)
                word = __builtin_bswap16(word);
            else if constexpr (Bytes == 4)
                word = __builtin_bswap32(word);
            else
                word = __builtin_bswap64(word);
        }
        return word;
    } else {
        uint64_t bits = 0;
        for (int b = 0; b < Bytes; ++b)
            bits |= static_cast<uint64_t>(p[Big ? Bytes - 1 - b : b]) << (8 * b);
        return bits;
    }
}

// Integer sources: kBytes in the buffer, kBits valid, word() gives w.
template <bool Big>
struct Int16Source {
    static constexpr int kBytes = 2, kBits = 16;
    static constexpr bool kFloat = false;
    static int32_t word(const uint8_t *p) { return static_cast<int32_t>(static_cast<uint32_t>(loadBytes<Big, 2>(p)) << 16); }
};

template <bool Big>
struct Int24Source {
    static constexpr int kBytes = 3, kBits = 24;
    static constexpr bool kFloat = false;
    static int32_t word(const uint8_t *p) { return static_cast<int32_t>(static_cast<uint32_t>(loadBytes<Big, 3>(p)) << 8); }
};

// A 32-bit container with K valid bits, right-aligned; the bits above them are ignored.
template <bool Big, int K>
struct Int32Source {
    static constexpr int kBytes = 4, kBits = K;
    static constexpr bool kFloat = false;
    static int32_t word(const uint8_t *p) { return static_cast<int32_t>(static_cast<uint32_t>(loadBytes<Big, 4>(p)) << (32 - K)); }
};

template <bool Big>
struct Float32Source {
    static constexpr int kBytes = 4;
    static constexpr bool kFloat = true;
    static float value(const uint8_t *p) {
        const uint32_t bits = static_cast<uint32_t>(loadBytes<Big, 4>(p));
        float x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }
};

template <bool Big>
struct Float64Source {
    static constexpr int kBytes = 8;
    static constexpr bool kFloat = true;
    static double value(const uint8_t *p) {
        const uint64_t bits = loadBytes<Big, 8>(p);
        double x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }
};

// trunc(x * scale) for a float source; NaN gives 0 and x is clamped to [-1, 1].
inline int32_t unitToInteger(double x, double scale) {
    if (x != x)
        return 0;
    if (x > 1.0)
        x = 1.0;
    else if (x < -1.0)
        x = -1.0;
    return static_cast<int32_t>(x * scale);
}

inline float sanitizedFloat(float x) {
    if (x != x)
        return 0.0f;
    if (x == __builtin_inff())
        return 1.0f;
    if (x == -__builtin_inff())
        return -1.0f;
    return x;
}

// Outputs, all in the machine's byte order except the packed 24 bits, which are little-endian.
struct Int16Output {
    static constexpr int32_t kFormat = static_cast<int32_t>(OutputSampleFormat::int16);
    static constexpr int kBytes = 2;
    template <int K>
    static void fromWord(uint8_t *p, int32_t w) {
        const int16_t v = K <= 16 ? static_cast<int16_t>(w >> 16) : convertSampleScalar(w);
        std::memcpy(p, &v, sizeof v);
    }
    static void fromUnit(uint8_t *p, double x) {
        const int16_t v = static_cast<int16_t>(unitToInteger(x, 32767.0));
        std::memcpy(p, &v, sizeof v);
    }
};

struct Int24Output {
    static constexpr int32_t kFormat = static_cast<int32_t>(OutputSampleFormat::int24);
    static constexpr int kBytes = 3;
    static void store(uint8_t *p, int32_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
    }
    template <int K>
    static void fromWord(uint8_t *p, int32_t w) { store(p, w >> 8); }
    static void fromUnit(uint8_t *p, double x) { store(p, unitToInteger(x, 8388607.0)); }
};

struct Int32Output {
    static constexpr int32_t kFormat = static_cast<int32_t>(OutputSampleFormat::int32);
    static constexpr int kBytes = 4;
    template <int K>
    static void fromWord(uint8_t *p, int32_t w) { std::memcpy(p, &w, sizeof w); }
    static void fromUnit(uint8_t *p, double x) {
        const int32_t v = unitToInteger(x, 2147483647.0);
        std::memcpy(p, &v, sizeof v);
    }
};

struct Float32Output {
    static constexpr int32_t kFormat = static_cast<int32_t>(OutputSampleFormat::float32);
    static constexpr int kBytes = 4;
    template <int K>
    static void fromWord(uint8_t *p, int32_t w) {
        const float x = static_cast<float>(w) * 4.656612873077392578125e-10f;
        std::memcpy(p, &x, sizeof x);
    }
    static void fromUnit(uint8_t *p, double x) { fromUnit(p, static_cast<float>(x)); }
    // A float source's sample as it is: not widened and narrowed, which a driver's thread that
    // reads subnormals as zero (DAZ) would flush.
    static void fromUnit(uint8_t *p, float x) {
        const float y = sanitizedFloat(x);
        std::memcpy(p, &y, sizeof y);
    }
};

template <class Source, class Output>
inline void convertOneSample(const uint8_t *in, uint8_t *out) {
    if constexpr (Source::kFloat)
        Output::fromUnit(out, Source::value(in));
    else
        Output::template fromWord<Source::kBits>(out, Source::word(in));
}

// Frames [first, end) of every channel, written interleaved.
template <class Source, class Output>
void interleaveFramesPortable(const void *const *channels, void *out, int32_t first, int32_t end,
                              int32_t channelCount) {
    uint8_t *bytes = static_cast<uint8_t *>(out);
    for (int32_t i = first; i < end; ++i) {
        uint8_t *frame = bytes + static_cast<intptr_t>(i) * channelCount * Output::kBytes;
        for (int32_t c = 0; c < channelCount; ++c)
            convertOneSample<Source, Output>(static_cast<const uint8_t *>(channels[c]) + intptr_t{i} * Source::kBytes,
                                             frame + c * Output::kBytes);
    }
}

template <class Source, class Output>
void interleavePortable(const void *const *channels, void *out, int32_t frames, int32_t channelCount) {
    if (frames <= 0 || channelCount <= 0)
        return;
    interleaveFramesPortable<Source, Output>(channels, out, 0, frames, channelCount);
}

// One channel into every `stride`-th sample of `out`.
template <class Source, class Output>
void convertColumn(const void *channel, void *out, int32_t frames, int32_t stride) {
    const uint8_t *in = static_cast<const uint8_t *>(channel);
    uint8_t *bytes = static_cast<uint8_t *>(out);
    for (int32_t i = 0; i < frames; ++i)
        convertOneSample<Source, Output>(in + intptr_t{i} * Source::kBytes,
                                         bytes + intptr_t{i} * stride * Output::kBytes);
}

} // namespace
