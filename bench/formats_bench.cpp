// Speed of every fused kernel (pair of little-endian driver type and output format), per
// buffer shape: its production path and each vector variant, the scalar reference written from
// the conversion rules (referenceConvertSamples, channel by channel into the interleaved
// output), and a memcpy of the input bytes. bench/run.sh compares each with the reference and
// with today's Int32 into 16-bit kernel at the same shape.
#include "ASIOSource/asio/sample_conversion.h"
#include "ASIOSource/asio/sample_conversion_variants.h"
#include "bench_shapes.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// One conversion to measure. `kernel` picks the entry in a table of fused functions, while `type`,
// `inBytes` and `output` set the sample sizes, the kind of input and the scalar reference. Both
// halves must describe the same conversion: a kernel that reads or writes wider samples than
// stated here would run past the buffers.
struct Pair {
    int kernel;
    int32_t type;  // ASIOSampleType
    int32_t inBytes;
    OutputSampleFormat output;
};

const Pair kPairs[] = {
    {sample_conversion::kInt32ToInt16, 18, 4, OutputSampleFormat::int16},
    {sample_conversion::kFloat32ToInt16, 19, 4, OutputSampleFormat::int16},
    {sample_conversion::kInt24ToInt16, 17, 3, OutputSampleFormat::int16},
    {sample_conversion::kInt32ToInt24, 18, 4, OutputSampleFormat::int24},
    {sample_conversion::kInt32ToInt32, 18, 4, OutputSampleFormat::int32},
    {sample_conversion::kInt32ToFloat32, 18, 4, OutputSampleFormat::float32},
    {sample_conversion::kFloat32ToInt24, 19, 4, OutputSampleFormat::int24},
    {sample_conversion::kFloat32ToInt32, 19, 4, OutputSampleFormat::int32},
    {sample_conversion::kFloat32ToFloat32, 19, 4, OutputSampleFormat::float32},
};

// One buffer switch's worth of input, every channel's half in one block: full-scale noise for
// the integer types, values in [-1.1, 1.1] for float.
struct Buffer {
    Buffer(const Pair &pair, int32_t channelCount, int32_t frames)
        : channelCount(channelCount), frames(frames),
          input(static_cast<size_t>(channelCount) * frames * pair.inBytes),
          output(static_cast<size_t>(channelCount) * frames * outputSampleBytes(pair.output)) {
        // The fixed seed gives every variant of a pair the same input at a given shape, so
        // differences in speed do not come from the data.
        std::mt19937 random(7);
        if (pair.type == 19) {
            // About one value in eleven falls outside [-1, 1] (0.2 of a range of 2.2), so the
            // timed data includes out-of-range samples.
            std::uniform_real_distribution<float> unit(-1.1f, 1.1f);
            for (size_t k = 0; k + 4 <= input.size(); k += 4) {
                const float x = unit(random);
                std::memcpy(&input[k], &x, 4);
            }
        } else {
            for (uint8_t &b : input)
                b = static_cast<uint8_t>(random());
        }
        // With 2 channels of 64 frames at 3 bytes, input holds 384 bytes and channel 1 starts at
        // byte 192. The pointers refer into `input`, so it must not be resized afterwards, and a
        // copied Buffer would still point into the original.
        for (int32_t c = 0; c < channelCount; ++c)
            channels.push_back(input.data() + static_cast<size_t>(c) * frames * pair.inBytes);
    }
    int32_t channelCount, frames;
    std::vector<uint8_t> input, output;
    std::vector<const void *> channels;
};

void report(benchmark::State &state, const Buffer &buffer) {
    // Call this after the timing loop, when the iteration count is final. The library divides the
    // value by the elapsed seconds: 8 channels of 256 frames are 2048 samples, a million
    // iterations give 2.048, and over half a second that reads as 4.096 samples per nanosecond.
    state.counters["samples_per_ns"] = benchmark::Counter(
        static_cast<double>(buffer.channelCount) * buffer.frames * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate);
    state.counters["channels"] = buffer.channelCount;
    state.counters["frames"] = buffer.frames;
}

void runKernel(benchmark::State &state, const Pair &pair, const sample_conversion::FusedFunction *kernels) {
    // Built before the loop so that allocation and noise generation stay out of the timing. The
    // shape's first argument is the channel count, the second the frame count.
    Buffer buffer(pair, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        kernels[pair.kernel](buffer.channels.data(), buffer.output.data(), buffer.frames, buffer.channelCount);
        benchmark::DoNotOptimize(buffer.output.data());
        benchmark::ClobberMemory();
    }
    report(state, buffer);
}

void runReference(benchmark::State &state, const Pair &pair) {
    Buffer buffer(pair, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const int32_t outBytes = outputSampleBytes(pair.output);
    for (auto _ : state) {
        // Frames form the outer loop, so output is written front to back while input hops between
        // channels. With 8 channels and 4-byte output, frame 3 of channel 2 lands at byte (3 * 8 +
        // 2) * 4 = 104.
        for (int32_t i = 0; i < buffer.frames; ++i)
            for (int32_t c = 0; c < buffer.channelCount; ++c)
                referenceConvertSample(pair.type, static_cast<const uint8_t *>(buffer.channels[c]) + i * pair.inBytes,
                                       pair.output,
                                       buffer.output.data() + (static_cast<size_t>(i) * buffer.channelCount + c) * outBytes);
        benchmark::DoNotOptimize(buffer.output.data());
        benchmark::ClobberMemory();
    }
    report(state, buffer);
}

void runMemcpy(benchmark::State &state, const Pair &pair) {
    Buffer buffer(pair, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    // Sized by the input, not the output. The result still counts samples, so a 3-byte type moves
    // fewer bytes per reported sample than a 4-byte one.
    std::vector<uint8_t> copy(buffer.input.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), buffer.input.data(), buffer.input.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    report(state, buffer);
}

// Entry k must be productionKernel<k>, because runKernel indexes this table with `pair.kernel`.
// Raising kFusedKernelCount without adding an entry would leave a null pointer at the end.
const sample_conversion::FusedFunction kProduction[sample_conversion::kFusedKernelCount] = {
    &sample_conversion::productionKernel<0>, &sample_conversion::productionKernel<1>,
    &sample_conversion::productionKernel<2>, &sample_conversion::productionKernel<3>,
    &sample_conversion::productionKernel<4>, &sample_conversion::productionKernel<5>,
    &sample_conversion::productionKernel<6>, &sample_conversion::productionKernel<7>,
    &sample_conversion::productionKernel<8>, &sample_conversion::productionKernel<9>,
};

} // namespace

int main(int argc, char **argv) {
    for (const Pair &pair : kPairs) {
        const std::string name = sample_conversion::fusedKernelName(pair.kernel);
        // Registration only stores the lambda; it runs later, inside RunSpecifiedBenchmarks. Each
        // lambda therefore captures its own copy of the pair instead of referring to the loop
        // variable.
        benchmark::RegisterBenchmark(("Production_" + name).c_str(),
                                     [pair](benchmark::State &s) { runKernel(s, pair, kProduction); })
            ->Apply(addBufferShapes);
        benchmark::RegisterBenchmark(("Reference_" + name).c_str(), [pair](benchmark::State &s) { runReference(s, pair); })
            ->Apply(addBufferShapes);
        benchmark::RegisterBenchmark(("MemcpyInput_" + name).c_str(), [pair](benchmark::State &s) { runMemcpy(s, pair); })
            ->Apply(addBufferShapes);
#if defined(ASIOSOURCE_CONVERSION_X86)
        benchmark::RegisterBenchmark(("Sse2_" + name).c_str(),
                                     [pair](benchmark::State &s) { runKernel(s, pair, sample_conversion::kSse2.fused); })
            ->Apply(addBufferShapes);
        // Checked at registration, so on a processor without AVX2 these benchmarks are absent from
        // the results rather than reported as errors.
        if (sample_conversion::processorHasAvx2())
            benchmark::RegisterBenchmark(("Avx2_" + name).c_str(),
                                         [pair](benchmark::State &s) { runKernel(s, pair, sample_conversion::kAvx2.fused); })
                ->Apply(addBufferShapes);
#endif
    }
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("conversion_variant", sample_conversion::bestVariant().name);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
