#pragma once
// CEnumMediaTypes: IEnumMediaTypes over the types a CBasePin offers through GetMediaType. It
// holds a reference on the pin and fails with VFW_E_ENUM_OUT_OF_SYNC once the pin's media-type
// version has changed, until Reset.

#include "platform/platform.h"
#include "baseclasses/unknown.h"

class CBasePin;

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
public:
    CEnumMediaTypes(CBasePin *pin, const CEnumMediaTypes *source);
    ~CEnumMediaTypes() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    // Each type handed out is a CreateMediaType copy, for the caller to DeleteMediaType.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes **out) override;

private:
    bool outOfSync() const;

    CBasePin *const m_pin;
    int m_position;
    LONG m_version;
};
