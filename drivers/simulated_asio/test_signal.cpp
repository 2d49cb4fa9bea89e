#include "drivers/simulated_asio/test_signal.h"

#include <cmath>

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kToneAmplitude = 1073741824.0;  // 2^30: half of full scale
}  // namespace

double toneFrequency(int32_t channel) { return 110.0 * (channel + 2); }

int32_t toneSample(int32_t channel, uint64_t frame, double sampleRate) {
    // The phase is reduced to one period before scaling so that it keeps its precision
    // however far the frame index has run.
    const double cycles = std::fmod(toneFrequency(channel) * static_cast<double>(frame), sampleRate) / sampleRate;
    return static_cast<int32_t>(std::lround(kToneAmplitude * std::sin(kTwoPi * cycles)));
}

void generateSignal(SignalKind kind, int32_t channel, uint64_t firstFrame, int32_t count, double sampleRate,
                    int32_t *out) {
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t frame = firstFrame + static_cast<uint64_t>(i);
        out[i] = kind == SignalKind::Pattern ? patternSample(channel, frame) : toneSample(channel, frame, sampleRate);
    }
}
