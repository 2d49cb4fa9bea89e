// The deterministic signals that the simulated driver puts on its inputs. Every sample is a
// 32-bit word computed from the channel number and the absolute frame index (frames counted
// from the driver's start, the first frame of the first buffer being frame 0), so that a test
// can predict any sample of a recording exactly.
//
// Pattern: pattern(c, n) = int32(uint32(n) * 2654435761 + uint32(c) * 1779033703), the
//   arithmetic modulo 2^32 and the result read as two's complement. The multiplier is odd, so
//   for every channel the map from n to the word is a bijection of the 32-bit range: over 2^32
//   frames each int32 value, both extremes included, occurs exactly once, and short runs
//   spread evenly over the whole range. The channel term keeps any two channels apart.
// Tone: channel c carries a sine of 110 Hz * (c + 2) (220 Hz, 330 Hz, 440 Hz, ...) at half of
//   full scale, zero phase at frame 0: tone(c, n) = round(2^30 * sin(2 pi * f_c * n / rate)).
#pragma once

#include <cstdint>

enum class SignalKind { Tone, Pattern };

constexpr uint32_t kPatternFrameMultiplier = 2654435761u;
constexpr uint32_t kPatternChannelMultiplier = 1779033703u;

constexpr int32_t patternSample(int32_t channel, uint64_t frame) {
    const uint32_t word = static_cast<uint32_t>(frame) * kPatternFrameMultiplier +
                          static_cast<uint32_t>(channel) * kPatternChannelMultiplier;
    return static_cast<int32_t>(word);
}

double toneFrequency(int32_t channel);

int32_t toneSample(int32_t channel, uint64_t frame, double sampleRate);

// Fills `count` words of channel `channel` starting at absolute frame `firstFrame`.
void generateSignal(SignalKind kind, int32_t channel, uint64_t firstFrame, int32_t count, double sampleRate,
                    int32_t *out);
