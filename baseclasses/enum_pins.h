#pragma once
// CEnumPins: IEnumPins over a CBaseFilter's pins. It holds a reference on the filter and fails
// with VFW_E_ENUM_OUT_OF_SYNC once the filter's pin version has changed, until Reset.

#include "platform/platform.h"
#include "baseclasses/versioned_enumerator.h"

class CBaseFilter;

class CEnumPins : public CVersionedEnumerator<CEnumPins, IEnumPins, CBaseFilter, IPin *> {
public:
    // A new enumerator at the first pin, or a copy of `source`'s position and version.
    CEnumPins(CBaseFilter *filter, const CEnumPins *source);
    ~CEnumPins() override;

private:
    friend CVersionedEnumerator;

    static REFIID interfaceId() { return IID_IEnumPins; }
    static LONG versionOf(CBaseFilter *filter);
    HRESULT fetch(ULONG count, IPin **pins, ULONG *got);
    HRESULT skip(ULONG count);
};
