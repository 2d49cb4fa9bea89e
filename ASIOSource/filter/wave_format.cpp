/*
 * Builds the wave format record for a channel count, sample size and rate, and wraps such a record
 * in an audio media type. One structure holds both shapes of record: a zero SubFormat marks plain
 * PCM, and the functions that read a record rely on that mark to choose the block size and the
 * subtype. The way back, from a subtype and bit count to an output sample format, is a separate
 * check.
 */
#include "ASIOSource/filter/wave_format.h"

#include <cstring>

namespace {

// Speakers front left, front right, front centre, low frequency, back left, back right.
constexpr DWORD kSixSpeakerMask = 0x3F;
// Most channels whose records carry that mask.
constexpr int kMostMaskedChannels = 32;

bool isZeroGuid(const GUID &guid) { return IsEqualGUID(guid, GUID_NULL) != 0; }

}  // namespace

WAVEFORMATEXTENSIBLE makeWaveFormat(int channels, int bitsPerSample, int sampleRate, bool isFloat)
{
    // Unsigned, so that counts too large for the 16-bit field wrap instead of overflowing.
    const WORD blockAlign =
        static_cast<WORD>(static_cast<unsigned>(channels) * static_cast<unsigned>(bitsPerSample / 8));
    // Two channels of 16 bits at 48000 Hz give a block of 4 bytes and 192000 bytes per second.
    const DWORD bytesPerSecond = static_cast<DWORD>(sampleRate) * blockAlign;

    WAVEFORMATEXTENSIBLE format;
    // The plain PCM branch sets only the tag and relies on this for a zero cbSize and SubFormat;
    // float relies on it for a zero channel mask.
    std::memset(&format, 0, sizeof format);
    // Tested before the channel count, so even mono float gets the extensible record.
    if (isFloat) {
        format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        // cbSize counts the bytes that follow the basic record: 40 - 18 = 22.
        format.Format.cbSize = sizeof format - sizeof format.Format;
        format.Samples.wValidBitsPerSample = static_cast<WORD>(bitsPerSample);
        format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    } else if (channels > 2) {
        format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        format.Format.cbSize = sizeof format - sizeof format.Format;
        format.Samples.wValidBitsPerSample = static_cast<WORD>(bitsPerSample);
        format.dwChannelMask = channels <= kMostMaskedChannels ? kSixSpeakerMask : 0;
        format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    } else {
        format.Format.wFormatTag = WAVE_FORMAT_PCM;
    }
    format.Format.nChannels = static_cast<WORD>(channels);
    format.Format.nSamplesPerSec = static_cast<DWORD>(sampleRate);
    format.Format.nAvgBytesPerSec = bytesPerSecond;
    format.Format.nBlockAlign = blockAlign;
    format.Format.wBitsPerSample = static_cast<WORD>(bitsPerSample);
    return format;
}

HRESULT describeWaveFormat(const WAVEFORMATEXTENSIBLE &record, CMediaType *type)
{
    const bool plainPcm = isZeroGuid(record.SubFormat);
    const ULONG blockBytes = plainPcm ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEXTENSIBLE);
    // Allocated before the other fields are set, so a failure returns without having changed the
    // type's subtype or sample size.
    BYTE *block = type->AllocFormatBuffer(blockBytes);
    if (block == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(block, &record, blockBytes);

    type->SetType(&MEDIATYPE_Audio);
    type->SetSubtype(plainPcm ? &MEDIASUBTYPE_PCM : &record.SubFormat);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(record.Format.nBlockAlign);
    return S_OK;
}

bool producibleSampleFormat(const GUID &subtype, int bitsPerSample, OutputSampleFormat *format)
{
    // The bit count alone cannot decide: 32 bits may be integer or float, so the subtype supplies
    // that flag.
    if (IsEqualGUID(subtype, MEDIASUBTYPE_PCM))
        return outputSampleFormatFor(bitsPerSample, false, format);
    if (IsEqualGUID(subtype, MEDIASUBTYPE_IEEE_FLOAT))
        return outputSampleFormatFor(bitsPerSample, true, format);
    return false;
}

GUID waveFormatSubtype(const WAVEFORMATEXTENSIBLE &format)
{
    return isZeroGuid(format.SubFormat) ? MEDIASUBTYPE_PCM : format.SubFormat;
}
