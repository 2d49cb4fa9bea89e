/*
 * Drives a capture filter through the COM interfaces of its output pin. A caller finds the pin
 * first, then sets a format through the pin's IAMStreamConfig, and then suggests a buffer length.
 * That order matters, because the length is turned into bytes with the byte rate of the format
 * current at that moment. References and media types obtained along the way are released here,
 * except the pin, which the caller must release.
 */
#include "tests/support/capture_host_steps.h"

#include "baseclasses/baseclasses.h"

#include <cstring>

namespace {

// A pin without the property set, or one that answers with a different size, counts as not being a
// capture pin.
bool isCapturePin(IPin *pin)
{
    IKsPropertySet *properties = nullptr;
    if (FAILED(pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void **>(&properties))))
        return false;
    GUID category = GUID_NULL;
    DWORD returned = 0;
    const HRESULT hr =
        properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category, &returned);
    properties->Release();
    return SUCCEEDED(hr) && returned == sizeof category && IsEqualGUID(category, PIN_CATEGORY_CAPTURE);
}

}  // namespace

IPin *findCapturePin(IBaseFilter *filter)
{
    IEnumPins *pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin *pin = nullptr;
    IPin *found = nullptr;
    // The matching pin keeps the reference that Next gave it and ends the loop; the others are
    // released at once.
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction = PINDIR_INPUT;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT && isCapturePin(pin))
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

HRESULT setCapabilityByRanges(IAMStreamConfig *config, DWORD rate, WORD channels, WORD bits, int *chosen,
                              bool isFloat)
{
    *chosen = -1;
    int count = 0, size = 0;
    HRESULT hr = config->GetNumberOfCapabilities(&count, &size);
    if (FAILED(hr))
        return hr;
    // GetStreamCaps writes through a bare byte pointer, so a different structure size could
    // overrun caps.
    if (size != static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)))
        return E_UNEXPECTED;
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE *type = nullptr;
        AUDIO_STREAM_CONFIG_CAPS caps{};
        if (config->GetStreamCaps(i, &type, reinterpret_cast<BYTE *>(&caps)) != S_OK)
            continue;
        // The length check comes before the record is edited in place below.
        const bool fits = IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) && type->cbFormat >= 18 &&
                          IsEqualGUID(type->subtype, isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM) &&
                          caps.MinimumSampleFrequency <= rate && rate <= caps.MaximumSampleFrequency &&
                          caps.MinimumChannels <= channels && channels <= caps.MaximumChannels &&
                          caps.MinimumBitsPerSample <= bits && bits <= caps.MaximumBitsPerSample;
        if (fits) {
            WAVEFORMATEX *wave = reinterpret_cast<WAVEFORMATEX *>(type->pbFormat);
            wave->nSamplesPerSec = rate;
            wave->nChannels = channels;
            wave->wBitsPerSample = bits;
            // The first fitting entry decides: if the filter refuses it, that error is returned
            // and later entries are not tried.
            hr = config->SetFormat(type);
            DeleteMediaType(type);
            *chosen = i;
            return hr;
        }
        DeleteMediaType(type);
    }
    return VFW_E_INVALIDMEDIATYPE;
}

HRESULT suggestBufferLength(IPin *pin, int milliseconds)
{
    IAMStreamConfig *config = nullptr;
    HRESULT hr = pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void **>(&config));
    if (FAILED(hr))
        return hr;
    AM_MEDIA_TYPE *current = nullptr;
    hr = config->GetFormat(&current);
    config->Release();
    if (FAILED(hr))
        return hr;
    const DWORD bytesPerSecond = waveFormatOf(*current).nAvgBytesPerSec;
    DeleteMediaType(current);

    IAMBufferNegotiation *negotiation = nullptr;
    if (FAILED(hr = pin->QueryInterface(IID_IAMBufferNegotiation, reinterpret_cast<void **>(&negotiation))))
        return hr;
    ALLOCATOR_PROPERTIES suggested;
    suggested.cBuffers = -1;
    // The product is taken in 64 bits, as 176400 bytes per second times 25000 ms exceeds 32 bits.
    // For 50 ms the result is 8820 bytes; fractions are dropped.
    suggested.cbBuffer = static_cast<LONG>(uint64_t{bytesPerSecond} * static_cast<unsigned>(milliseconds) / 1000);
    suggested.cbAlign = -1;
    suggested.cbPrefix = -1;
    hr = negotiation->SuggestAllocatorProperties(&suggested);
    negotiation->Release();
    return hr;
}

WAVEFORMATEX waveFormatOf(const AM_MEDIA_TYPE &type)
{
    WAVEFORMATEX wave;
    std::memset(&wave, 0, sizeof wave);
    // The first 16 bytes hold the fields up to wBitsPerSample. cbSize is not copied and stays 0,
    // so shorter PCM records work too.
    if (type.pbFormat && type.cbFormat >= 16)
        std::memcpy(&wave, type.pbFormat, 16);
    return wave;
}
