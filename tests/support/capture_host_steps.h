// What programs that record from audio capture devices do with a device once they have bound
// it (command-line recorders, streaming and conferencing programs): look for the output pin by
// its category, pick a capability by its ranges and edit that entry's record in place (leaving
// the block alignment and byte rate as they were) before they set it, and suggest buffers of a
// length in milliseconds with every other field -1. Each step returns what the filter said.
#pragma once

#include "platform/platform.h"

// The first output pin whose IKsPropertySet category is PIN_CATEGORY_CAPTURE, with a
// reference; null when there is none.
IPin *findCapturePin(IBaseFilter *filter);

// Walks the capabilities and sets the first whose AUDIO_STREAM_CONFIG_CAPS ranges hold the
// rate, channel count and bit depth and whose subtype is PCM (IEEE float when `isFloat`), after
// writing those three into the entry's record. `chosen` receives the entry's index (-1 when
// none fits, then VFW_E_INVALIDMEDIATYPE).
HRESULT setCapabilityByRanges(IAMStreamConfig *config, DWORD rate, WORD channels, WORD bits, int *chosen,
                              bool isFloat = false);

// Suggests buffers of `milliseconds` of the pin's current format, all else -1.
HRESULT suggestBufferLength(IPin *pin, int milliseconds);

// The wave format fields of a media type's block (zero when it has none).
WAVEFORMATEX waveFormatOf(const AM_MEDIA_TYPE &type);
