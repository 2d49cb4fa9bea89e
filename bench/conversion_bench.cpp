// Speed of the conversion from planar 32-bit driver buffers to interleaved 16-bit PCM, per
// buffer shape (channels x frames): the two-pass definition, the production path (and each
// of its variants), FFmpeg's libswresample doing the same format change, and a memcpy of the
// input bytes as the ceiling. bench/run.sh turns the results into ratios.
#include "ASIOSource/asio/sample_conversion.h"
#include "ASIOSource/asio/sample_conversion_variants.h"
#include "bench_shapes.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// One buffer switch's worth of input: every channel's half in one block, as drivers lay them
// out, filled with full-scale noise.
struct PlanarInput {
    PlanarInput(int32_t channelCount, int32_t frames)
        : channelCount(channelCount), frames(frames), samples(static_cast<size_t>(channelCount) * frames) {
        std::mt19937 random(7);
        for (int32_t &s : samples)
            s = static_cast<int32_t>(random());
        for (int32_t c = 0; c < channelCount; ++c)
            channels.push_back(samples.data() + static_cast<size_t>(c) * frames);
    }
    size_t sampleCount() const { return samples.size(); }

    int32_t channelCount;
    int32_t frames;
    std::vector<int32_t> samples;
    std::vector<const int32_t *> channels;
};

void reportThroughput(benchmark::State &state, const PlanarInput &input) {
    // Counted as a rate and scaled so that the figure reads as samples per nanosecond.
    state.counters["samples_per_ns"] = benchmark::Counter(
        static_cast<double>(input.sampleCount()) * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate);
    state.counters["channels"] = input.channelCount;
    state.counters["frames"] = input.frames;
}

void BM_Memcpy(benchmark::State &state) {
    const PlanarInput input(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    std::vector<int32_t> copy(input.sampleCount());
    for (auto _ : state) {
        std::memcpy(copy.data(), input.samples.data(), input.sampleCount() * sizeof(int32_t));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    reportThroughput(state, input);
}

void BM_TwoPassReference(benchmark::State &state) {
    const PlanarInput input(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    std::vector<float> unit(input.sampleCount());
    std::vector<int16_t> pcm(input.sampleCount());
    for (auto _ : state) {
        convertInt32ToFloat(input.channels.data(), unit.data(), input.frames, input.channelCount);
        convertFloatToInt16(unit.data(), pcm.data(), static_cast<int32_t>(input.sampleCount()));
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    reportThroughput(state, input);
}

void runInterleave(benchmark::State &state, sample_conversion::InterleaveFunction convert) {
    const PlanarInput input(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    std::vector<int16_t> pcm(input.sampleCount());
    for (auto _ : state) {
        convert(input.channels.data(), pcm.data(), input.frames, input.channelCount);
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    reportThroughput(state, input);
}

void BM_Production(benchmark::State &state) { runInterleave(state, &convertInt32ToInt16Interleaved); }
void BM_ProductionSwapped(benchmark::State &state) { runInterleave(state, &convertInt32SwappedToInt16Interleaved); }
void BM_Portable(benchmark::State &state) { runInterleave(state, sample_conversion::kPortable.native); }
#if defined(ASIOSOURCE_CONVERSION_X86)
void BM_Sse2(benchmark::State &state) { runInterleave(state, sample_conversion::kSse2.native); }
void BM_Avx2(benchmark::State &state) {
    if (!sample_conversion::processorHasAvx2()) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    runInterleave(state, sample_conversion::kAvx2.native);
}
#endif

// libswresample converting planar s32 to packed s16 at the same rate: its rounding differs
// from ours, so it is a peer for speed only.
void BM_Swresample(benchmark::State &state) {
    const PlanarInput input(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    AVChannelLayout layout;
    av_channel_layout_default(&layout, input.channelCount);
    SwrContext *swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, 48000, &layout, AV_SAMPLE_FMT_S32P, 48000, 0,
                            nullptr) < 0 ||
        swr_init(swr) < 0) {
        swr_free(&swr);
        state.SkipWithError("libswresample refused the format");
        return;
    }
    std::vector<int16_t> pcm(input.sampleCount());
    std::vector<const uint8_t *> in;
    for (const int32_t *channel : input.channels)
        in.push_back(reinterpret_cast<const uint8_t *>(channel));
    uint8_t *out[] = {reinterpret_cast<uint8_t *>(pcm.data())};
    for (auto _ : state) {
        const int converted = swr_convert(swr, out, input.frames, in.data(), input.frames);
        if (converted != input.frames) {
            state.SkipWithError("libswresample converted a different number of frames");
            break;
        }
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    swr_free(&swr);
    av_channel_layout_uninit(&layout);
    reportThroughput(state, input);
}

} // namespace

BENCHMARK(BM_Memcpy)->Apply(addBufferShapes);
BENCHMARK(BM_TwoPassReference)->Apply(addBufferShapes);
BENCHMARK(BM_Production)->Apply(addBufferShapes);
BENCHMARK(BM_ProductionSwapped)->Apply(addBufferShapes);
BENCHMARK(BM_Portable)->Apply(addBufferShapes);
#if defined(ASIOSOURCE_CONVERSION_X86)
BENCHMARK(BM_Sse2)->Apply(addBufferShapes);
BENCHMARK(BM_Avx2)->Apply(addBufferShapes);
#endif
BENCHMARK(BM_Swresample)->Apply(addBufferShapes);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("conversion_variant", sample_conversion::bestVariant().name);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
