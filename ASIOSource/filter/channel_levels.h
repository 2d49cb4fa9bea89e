// IASIOSourceLevels: the filter's own interface, within the module, through which its property
// page reads the levels of the stream the pin delivers. Hosts do not see it: it is in no
// public header, and its identifier may change between versions.
#pragma once

#include "ASIOSource/filter/level_meter.h"
#include "platform/platform.h"

// {29453E11-D4BB-4AFC-BED5-7F8FE776AA48}
inline constexpr GUID IID_IASIOSourceLevels = {0x29453E11, 0xD4BB, 0x4AFC,
                                               {0xBE, 0xD5, 0x7F, 0x8F, 0xE7, 0x76, 0xAA, 0x48}};

struct IASIOSourceLevels : public IUnknown {
    // The delivered channels' readings, advanced by `elapsedMs` (LevelMeter::read): the
    // number of channels measured, of which at most `capacity` are written.
    virtual int STDMETHODCALLTYPE ReadLevels(MeterReading *readings, int capacity, int elapsedMs) = 0;
};
