// What the recorder has seen of the stream so far: frames, the peak and RMS level of each
// channel (in every format the filter delivers: 16-, 24- and 32-bit PCM and 32-bit float, by
// the filter's own level computation) and the gaps between the sample times. A gap is a sample whose start time is
// not the previous sample's stop time; samples without times are counted apart.
#pragma once

#include "ASIOSource/filter/level_meter.h"

#include <cstdint>
#include <string>
#include <vector>

class StreamStats {
public:
    // `channels` interleaved channels of `bits` bits (IEEE float when `isFloat`, integer PCM
    // otherwise), `blockAlign` bytes per frame. Levels are kept for the layouts LevelMeter
    // knows and not for others.
    void reset(int32_t channels, int32_t blockAlign, int32_t bits, bool isFloat);

    void addSample(const uint8_t *data, int32_t bytes, bool hasTimes, int64_t start, int64_t stop);

    int64_t frames() const { return m_frames; }
    int64_t samples() const { return m_samples; }
    int64_t gaps() const { return m_gaps; }
    int64_t untimedSamples() const { return m_untimed; }
    // Peak magnitude and RMS level per channel as fractions of full scale; empty for a
    // format of no known sample type.
    std::vector<double> peaks() const;
    std::vector<double> rmsLevels() const;

private:
    int32_t m_channels = 0;
    int32_t m_blockAlign = 0;
    PcmLayout m_layout;
    bool m_levelled = false;
    int64_t m_frames = 0;
    int64_t m_samples = 0;
    int64_t m_gaps = 0;
    int64_t m_untimed = 0;
    bool m_haveStop = false;
    int64_t m_lastStop = 0;
    BlockLevels m_levels;
};

// One status line: elapsed time, frames, the peak and the RMS of each channel in dBFS and the
// gaps.
std::string formatStatusLine(double elapsedSeconds, const StreamStats &stats);
