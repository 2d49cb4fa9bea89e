// The concrete formats the pin offers a host that configures its stream: every standard rate
// that the driver accepts, times the channel counts 1, 2, 4, 6, 8, 16 that fit, all the inputs
// that can be captured up to 32 and, beyond 32, all of them up to 64, times each sample format
// the pin converts to. The list is
// computed entry by entry, without a copy, so hosts may walk it as often as they like.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/standard_rates.h"
#include "platform/platform.h"

#include <cstdint>

// One output format of the pin.
struct CaptureFormat {
    int channels;
    int bits;
    int rate;
    bool isFloat;
    bool operator==(const CaptureFormat &) const = default;
};

// A sample format the pin delivers, in the order the capabilities list them: 16-bit first,
// which is what hosts that only read wBitsPerSample expect.
struct SampleFormat {
    int bits;
    bool isFloat;
};
inline constexpr SampleFormat kOfferedSampleFormats[] = {{16, false}, {24, false}, {32, false}, {32, true}};
inline constexpr int kOfferedSampleFormatCount = sizeof kOfferedSampleFormats / sizeof kOfferedSampleFormats[0];

// Most channels of the default format, the one a host gets that chooses none.
inline constexpr int kMostDefaultChannels = 32;
// Most channels of a chosen format: the widest range of the driver's inputs one capture takes.
// Formats of more than kMostDefaultChannels carry no speaker positions (wave_format.h).
inline constexpr int kMostCapturedChannels = kMaxCapturedInputs;

class CaptureFormatList {
public:
    // `acceptedRates` holds standardRateBit bits; `inputs` counts the inputs that can be
    // captured (at most kMostCapturedChannels are listed). Entry 0 is `current`, whether or not the driver's facts
    // produce it; the other entries follow in the order sample format, channel count, rate,
    // each once.
    CaptureFormatList(uint32_t acceptedRates, int inputs, const CaptureFormat &current);

    int count() const;
    // The entry at `index`, 0 <= index < count().
    CaptureFormat at(int index) const;
    // Whether `format` is one of the entries.
    bool contains(const CaptureFormat &format) const;

private:
    int gridCount() const { return kOfferedSampleFormatCount * m_channelCountCount * m_rateCount; }
    CaptureFormat gridAt(int index) const;
    int gridIndexOf(const CaptureFormat &format) const;

    int m_rates[kStandardRateCount];
    int m_rateCount = 0;
    int m_channelCounts[9];
    int m_channelCountCount = 0;
    CaptureFormat m_current;
    int m_currentGridIndex;  // -1 when the current format is not in the grid
};

// The fields of a media type that select a format: an audio type with a wave format block of
// at least 16 bytes whose samples are PCM or IEEE float (by subtype, format tag or extensible
// subformat). Block alignment and byte rate are not read. False for any other type.
bool formatOfMediaType(const AM_MEDIA_TYPE &type, CaptureFormat *format);

// The capabilities record of one format: its own minimum and maximum, granularities of one.
AUDIO_STREAM_CONFIG_CAPS capabilitiesOf(const CaptureFormat &format);
