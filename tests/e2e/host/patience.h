// How long the checks wait for audio: until what they need has arrived, never a fixed time,
// so that a slow or busy machine only makes them take longer. The limit is there so that a
// capture that has stopped fails the check instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

inline constexpr std::chrono::seconds kAudioPatience(60);

// Polls `arrived` until it holds (true) or `limit` has passed (false).
template <typename Arrived>
bool waitUntil(Arrived arrived, std::chrono::steady_clock::duration limit = kAudioPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!arrived()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
