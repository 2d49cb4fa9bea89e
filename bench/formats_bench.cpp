// Speed of every fused kernel (pair of little-endian driver type and output format), per buffer
// shape, for hot buffers and for cold ones, with every figure that a ratio needs measured in the
// same rounds of the same process:
//   production       the kernel the sample-type table calls on this machine
//   portable         the project's own scalar kernel of the pair: the honest baseline
//   sse2/avx2/avx512 each vector variant this processor can run
//   int32_to_16      the production Int32LSB into 16-bit kernel at the same shape
//   avx2_int32_to_16 the AVX2 variant's, the same ratio on a processor without AVX-512
//   memcpy           a copy of the same input bytes: the physical anchor
//   swresample       FFmpeg's libswresample from the planar to the packed format, where it has
//                    the pair (a speed peer only: it rounds differently)
//   two_pass         for Int32LSB into 16 bits, the two-pass definition
// A round runs every contender once, each over a batch of buffers long enough to time, in an
// order that turns from round to round; each contender's figure is its fastest batch, since
// other work on the machine only ever slows a run down. Hot: every call of a batch converts the
// same buffer. Cold: each call takes the next buffer of a pool larger than the last-level cache,
// input and output alike, as a driver's halves and a ring's slots stream through memory.
#include "ASIOSource/conversion/sample_conversion.h"
#include "ASIOSource/conversion/sample_conversion_variants.h"
#include "ASIOSource/conversion/sample_types.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// A fused kernel's pair as the benchmark needs it: the production table's entry, the bytes of
// one input sample and libswresample's formats of the pair.
struct Pair {
    int kernel;
    int32_t type;  // ASIOSampleType
    int32_t inBytes;
    OutputSampleFormat output;
    AVSampleFormat swrIn, swrOut;  // AV_SAMPLE_FMT_NONE where libswresample lacks the pair
};

// libswresample's planar input format of a driver type and packed output format of ours; NONE
// where it has none (byte-swapped and packed 3-byte inputs, 24-bit outputs).
AVSampleFormat swresampleInput(int32_t type) {
    switch (type) {
    case ASIOSTInt32LSB:
        return AV_SAMPLE_FMT_S32P;
    case ASIOSTFloat32LSB:
        return AV_SAMPLE_FMT_FLTP;
    default:
        return AV_SAMPLE_FMT_NONE;
    }
}

AVSampleFormat swresampleOutput(OutputSampleFormat output) {
    switch (output) {
    case OutputSampleFormat::int16:
        return AV_SAMPLE_FMT_S16;
    case OutputSampleFormat::int32:
        return AV_SAMPLE_FMT_S32;
    case OutputSampleFormat::float32:
        return AV_SAMPLE_FMT_FLT;
    default:
        return AV_SAMPLE_FMT_NONE;
    }
}

// Every pair that has a fused kernel, from the table the sample-type table's converters read,
// so that a new pair is measured as soon as it has a kernel.
std::vector<Pair> fusedPairs() {
    std::vector<Pair> pairs;
    for (const sample_conversion::FusedPair &fused : sample_conversion::kFusedPairs) {
        const SampleTypeInfo *type = findSampleType(fused.type);
        AVSampleFormat in = swresampleInput(fused.type), out = swresampleOutput(fused.output);
        if (in == AV_SAMPLE_FMT_NONE || out == AV_SAMPLE_FMT_NONE)
            in = out = AV_SAMPLE_FMT_NONE;
        pairs.push_back({fused.kernel, fused.type, type != nullptr ? type->bytes : 4, fused.output, in, out});
    }
    return pairs;
}

const std::pair<int32_t, int32_t> kShapes[] = {{1, 512}, {2, 64}, {2, 512}, {8, 256}, {16, 1024}, {32, 1024}, {32, 4096}};

// Larger than the last-level cache of any machine this runs on (32 MiB here), for inputs and
// for outputs each.
constexpr size_t kPoolBytes = size_t{96} << 20;
constexpr double kBatchNanoseconds = 40000;
constexpr int kRounds = 200;

// Pools of input and output: buffer n of a shape at n times its size, wrapping round.
struct Pools {
    Pools() : input(kPoolBytes), output(kPoolBytes) {
        std::mt19937 random(7);
        // As floats: a signal in [-1.1, 1.1] (one sample in 11 over full scale), and every 61st
        // word a value of another kind: NaN, an infinity, a subnormal as in a decaying tail, a
        // huge number. As integers, which the integer kernels time independently of values, the
        // same bits.
        std::uniform_real_distribution<float> signal(-1.1f, 1.1f);
        const float specials[] = {__builtin_nanf(""), __builtin_inff(), -__builtin_inff(), 1e-40f, -3e38f, 2.0f};
        for (size_t k = 0; k + 4 <= input.size(); k += 4) {
            const size_t word = k / 4;
            const float x = word % 61 == 0 ? specials[word / 61 % 6] : signal(random);
            std::memcpy(&input[k], &x, 4);
        }
        std::memset(output.data(), 0, output.size());
    }
    std::vector<uint8_t> input, output;
};

Pools &pools() {
    static Pools p;
    return p;
}

// Where the calls of a contender read and write. For hot buffers one buffer; for cold ones the
// next of the pool at every call.
struct Buffers {
    Buffers(const Pair &pair, int32_t channelCount, int32_t frames, bool cold)
        : channelCount(channelCount), frames(frames), inBytes(size_t(channelCount) * frames * pair.inBytes),
          slotBytes(size_t(channelCount) * frames * 4), count(cold ? std::max<size_t>(1, kPoolBytes / slotBytes) : 1) {}

    // The channels of buffer n in `channels` (channelCount pointers), its output returned.
    uint8_t *buffer(size_t n, const void **channels, int32_t inBytesPerSample) const {
        const size_t slot = n % count;
        const uint8_t *in = pools().input.data() + slot * slotBytes;
        for (int32_t c = 0; c < channelCount; ++c)
            channels[c] = in + size_t(c) * frames * inBytesPerSample;
        return pools().output.data() + slot * slotBytes;
    }

    int32_t channelCount, frames;
    // Buffers are 4 bytes a sample apart, in and out, whatever the pair: no contender (the
    // Int32 kernel on a 3-byte type's buffer, a 4-byte output) reaches into the next buffer,
    // which would warm it for the next call.
    size_t inBytes, slotBytes, count;
};

// One thing to time: a call converting one buffer.
struct Contender {
    std::string name;
    std::function<void(const void *const *channels, void *out)> call;
    int64_t batch = 1;
    double best = std::numeric_limits<double>::infinity();  // ns per buffer
};

class Swresample {
public:
    Swresample(AVSampleFormat in, AVSampleFormat out, int32_t channelCount) : inputs_(channelCount) {
        av_channel_layout_default(&layout_, channelCount);
        if (swr_alloc_set_opts2(&context_, &layout_, out, 48000, &layout_, in, 48000, 0, nullptr) < 0 ||
            swr_init(context_) < 0)
            swr_free(&context_);
    }
    ~Swresample() {
        swr_free(&context_);
        av_channel_layout_uninit(&layout_);
    }
    Swresample(const Swresample &) = delete;
    Swresample &operator=(const Swresample &) = delete;
    bool ready() const { return context_ != nullptr; }
    bool convert(const void *const *channels, void *out, int32_t frames) {
        uint8_t *outputs[] = {static_cast<uint8_t *>(out)};
        for (size_t c = 0; c < inputs_.size(); ++c)
            inputs_[c] = static_cast<const uint8_t *>(channels[c]);
        return swr_convert(context_, outputs, frames, inputs_.data(), frames) == frames;
    }

private:
    std::vector<const uint8_t *> inputs_;
    AVChannelLayout layout_{};
    SwrContext *context_ = nullptr;
};

void measure(benchmark::State &state, const Pair &pair, int32_t channelCount, int32_t frames, bool cold) {
    using namespace sample_conversion;
    const Buffers buffers(pair, channelCount, frames, cold);
    std::vector<Contender> contenders;
    auto kernel = [&](const char *name, FusedFunction f) {
        contenders.push_back({name, [f, channelCount, frames](const void *const *ch, void *out) {
                                  f(ch, out, frames, channelCount);
                              }});
    };
    static const FusedFunction kProduction[kFusedKernelCount] = {
        &productionKernel<0>, &productionKernel<1>, &productionKernel<2>, &productionKernel<3>, &productionKernel<4>,
        &productionKernel<5>, &productionKernel<6>, &productionKernel<7>, &productionKernel<8>, &productionKernel<9>,
    };
    kernel("production", kProduction[pair.kernel]);
    kernel("portable", kPortable.fused[pair.kernel]);
#if defined(ASIOSOURCE_CONVERSION_X86)
    kernel("sse2", kSse2.fused[pair.kernel]);
    // On a machine with AVX2 but not AVX-512 the AVX2 variant is production: its Int32LSB into
    // 16-bit kernel in the same rounds gives that machine's "time over Int32->16".
    if (processorHasAvx2()) {
        kernel("avx2", kAvx2.fused[pair.kernel]);
        kernel("avx2_int32_to_16", kAvx2.fused[kInt32ToInt16]);
    }
    if (processorHasAvx512())
        kernel("avx512", kAvx512.fused[pair.kernel]);
#endif
    // Int32LSB into 16 bits reads 4-byte samples: at the same shape it reads the first
    // channelCount x frames words of the same input.
    kernel("int32_to_16", kProduction[kInt32ToInt16]);
    const size_t inBytes = buffers.inBytes;
    contenders.push_back({"memcpy", [inBytes](const void *const *ch, void *out) { std::memcpy(out, ch[0], inBytes); }});
    Swresample swr(pair.swrIn, pair.swrOut, channelCount);
    if (pair.swrIn != AV_SAMPLE_FMT_NONE) {
        if (!swr.ready()) {
            state.SkipWithError("libswresample refused the pair");
            return;
        }
        contenders.push_back({"swresample", [&swr, frames](const void *const *ch, void *out) {
                                  if (!swr.convert(ch, out, frames))
                                      std::abort();
                              }});
    }
    std::vector<float> unit;
    if (pair.kernel == kInt32ToInt16) {
        unit.resize(size_t(channelCount) * frames);
        contenders.push_back({"two_pass", [&unit, channelCount, frames](const void *const *ch, void *out) {
                                  convertInt32ToFloat(reinterpret_cast<const int32_t *const *>(ch), unit.data(), frames,
                                                      channelCount);
                                  convertFloatToInt16(unit.data(), static_cast<int16_t *>(out), channelCount * frames);
                              }});
    }

    using Clock = std::chrono::steady_clock;
    std::vector<const void *> channels(channelCount);
    size_t next = 0;
    auto runBatch = [&](Contender &c) {
        const Clock::time_point start = Clock::now();
        for (int64_t k = 0; k < c.batch; ++k) {
            void *out = buffers.buffer(cold ? next++ : 0, channels.data(), pair.inBytes);
            c.call(channels.data(), out);
            benchmark::DoNotOptimize(out);
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };
    // Each batch long enough that the clock's cost vanishes in it.
    for (Contender &c : contenders) {
        runBatch(c);
        const double once = std::max(1.0, runBatch(c));
        c.batch = std::max<int64_t>(1, static_cast<int64_t>(kBatchNanoseconds / once));
    }
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (size_t k = 0; k < contenders.size(); ++k) {
                Contender &c = contenders[(k + size_t(round)) % contenders.size()];
                c.best = std::min(c.best, runBatch(c) / static_cast<double>(c.batch));
            }
        }
    }
    const double samples = double(channelCount) * frames;
    for (const Contender &c : contenders)
        state.counters["ns_" + c.name] = c.best;
    const double production = contenders[0].best;
    state.counters["samples_per_ns"] = samples / production;
    state.counters["channels"] = channelCount;
    state.counters["frames"] = frames;
    state.counters["cold"] = cold ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    for (const Pair &pair : fusedPairs()) {
        const std::string name = sample_conversion::fusedKernelName(pair.kernel);
        for (const bool cold : {false, true})
            for (const auto &[channels, frames] : kShapes)
                benchmark::RegisterBenchmark(
                    (name + (cold ? "/cold" : "/hot") + "/channels:" + std::to_string(channels) +
                     "/frames:" + std::to_string(frames))
                        .c_str(),
                    [pair, channels = channels, frames = frames, cold](benchmark::State &s) {
                        measure(s, pair, channels, frames, cold);
                    })
                    ->Iterations(1)
                    ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("conversion_variant", sample_conversion::bestVariant().name);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
