#include "baseclasses/enum_pins.h"

#include <new>

#include "baseclasses/base_filter.h"
#include "baseclasses/base_pin.h"

CEnumPins::CEnumPins(CBaseFilter *filter, const CEnumPins *source)
    : CUnknown("Pin enumerator", nullptr), m_filter(filter),
      m_position(source ? source->m_position : 0),
      m_version(source ? source->m_version : filter->GetPinVersion())
{
    m_filter->AddRef();
}

CEnumPins::~CEnumPins()
{
    m_filter->Release();
}

HRESULT STDMETHODCALLTYPE CEnumPins::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IEnumPins))
        return GetInterface(static_cast<IEnumPins *>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CEnumPins::outOfSync() const
{
    return m_filter->GetPinVersion() != m_version;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Next(ULONG count, IPin **pins, ULONG *fetched)
{
    if (!pins)
        return E_POINTER;
    if (fetched)
        *fetched = 0;
    else if (count > 1)
        return E_INVALIDARG;
    if (outOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;

    ULONG got = 0;
    int available = m_filter->GetPinCount();
    while (got < count && m_position < available) {
        CBasePin *pin = m_filter->GetPin(m_position++);
        if (!pin)
            continue;
        pins[got] = pin;
        pin->AddRef();
        ++got;
    }
    if (fetched)
        *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Skip(ULONG count)
{
    if (outOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    int available = m_filter->GetPinCount();
    ULONG left = m_position < available ? static_cast<ULONG>(available - m_position) : 0;
    if (count > left) {
        m_position = available;
        return S_FALSE;
    }
    m_position += static_cast<int>(count);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Reset()
{
    m_position = 0;
    m_version = m_filter->GetPinVersion();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Clone(IEnumPins **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    auto *copy = new (std::nothrow) CEnumPins(m_filter, this);
    if (!copy)
        return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumPins *>(copy), reinterpret_cast<void **>(out));
}
