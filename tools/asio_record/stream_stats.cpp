/*
 * Accumulates counts, time gaps and channel peaks from the samples it is handed, and formats them
 * as one line of text. reset() must come first: until it has set a frame size, samples are counted
 * but frames and peaks are not.
 */
#include "tools/asio_record/stream_stats.h"

#include <cmath>
#include <cstdio>
#include <cstring>

void StreamStats::reset(int32_t channels, int32_t blockAlign, bool sixteenBitPcm) {
    *this = StreamStats();
    m_channels = channels > 0 ? channels : 0;
    m_blockAlign = blockAlign > 0 ? blockAlign : 0;
    // Peaks need tightly packed 16-bit frames, such as 4 bytes for stereo. Otherwise the list
    // stays empty and the status line shows n/a.
    m_pcm16 = sixteenBitPcm && m_channels > 0 && m_blockAlign == 2 * m_channels;
    if (m_pcm16) m_peaks.assign(static_cast<size_t>(m_channels), 0.0);
}

void StreamStats::addSample(const uint8_t *data, int32_t bytes, bool hasTimes, int64_t start, int64_t stop) {
    ++m_samples;
    if (hasTimes) {
        // An untimed sample leaves the last stop time alone, so the next timed one is compared
        // across it. Any difference counts as one gap, whatever its length or direction.
        if (m_haveStop && start != m_lastStop) ++m_gaps;
        m_haveStop = true;
        m_lastStop = stop;
    } else {
        ++m_untimed;
    }
    if (m_blockAlign == 0 || bytes <= 0) return;
    const int32_t frames = bytes / m_blockAlign;
    m_frames += frames;
    if (!m_pcm16) return;
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t c = 0; c < m_channels; ++c) {
            int16_t v;
            std::memcpy(&v, data + (static_cast<size_t>(f) * m_channels + c) * 2, 2);
            // Widened before fabs, so -32768 gives exactly 1.0.
            const double level = std::fabs(static_cast<double>(v)) / 32768.0;
            if (level > m_peaks[c]) m_peaks[c] = level;
        }
    }
}

std::string formatStatusLine(double elapsedSeconds, const StreamStats &stats) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%6.1f s  %10lld frames  peak", elapsedSeconds,
                  static_cast<long long>(stats.frames()));
    std::string line = buffer;
    if (stats.peaks().empty()) line += " n/a";
    for (double peak : stats.peaks()) {
        // Silence is handled apart because log10(0) is minus infinity. A peak of 0.5 prints as
        // -6.0.
        if (peak > 0.0) {
            std::snprintf(buffer, sizeof buffer, " %6.1f", 20.0 * std::log10(peak));
        } else {
            std::snprintf(buffer, sizeof buffer, "   -inf");
        }
        line += buffer;
    }
    std::snprintf(buffer, sizeof buffer, " dBFS  gaps %lld", static_cast<long long>(stats.gaps()));
    line += buffer;
    return line;
}
