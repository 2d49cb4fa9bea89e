// The pin's property set: hosts that look for a capture device's output ask for the pin
// category before anything else. Only that property exists, and only for reading.
#include "ASIOSource/filter/audio_output_pin.h"

#include <cstring>

namespace {

// The answer for a property of the pin set: S_OK for the category, else why not.
HRESULT checkProperty(REFGUID set, DWORD id)
{
    if (!IsEqualGUID(set, AMPROPSETID_Pin))
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    return S_OK;
}

}  // namespace

STDMETHODIMP CAudioOutputPin::Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID, DWORD)
{
    HRESULT hr = checkProperty(set, id);
    // The category is the pin's own and cannot be changed.
    return FAILED(hr) ? hr : E_PROP_ID_UNSUPPORTED;
}

STDMETHODIMP CAudioOutputPin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataBytes,
                                  DWORD *returnedBytes)
{
    HRESULT hr = checkProperty(set, id);
    if (FAILED(hr))
        return hr;
    if (data == nullptr && returnedBytes == nullptr)
        return E_POINTER;
    if (returnedBytes != nullptr)
        *returnedBytes = sizeof(GUID);
    // A caller without a buffer asks only for the size.
    if (data == nullptr)
        return S_OK;
    if (dataBytes < sizeof(GUID))
        return E_UNEXPECTED;
    std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    return S_OK;
}

STDMETHODIMP CAudioOutputPin::QuerySupported(REFGUID set, DWORD id, DWORD *support)
{
    HRESULT hr = checkProperty(set, id);
    if (FAILED(hr))
        return hr;
    if (support != nullptr)
        *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}
