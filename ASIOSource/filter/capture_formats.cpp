/*
 * Lays out the formats a pin can offer as a grid of sample format, channel count and rate, and
 * converts between such a format and DirectShow's media type and capability records. The
 * constructor fills the rate and channel axes and finds where the current format falls in the
 * grid. The list methods then compute their answers from those axes, which do not change
 * afterwards. The current format is entry 0 and its twin in the grid, if there is one, is skipped.
 */
#include "ASIOSource/filter/capture_formats.h"

#include <cstring>

namespace {

constexpr int kListedChannelCounts[] = {1, 2, 4, 6, 8, 16};

// The wave format block up to and including wBitsPerSample.
constexpr ULONG kSelectingFormatBytes = 16;

}  // namespace

CaptureFormatList::CaptureFormatList(uint32_t acceptedRates, int inputs, const CaptureFormat &current)
    : m_current(current)
{
    for (int i = 0; i < kStandardRateCount; ++i) {
        if (acceptedRates & standardRateBit(i))
            m_rates[m_rateCount++] = kStandardRates[i];
    }
    const int all = inputs < kMostCapturedChannels ? inputs : kMostCapturedChannels;
    const int allOfDefault = all < kMostDefaultChannels ? all : kMostDefaultChannels;
    for (int count : kListedChannelCounts) {
        // Strictly less, because the count equal to allOfDefault is appended after the loop. 8
        // inputs give 1, 2, 4, 6, 8; 40 inputs give 1, 2, 4, 6, 8, 16, 32, 40.
        if (count < allOfDefault)
            m_channelCounts[m_channelCountCount++] = count;
    }
    // Without inputs no count is added, the grid is empty and the current format is the sole
    // entry.
    if (allOfDefault > 0)
        m_channelCounts[m_channelCountCount++] = allOfDefault;
    if (all > allOfDefault)
        m_channelCounts[m_channelCountCount++] = all;
    // Has to come last: the search walks the axes filled above.
    m_currentGridIndex = gridIndexOf(current);
}

int CaptureFormatList::count() const { return 1 + gridCount() - (m_currentGridIndex >= 0 ? 1 : 0); }

CaptureFormat CaptureFormatList::at(int index) const
{
    if (index == 0)
        return m_current;
    int grid = index - 1;
    // Steps over the current format's twin. With the twin at grid index 5, entry 5 maps to grid
    // index 4 and entry 6 to grid index 6.
    if (m_currentGridIndex >= 0 && grid >= m_currentGridIndex)
        ++grid;
    return gridAt(grid);
}

bool CaptureFormatList::contains(const CaptureFormat &format) const
{
    return format == m_current || gridIndexOf(format) >= 0;
}

CaptureFormat CaptureFormatList::gridAt(int index) const
{
    // Rate varies fastest, then channel count, then sample format. With 3 channel counts and 2
    // rates this is 6, so index 9 means sample format 1, channel count 1, rate 1. An empty grid
    // would divide by zero here, so callers pass only indexes below gridCount().
    const int perSampleFormat = m_channelCountCount * m_rateCount;
    const SampleFormat &sample = kOfferedSampleFormats[index / perSampleFormat];
    const int withinSampleFormat = index % perSampleFormat;
    return CaptureFormat{m_channelCounts[withinSampleFormat / m_rateCount], sample.bits,
                         m_rates[withinSampleFormat % m_rateCount], sample.isFloat};
}

int CaptureFormatList::gridIndexOf(const CaptureFormat &format) const
{
    for (int index = 0; index < gridCount(); ++index) {
        if (gridAt(index) == format)
            return index;
    }
    return -1;
}

bool formatOfMediaType(const AM_MEDIA_TYPE &type, CaptureFormat *format)
{
    if (!IsEqualGUID(type.majortype, MEDIATYPE_Audio) || !IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) ||
        type.pbFormat == nullptr || type.cbFormat < kSelectingFormatBytes)
        return false;
    // Copied out: the block carries no alignment promise, and may be shorter than a record.
    WAVEFORMATEXTENSIBLE wave;
    std::memset(&wave, 0, sizeof wave);
    std::memcpy(&wave, type.pbFormat, type.cbFormat < sizeof wave ? type.cbFormat : sizeof wave);

    // SubFormat counts only when the block holds the whole record; in a shorter one it would be
    // partly or wholly the zeros set above.
    const bool extensible = wave.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && type.cbFormat >= sizeof wave;
    const bool floatTagged = wave.Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                             (extensible && IsEqualGUID(wave.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
    const bool pcmTagged = wave.Format.wFormatTag == WAVE_FORMAT_PCM ||
                           (extensible && IsEqualGUID(wave.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
    bool isFloat;
    // The subtype decides and the tag can only veto: a float subtype with a PCM tag is refused,
    // while a tag that names neither kind passes. On refusal *format is left untouched.
    if (IsEqualGUID(type.subtype, MEDIASUBTYPE_IEEE_FLOAT) && !pcmTagged)
        isFloat = true;
    else if (IsEqualGUID(type.subtype, MEDIASUBTYPE_PCM) && !floatTagged)
        isFloat = false;
    else
        return false;
    *format = CaptureFormat{wave.Format.nChannels, wave.Format.wBitsPerSample, static_cast<int>(wave.Format.nSamplesPerSec),
                            isFloat};
    return true;
}

AUDIO_STREAM_CONFIG_CAPS capabilitiesOf(const CaptureFormat &format)
{
    AUDIO_STREAM_CONFIG_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.guid = MEDIATYPE_Audio;
    caps.MinimumChannels = caps.MaximumChannels = static_cast<ULONG>(format.channels);
    caps.ChannelsGranularity = 1;
    caps.MinimumBitsPerSample = caps.MaximumBitsPerSample = static_cast<ULONG>(format.bits);
    caps.BitsPerSampleGranularity = 1;
    caps.MinimumSampleFrequency = caps.MaximumSampleFrequency = static_cast<ULONG>(format.rate);
    caps.SampleFrequencyGranularity = 1;
    return caps;
}
