// The fake driver's script and inputs that the driver's-thread benchmarks share.
#pragma once

#include "tests/support/fake_asio_driver.h"

#include <random>
#include <vector>

// `channelCount` inputs and two outputs, buffers of `frames` at 48000 Hz, no thread of its own:
// the benchmark's thread plays the driver's.
inline void scriptBenchmarkShape(FakeAsioScript &script, int32_t channelCount, int32_t frames)
{
    script.inputChannels = channelCount;
    script.outputChannels = 2;
    script.minSize = 1;
    script.maxSize = 8192;
    script.preferredSize = frames;
    script.sampleRate = 48000.0;
    script.acceptedRates = {48000.0};
    script.driverThread = false;
}

// Both halves of every input filled with the same noise for every run.
inline void fillWithNoise(FakeAsioDriver &driver, int32_t channelCount, int32_t frames)
{
    std::mt19937 random(11);
    std::vector<int32_t> noise(static_cast<size_t>(frames));
    for (int32_t half = 0; half < 2; ++half) {
        for (int32_t c = 0; c < channelCount; ++c) {
            for (int32_t &s : noise)
                s = static_cast<int32_t>(random());
            driver.fillInput(c, half, noise);
        }
    }
}
