// The wave format record of the pin's output and the media type that carries it, and which
// records the capture path can produce. The pin's own format, its capabilities and the types a
// host sets all go through these functions, so a host sees one record for one format wherever
// it looks.
#pragma once

#include "ASIOSource/asio/output_sample_format.h"
#include "baseclasses/baseclasses.h"
#include "platform/platform.h"

// The record for interleaved samples of `bitsPerSample` bits (IEEE float when `isFloat`).
// Plain PCM for up to two integer channels; WAVE_FORMAT_EXTENSIBLE for float and for more
// channels, with the six-speaker mask for 3 to 32 integer channels and no speaker positions
// (mask 0) for float and beyond 32 channels, where a mask could name only 18 of them.
// Counts too large for the 16-bit fields keep their low 16 bits.
WAVEFORMATEXTENSIBLE makeWaveFormat(int channels, int bitsPerSample, int sampleRate, bool isFloat);

// Fills `type` with the audio media type of `record`: the plain record's 18 bytes or the
// extensible record's 40 as its format block, the subtype from the record, fixed-size samples
// of one block. E_OUTOFMEMORY when the block cannot be allocated.
HRESULT describeWaveFormat(const WAVEFORMATEXTENSIBLE &record, CMediaType *type);

// The output format of a connection whose media subtype is `subtype` (PCM or IEEE float) and
// whose samples have `bitsPerSample` bits: 16, 24 or 32 bits of integer PCM, or 32-bit float.
// False for anything else.
bool producibleSampleFormat(const GUID &subtype, int bitsPerSample, OutputSampleFormat *format);

// The subtype under which a record is offered: its SubFormat, or PCM for a plain record.
GUID waveFormatSubtype(const WAVEFORMATEXTENSIBLE &format);
