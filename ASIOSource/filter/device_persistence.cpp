/*
 * Translates between the driver key text in a property bag and the display name by which the
 * filter selects its driver. Load goes from key to name and hands the name to SetDriver; Save goes
 * from the selected name back to the key. Both search reachableDrivers anew, so a driver that has
 * become unreachable can be neither loaded nor saved. Reference counts and interface queries go to
 * the filter's owner.
 */
#include "ASIOSource/filter/device_persistence.h"

#include "ASIOSource/asio/driver_routes.h"
#include "ASIOSource/filter/live_source.h"

#include <cstring>
#include <new>
#include <string>

namespace {

HRESULT readKeyName(IPropertyBag *bag, IErrorLog *log, char (&keyName)[kDriverKeyNameBytes])
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    HRESULT hr = bag->Read(kDriverKeyProperty, &value, log);
    // The type is checked before bstrVal is read, as the VARIANT is a union. The bag's own error
    // code is replaced, and an empty text counts as missing.
    if (FAILED(hr) || value.vt != VT_BSTR || value.bstrVal == nullptr || value.bstrVal[0] == 0) {
        VariantClear(&value);
        return kNoDriverKeyProperty;
    }
    // Length -1 converts the terminator too, so keyName is terminated on success. This must come
    // before VariantClear, which frees the text.
    const int written =
        WideCharToMultiByte(CP_ACP, 0, value.bstrVal, -1, keyName, kDriverKeyNameBytes, nullptr, nullptr);
    VariantClear(&value);
    // A name that does not fit is no driver's key.
    return written > 0 ? S_OK : kDriverNotInstalled;
}

} // namespace

HRESULT writeDriverKeyProperty(IPropertyBag *bag, const char *keyName)
{
    WCHAR wide[kDriverKeyNameBytes];
    if (MultiByteToWideChar(CP_ACP, 0, keyName, -1, wide, kDriverKeyNameBytes) <= 0)
        return HRESULT_FROM_WIN32(GetLastError());
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(wide);
    if (value.bstrVal == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = bag->Write(kDriverKeyProperty, &value);
    VariantClear(&value);
    return hr;
}

STDMETHODIMP CDevicePersistence::QueryInterface(REFIID iid, void **out)
{
    // Forwarding to the owner keeps one COM identity, and a reference held here keeps the filter
    // behind m_filter alive.
    return m_filter->GetOwner()->QueryInterface(iid, out);
}

STDMETHODIMP_(ULONG) CDevicePersistence::AddRef() { return m_filter->GetOwner()->AddRef(); }

STDMETHODIMP_(ULONG) CDevicePersistence::Release() { return m_filter->GetOwner()->Release(); }

STDMETHODIMP CDevicePersistence::GetClassID(CLSID *id) { return m_filter->GetClassID(id); }

STDMETHODIMP CDevicePersistence::InitNew() { return S_OK; }

STDMETHODIMP CDevicePersistence::Load(IPropertyBag *bag, IErrorLog *log)
{
    if (bag == nullptr)
        return E_POINTER;
    char keyName[kDriverKeyNameBytes];
    HRESULT hr = readKeyName(bag, log, keyName);
    if (FAILED(hr))
        return hr;
    // Allocation failures become an HRESULT here, so that no C++ exception crosses the COM
    // boundary.
    try {
        for (const CatalogueDriver &driver : reachableDrivers())
            if (sameKeyName(driver.keyName, keyName))
                return m_filter->SetDriver(driver.displayName);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return kDriverNotInstalled;
}

STDMETHODIMP CDevicePersistence::Save(IPropertyBag *bag, BOOL, BOOL)
{
    if (bag == nullptr)
        return E_POINTER;
    std::string selected;
    try {
        selected = m_filter->selectedDriver();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    if (selected.empty())
        return E_UNEXPECTED;

    char keyName[kDriverKeyNameBytes] = "";
    try {
        // A name selects the first reachable driver that carries it, and only those are listed.
        for (const CatalogueDriver &driver : reachableDrivers())
            if (selected == driver.displayName) {
                // Copies the full fixed size, so driver.keyName must hold at least
                // kDriverKeyNameBytes.
                std::memcpy(keyName, driver.keyName, sizeof keyName);
                break;
            }
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    // Still the initial empty text when no reachable driver carried the selected name.
    if (keyName[0] == '\0')
        return kDriverNotInstalled;
    return writeDriverKeyProperty(bag, keyName);
}
