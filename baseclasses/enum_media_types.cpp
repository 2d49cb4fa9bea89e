#include "baseclasses/enum_media_types.h"

#include <new>

#include "baseclasses/base_pin.h"
#include "baseclasses/media_type.h"

CEnumMediaTypes::CEnumMediaTypes(CBasePin *pin, const CEnumMediaTypes *source)
    : CUnknown("Media type enumerator", nullptr), m_pin(pin),
      m_position(source ? source->m_position : 0),
      m_version(source ? source->m_version : pin->GetMediaTypeVersion())
{
    m_pin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes()
{
    m_pin->Release();
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IEnumMediaTypes))
        return GetInterface(static_cast<IEnumMediaTypes *>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CEnumMediaTypes::outOfSync() const
{
    return m_pin->GetMediaTypeVersion() != m_version;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE **types,
                                                ULONG *fetched)
{
    if (!types)
        return E_POINTER;
    if (fetched)
        *fetched = 0;
    else if (count > 1)
        return E_INVALIDARG;
    if (outOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;

    ULONG got = 0;
    while (got < count) {
        CMediaType type;
        if (m_pin->GetMediaType(m_position, &type) != S_OK)
            break;
        AM_MEDIA_TYPE *copy = CreateMediaType(&type);
        if (!copy) {
            if (got == 0)
                return E_OUTOFMEMORY;
            break;
        }
        types[got++] = copy;
        ++m_position;
    }
    if (fetched)
        *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Skip(ULONG count)
{
    if (outOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    for (ULONG i = 0; i < count; ++i) {
        CMediaType type;
        if (m_pin->GetMediaType(m_position, &type) != S_OK)
            return S_FALSE;
        ++m_position;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Reset()
{
    m_position = 0;
    m_version = m_pin->GetMediaTypeVersion();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Clone(IEnumMediaTypes **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    auto *copy = new (std::nothrow) CEnumMediaTypes(m_pin, this);
    if (!copy)
        return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumMediaTypes *>(copy), reinterpret_cast<void **>(out));
}
