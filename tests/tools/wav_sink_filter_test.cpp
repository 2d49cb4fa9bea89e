// The recorder's sink accepts audio with a wave format block and nothing else.
#include "tools/asio_record/wav_sink_filter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(WavSinkFilter, TheInputPinAcceptsAudioWithAWaveFormatBlockOnly) {
    CWavSinkFilter *sink = CWavSinkFilter::create();
    ASSERT_NE(nullptr, sink);
    IPin *pin = sink->inputPin();

    WAVEFORMATEX wave = {};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = 2;
    wave.nSamplesPerSec = 44100;
    wave.nBlockAlign = 4;
    wave.nAvgBytesPerSec = 176400;
    wave.wBitsPerSample = 16;
    // A copy that differs in the block alignment alone, so its refusal can have no other cause.
    WAVEFORMATEX noBlocks = wave;
    noBlocks.nBlockAlign = 0;

    // The refused rows each depart from the accepted PCM row in one respect. A 16-byte block is
    // complete up to wBitsPerSample and lacks only cbSize; one of 12 bytes ends before
    // nBlockAlign. FORMAT_WaveFormatEx serves as a major type simply because it is a GUID other
    // than audio.
    const struct {
        const char *name;
        GUID major;
        GUID formatType;
        WAVEFORMATEX *format;
        ULONG formatBytes;
        HRESULT expected;
    } cases[] = {
        {"PCM audio", MEDIATYPE_Audio, FORMAT_WaveFormatEx, &wave, sizeof wave, S_OK},
        {"16-byte wave block", MEDIATYPE_Audio, FORMAT_WaveFormatEx, &wave, 16, S_OK},
        {"other major type", FORMAT_WaveFormatEx, FORMAT_WaveFormatEx, &wave, sizeof wave, S_FALSE},
        {"no format block", MEDIATYPE_Audio, FORMAT_WaveFormatEx, nullptr, 0, S_FALSE},
        {"short format block", MEDIATYPE_Audio, FORMAT_WaveFormatEx, &wave, 12, S_FALSE},
        {"other format type", MEDIATYPE_Audio, GUID_NULL, &wave, sizeof wave, S_FALSE},
        {"zero block alignment", MEDIATYPE_Audio, FORMAT_WaveFormatEx, &noBlocks, sizeof noBlocks, S_FALSE},
    };
    for (const auto &c : cases) {
        AM_MEDIA_TYPE type = {};
        type.majortype = c.major;
        type.subtype = MEDIASUBTYPE_PCM;
        type.formattype = c.formatType;
        type.cbFormat = c.formatBytes;
        // This points at a local structure, so the type must not be passed to FreeMediaType.
        type.pbFormat = reinterpret_cast<BYTE *>(c.format);
        // The exact code is compared because S_FALSE, the refusal, is itself a success code:
        // SUCCEEDED would hold for every row.
        EXPECT_EQ(c.expected, pin->QueryAccept(&type)) << c.name;
    }
    uint32_t bytes = 0;
    // QueryAccept only asks, so the accepted types above must not have left a format behind.
    EXPECT_EQ(nullptr, sink->format(&bytes));  // nothing connected
    sink->NonDelegatingRelease();
}

}  // namespace
