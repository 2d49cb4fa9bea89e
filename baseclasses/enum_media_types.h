#pragma once
// CEnumMediaTypes: IEnumMediaTypes over the types a CBasePin offers through GetMediaType. It
// holds a reference on the pin and fails with VFW_E_ENUM_OUT_OF_SYNC once the pin's media-type
// version has changed, until Reset.

#include "platform/platform.h"
#include "baseclasses/versioned_enumerator.h"

class CBasePin;

// Each type Next hands out is a CreateMediaType copy, for the caller to DeleteMediaType.
class CEnumMediaTypes
    : public CVersionedEnumerator<CEnumMediaTypes, IEnumMediaTypes, CBasePin, AM_MEDIA_TYPE *> {
public:
    CEnumMediaTypes(CBasePin *pin, const CEnumMediaTypes *source);
    ~CEnumMediaTypes() override;

private:
    friend CVersionedEnumerator;

    static REFIID interfaceId() { return IID_IEnumMediaTypes; }
    static LONG versionOf(CBasePin *pin);
    HRESULT fetch(ULONG count, AM_MEDIA_TYPE **types, ULONG *got);
    HRESULT skip(ULONG count);
};
