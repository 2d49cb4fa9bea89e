/*
 * Keeps the running figures of a recording and words them as the live status line. reset() comes
 * first: it sets the block size that turns bytes into frames and decides whether levels can be
 * measured. Without a usable block size, addSample() still counts samples and gaps, but no frames.
 */
#include "tools/asio_record/stream_stats.h"

#include <cmath>
#include <cstdio>

void StreamStats::reset(int32_t channels, int32_t blockAlign, int32_t bits, bool isFloat) {
    *this = StreamStats();
    m_channels = channels > 0 ? channels : 0;
    m_blockAlign = blockAlign > 0 ? blockAlign : 0;
    m_layout = PcmLayout{m_channels, bits, isFloat};
    const bool known = isFloat ? bits == 32 : bits == 16 || bits == 24 || bits == 32;
    // Levels need tightly packed samples: 24-bit stereo must have blocks of 24 / 8 * 2 = 6 bytes.
    // With 0 channels peaks() and rmsLevels() are empty, shown as "n/a".
    m_levelled = known && m_channels > 0 && m_channels <= BlockLevels::kMaxChannels &&
                 m_blockAlign == bits / 8 * m_channels;
    m_levels.channels = m_levelled ? m_channels : 0;
}

std::vector<double> StreamStats::peaks() const {
    return std::vector<double>(m_levels.peak, m_levels.peak + m_levels.channels);
}

std::vector<double> StreamStats::rmsLevels() const {
    std::vector<double> levels;
    for (int c = 0; c < m_levels.channels; ++c)
        levels.push_back(
            m_levels.frames > 0 ? std::sqrt(m_levels.sumOfSquares[c] / static_cast<double>(m_levels.frames)) : 0.0);
    return levels;
}

void StreamStats::addSample(const uint8_t *data, int32_t bytes, bool hasTimes, int64_t start, int64_t stop) {
    ++m_samples;
    if (hasTimes) {
        // An overlap counts as well as a hole. Untimed samples leave the last stop as it was.
        if (m_haveStop && start != m_lastStop) ++m_gaps;
        m_haveStop = true;
        m_lastStop = stop;
    } else {
        ++m_untimed;
    }
    if (m_blockAlign == 0 || bytes <= 0) return;
    // An incomplete block at the end is dropped: 1026 bytes in blocks of 4 are 256 frames.
    const int32_t frames = bytes / m_blockAlign;
    m_frames += frames;
    if (m_levelled)
        addBlockLevels(data, static_cast<size_t>(frames) * static_cast<size_t>(m_blockAlign), m_layout, &m_levels);
}

std::string formatStatusLine(double elapsedSeconds, const StreamStats &stats) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%6.1f s  %10lld frames  peak", elapsedSeconds,
                  static_cast<long long>(stats.frames()));
    std::string line = buffer;
    const std::vector<double> peaks = stats.peaks();
    if (peaks.empty()) line += " n/a";
    const auto decibels = [&](const std::vector<double> &levels) {
        for (double level : levels) {
            // Zero has no logarithm, hence "-inf"; a level of 0.5 gives -6.0.
            if (level > 0.0) {
                std::snprintf(buffer, sizeof buffer, " %6.1f", 20.0 * std::log10(level));
            } else {
                std::snprintf(buffer, sizeof buffer, "   -inf");
            }
            line += buffer;
        }
    };
    decibels(peaks);
    if (!peaks.empty()) {
        line += " dBFS  RMS";
        decibels(stats.rmsLevels());
    }
    std::snprintf(buffer, sizeof buffer, " dBFS  gaps %lld", static_cast<long long>(stats.gaps()));
    line += buffer;
    return line;
}
