// CAudioOutputPin's levels: each sample the delivery thread delivers from the ring adds its
// bytes to the pin's level meter, read by the property page. The format record changes only
// while the filter is stopped, when no delivery runs.
#include "ASIOSource/filter/audio_output_pin.h"

void CAudioOutputPin::measureLevels(IMediaSample *sample)
{
    BYTE *bytes = nullptr;
    if (sample == nullptr || FAILED(sample->GetPointer(&bytes)) || bytes == nullptr)
        return;
    const long length = sample->GetActualDataLength();
    if (length <= 0)
        return;
    const CaptureFormat format = currentFormat();
    PcmLayout layout;
    layout.channels = format.channels;
    layout.bits = format.bits;
    layout.isFloat = format.isFloat;
    m_levels.measure(bytes, static_cast<size_t>(length), layout);
}
