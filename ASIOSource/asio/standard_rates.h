// The sample rates that a probe asks a driver about and that the pin can offer, lowest first.
#pragma once

#include <cstdint>

inline constexpr int32_t kStandardRates[] = {8000,  11025, 16000, 22050, 32000, 44100,
                                             48000, 88200, 96000, 176400, 192000};
inline constexpr int kStandardRateCount = sizeof kStandardRates / sizeof kStandardRates[0];

// Bit i of a rate set stands for kStandardRates[i].
inline constexpr uint32_t standardRateBit(int index) { return uint32_t{1} << index; }
