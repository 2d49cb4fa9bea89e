// What the recorder has seen of the stream so far: frames, the peak level of each channel
// (16-bit PCM) and the gaps between the sample times. A gap is a sample whose start time is
// not the previous sample's stop time; samples without times are counted apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class StreamStats {
public:
    // `channels` interleaved 16-bit channels, `blockAlign` bytes per frame.
    void reset(int32_t channels, int32_t blockAlign, bool sixteenBitPcm);

    void addSample(const uint8_t *data, int32_t bytes, bool hasTimes, int64_t start, int64_t stop);

    int64_t frames() const { return m_frames; }
    int64_t samples() const { return m_samples; }
    int64_t gaps() const { return m_gaps; }
    int64_t untimedSamples() const { return m_untimed; }
    // Peak magnitude per channel as a fraction of full scale; empty for other formats.
    const std::vector<double> &peaks() const { return m_peaks; }

private:
    int32_t m_channels = 0;
    int32_t m_blockAlign = 0;
    bool m_pcm16 = false;
    int64_t m_frames = 0;
    int64_t m_samples = 0;
    int64_t m_gaps = 0;
    int64_t m_untimed = 0;
    bool m_haveStop = false;
    int64_t m_lastStop = 0;
    std::vector<double> m_peaks;
};

// One status line: elapsed time, frames, the peak of each channel in dBFS and the gaps.
std::string formatStatusLine(double elapsedSeconds, const StreamStats &stats);
