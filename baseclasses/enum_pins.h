#pragma once
// CEnumPins: IEnumPins over a CBaseFilter's pins. It holds a reference on the filter and fails
// with VFW_E_ENUM_OUT_OF_SYNC once the filter's pin version has changed, until Reset.

#include "platform/platform.h"
#include "baseclasses/unknown.h"

class CBaseFilter;

class CEnumPins : public CUnknown, public IEnumPins {
public:
    // A new enumerator at the first pin, or a copy of `source`'s position and version.
    CEnumPins(CBaseFilter *filter, const CEnumPins *source);
    ~CEnumPins() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin **pins, ULONG *fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins **out) override;

private:
    bool outOfSync() const;

    CBaseFilter *const m_filter;
    int m_position;
    LONG m_version;
};
