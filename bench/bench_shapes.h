// The buffer shapes every benchmark measures: channels x frames per buffer switch.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// The shapes alone, for a benchmark that takes its fastest figures itself.
inline void addBufferShapeArgs(benchmark::internal::Benchmark *b) {
    b->ArgNames({"channels", "frames"});
    for (const auto &[channels, frames] : {std::pair{2, 64}, {2, 512}, {8, 256}, {16, 1024}, {32, 1024}, {32, 4096}})
        b->Args({channels, frames});
}

// Other work on the machine only ever slows a run down, so the fastest of several
// repetitions is the time that bench/run.sh reports; counts it takes at their largest.
inline void addBufferShapes(benchmark::internal::Benchmark *b) {
    b->Repetitions(7);
    b->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
    addBufferShapeArgs(b);
}
