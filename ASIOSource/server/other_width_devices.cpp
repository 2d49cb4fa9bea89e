#include "ASIOSource/server/other_width_devices.h"

#include "ASIOSource/asio/driver_routes.h"
#include "ASIOSource/filter/device_persistence.h"
#include "ASIOSource/server/category_entries.h"
#include "ASIOSource/server/device_registration.h"

#include <new>
#include <string>
#include <vector>

namespace {

constexpr DriverWidth kOther = otherWidth(kOwnWidth);

// What a device entry holds: the mapper's values and the driver's key.
const WCHAR *const kEntryValues[] = {L"FriendlyName", L"CLSID", L"FilterData", kDriverKeyProperty};

HRESULT copyValue(HKEY from, HKEY to, const WCHAR *name)
{
    DWORD type = 0;
    DWORD bytes = 0;
    LONG status = RegQueryValueExW(from, name, nullptr, &type, nullptr, &bytes);
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    std::vector<BYTE> data(bytes);
    status = RegQueryValueExW(from, name, nullptr, &type, data.data(), &bytes);
    if (status == ERROR_SUCCESS)
        status = RegSetValueExW(to, name, 0, type, data.data(), bytes);
    return HRESULT_FROM_WIN32(status);
}

// Copies the own category's entry of the driver `keyName` into the other width's category,
// marked as served by this width. An entry the own category lacks is left out.
HRESULT copyEntry(const char *keyName)
{
    WCHAR instance[kDeviceInstanceChars + 1];
    deviceInstanceName(keyName, instance);
    const std::wstring path = categoryInstancesPath() + L"\\" + instance;
    HKEY from = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | viewOf(kOwnWidth), &from) != ERROR_SUCCESS)
        return S_OK;
    HKEY to = nullptr;
    LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | viewOf(kOther),
                                  nullptr, &to, nullptr);
    HRESULT hr = HRESULT_FROM_WIN32(status);
    for (const WCHAR *name : kEntryValues)
        if (SUCCEEDED(hr))
            hr = copyValue(from, to, name);
    if (SUCCEEDED(hr)) {
        const DWORD width = static_cast<DWORD>(kOwnWidth);
        hr = HRESULT_FROM_WIN32(RegSetValueExW(to, kServingWidthValue, 0, REG_DWORD,
                                               reinterpret_cast<const BYTE *>(&width), sizeof width));
    }
    if (to != nullptr)
        RegCloseKey(to);
    RegCloseKey(from);
    return hr;
}

} // namespace

HRESULT removeFromOtherWidth(REFCLSID filter)
{
    if (!hasRegistryView(kOther))
        return S_OK;
    std::vector<std::wstring> names;
    HRESULT hr = S_OK;
    try {
        hr = entriesOf(filter, kOther, &names, &kOwnWidth);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr) || names.empty())
        return hr;
    HKEY instances = nullptr;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, categoryInstancesPath().c_str(), 0,
                                KEY_READ | KEY_WRITE | viewOf(kOther), &instances);
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    for (const std::wstring &name : names)
        if (SUCCEEDED(hr) && (status = RegDeleteKeyW(instances, name.c_str())) != ERROR_SUCCESS)
            hr = HRESULT_FROM_WIN32(status);
    RegCloseKey(instances);
    return hr;
}

HRESULT listInOtherWidth(REFCLSID filter)
{
    // A filter of the other width without its host beside it is of a release that cannot reach
    // this width's drivers: its list stays its own.
    char folder[kServerPathBytes];
    if (!hasRegistryView(kOther) || findHostFolder(kOther, folder) != 0)
        return S_OK;
    HRESULT hr = removeFromOtherWidth(filter);
    try {
        for (const CatalogueDriver &driver : reachableDrivers(kOther))
            if (SUCCEEDED(hr) && driver.width == kOwnWidth)
                hr = copyEntry(driver.keyName);
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
    }
    return hr;
}
