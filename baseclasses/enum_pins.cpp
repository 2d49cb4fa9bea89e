/*
 * Walks the filter's pins by index for the shared enumerator, reading the pin count anew in each
 * fetch or skip.
 */
#include "baseclasses/enum_pins.h"

#include "baseclasses/base_filter.h"
#include "baseclasses/base_pin.h"

CEnumPins::CEnumPins(CBaseFilter *filter, const CEnumPins *source)
    : CVersionedEnumerator("Pin enumerator", filter, source)
{
}

CEnumPins::~CEnumPins() = default;

LONG CEnumPins::versionOf(CBaseFilter *filter)
{
    return filter->GetPinVersion();
}

HRESULT CEnumPins::fetch(ULONG count, IPin **pins, ULONG *got)
{
    int available = m_owner->GetPinCount();
    while (*got < count && m_position < available) {
        // The position moves on even for a null pin, which takes no place in the output array.
        CBasePin *pin = m_owner->GetPin(m_position++);
        if (!pin)
            continue;
        pins[*got] = pin;
        pin->AddRef();
        ++*got;
    }
    return S_OK;
}

HRESULT CEnumPins::skip(ULONG count)
{
    int available = m_owner->GetPinCount();
    // With 3 pins and position 1, left is 2: skip(2) gives S_OK, skip(3) gives S_FALSE, and both
    // end at 3.
    ULONG left = m_position < available ? static_cast<ULONG>(available - m_position) : 0;
    if (count > left) {
        m_position = available;
        return S_FALSE;
    }
    m_position += static_cast<int>(count);
    return S_OK;
}
