/*
 * Supplies the shared enumerator with media types by asking the pin for one index after another
 * from m_position. No count is needed: fetch and skip both end at the first index for which
 * GetMediaType gives anything but S_OK.
 */
#include "baseclasses/enum_media_types.h"

#include "baseclasses/base_pin.h"
#include "baseclasses/media_type.h"

CEnumMediaTypes::CEnumMediaTypes(CBasePin *pin, const CEnumMediaTypes *source)
    : CVersionedEnumerator("Media type enumerator", pin, source)
{
}

CEnumMediaTypes::~CEnumMediaTypes() = default;

LONG CEnumMediaTypes::versionOf(CBasePin *pin)
{
    return pin->GetMediaTypeVersion();
}

HRESULT CEnumMediaTypes::fetch(ULONG count, AM_MEDIA_TYPE **types, ULONG *got)
{
    while (*got < count) {
        CMediaType type;
        if (m_owner->GetMediaType(m_position, &type) != S_OK)
            break;
        AM_MEDIA_TYPE *copy = CreateMediaType(&type);
        if (!copy) {
            // Lack of memory is an error only when nothing was copied; otherwise the copies made
            // so far are handed over.
            if (*got == 0)
                return E_OUTOFMEMORY;
            break;
        }
        types[(*got)++] = copy;
        ++m_position;
    }
    return S_OK;
}

HRESULT CEnumMediaTypes::skip(ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        CMediaType type;
        if (m_owner->GetMediaType(m_position, &type) != S_OK)
            return S_FALSE;
        ++m_position;
    }
    return S_OK;
}
