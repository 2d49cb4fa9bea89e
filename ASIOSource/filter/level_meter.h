// Levels of interleaved PCM for people to see: the peak and the RMS of each channel, with a
// peak hold that falls back after a while.
//
// Threads: LevelMeter::measure runs on the pin's delivery thread with a delivered sample in
// hand; LevelMeter::read runs on the property page's window thread. They share the running
// sums under a small mutex that nothing else takes. The driver's buffer-switch thread never
// reaches this file: it neither measures nor waits for the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// How the samples of a block are laid out.
struct PcmLayout {
    int channels = 0;
    int bits = 0;          // container bits per sample: 16, 24 or 32
    bool isFloat = false;  // 32-bit IEEE float in [-1, 1]
};

// What a block held, per channel, as fractions of full scale.
struct BlockLevels {
    static constexpr int kMaxChannels = 64;
    int channels = 0;
    int64_t frames = 0;
    double peak[kMaxChannels] = {};
    double sumOfSquares[kMaxChannels] = {};
};

// Adds one block of whole frames to `levels` (whose channel count must match the layout's).
// A layout of no known sample type, or a partial frame at the end, adds nothing for it.
void addBlockLevels(const uint8_t *bytes, size_t byteCount, const PcmLayout &layout, BlockLevels *levels);

// One channel as a meter shows it, as fractions of full scale.
struct MeterReading {
    double peak = 0;  // the falling peak: a new peak at once, then falls by kMeterFallDbPerSecond
    double rms = 0;   // of the frames since the last reading
    double hold = 0;  // the highest peak, kept for kPeakHoldMs, then it falls as the peak does
    int holdAgeMs = 0;
};

inline constexpr int kPeakHoldMs = 1500;
inline constexpr double kMeterFallDbPerSecond = 20.0;

// The next reading of a channel from the previous one, `elapsedMs` later, and the peak and RMS
// of the frames between them.
MeterReading advanceMeter(const MeterReading &previous, double blockPeak, double blockRms, int elapsedMs);

// A fraction of full scale in dBFS, and the floor of the scale the page draws.
inline constexpr double kMeterFloorDb = -60.0;
double levelDecibels(double fraction);

// The delivery side's sums since the last read, for the page's meters.
class LevelMeter {
public:
    // The delivery thread: one delivered block. A new layout starts the sums again.
    void measure(const uint8_t *bytes, size_t byteCount, const PcmLayout &layout);
    // The page: the channels' readings advanced by `elapsedMs` since its previous call; at most
    // `capacity` channels are written into `readings`, which holds the page's previous
    // readings. Returns the number of channels measured (0 before the first block).
    int read(MeterReading *readings, int capacity, int elapsedMs);
    // Forgets the sums, so that a new run starts from silence.
    void clear();

private:
    std::mutex m_lock;
    PcmLayout m_layout;
    BlockLevels m_sums;
};
