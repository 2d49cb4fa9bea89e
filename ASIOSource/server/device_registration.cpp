#include "ASIOSource/server/device_registration.h"

#include "ASIOSource/asio/driver_routes.h"
#include "ASIOSource/filter/device_persistence.h"
#include "ASIOSource/server/category_entries.h"
#include "ASIOSource/server/other_width_devices.h"
#include "baseclasses/filter_mapper_session.h"

#include <cwchar>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

namespace {

const WCHAR kInstancePrefix[] = L"ASIO-";
constexpr int kPrefixChars = 5;
// The parts of a shortened name add up to the limit exactly: 5 for the prefix, 24 of the key, 1
// for "~" and 8 digits make kDeviceInstanceChars, 38. Changing one means changing another.
constexpr int kCutKeyChars = 24;

// `removed` (optional) counts the entries removed.
HRESULT removeEntries(IFilterMapper2 *mapper, REFCLSID filter, size_t *removed = nullptr)
{
    std::vector<std::wstring> names;
    HRESULT hr = entriesOf(filter, kOwnWidth, &names);
    for (size_t i = 0; SUCCEEDED(hr) && i < names.size(); ++i) {
        hr = mapper->UnregisterFilter(&CLSID_AudioInputDeviceCategory, names[i].c_str(), filter);
        if (SUCCEEDED(hr) && removed)
            ++*removed;
    }
    return hr;
}

// Deletes HKEY_CLASSES_ROOT `path` when it has neither subkeys nor values.
void deleteIfEmpty(const std::wstring &path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 1;
    DWORD values = 1;
    const LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                         nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0)
        RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
}

// The mapper makes the category's "Instance" key (and the category's own key, where no module
// registered the category's class) for the first entry, and leaves them when the last entry
// goes. Once our removal left them empty, they go too; a key that holds anything (another
// product's entry, a value) stays.
void removeEmptiedCategoryKeys()
{
    const std::wstring category = L"CLSID\\" + guidText(CLSID_AudioInputDeviceCategory);
    deleteIfEmpty(category + L"\\Instance");
    deleteIfEmpty(category);
}

HRESULT writeDriverKey(IMoniker *moniker, const char *keyName)
{
    IPropertyBag *bag = nullptr;
    HRESULT hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag));
    if (FAILED(hr))
        return hr;
    hr = writeDriverKeyProperty(bag, keyName);
    bag->Release();
    return hr;
}

HRESULT addEntry(IFilterMapper2 *mapper, const AMOVIESETUP_FILTER &setup, const CatalogueDriver &driver)
{
    WCHAR friendlyName[kDisplayNameBytes];
    if (MultiByteToWideChar(CP_ACP, 0, driver.displayName, -1, friendlyName, kDisplayNameBytes) <= 0)
        return HRESULT_FROM_WIN32(GetLastError());
    WCHAR instance[kDeviceInstanceChars + 1];
    deviceInstanceName(driver.keyName, instance);

    REGFILTER2 record = {};
    record.dwVersion = 1;
    record.dwMerit = setup.dwMerit;
    record.cPins = setup.nPins;
    record.rgPins = setup.lpPin;
    IMoniker *moniker = nullptr;
    HRESULT hr = mapper->RegisterFilter(*setup.clsID, friendlyName, &moniker, &CLSID_AudioInputDeviceCategory,
                                        instance, &record);
    if (SUCCEEDED(hr) && moniker == nullptr)
        hr = E_UNEXPECTED;
    if (SUCCEEDED(hr))
        hr = writeDriverKey(moniker, driver.keyName);
    if (moniker != nullptr)
        moniker->Release();
    return FAILED(hr) ? hr : markServingWidth(instance, driver.width);
}

// S_FALSE when only the older mapper exists: it has no categories, so there is nothing to do.
HRESULT mapperOf(const FilterMapperSession &session, IFilterMapper2 **mapper)
{
    *mapper = session.Mapper2();
    if (*mapper != nullptr)
        return S_OK;
    return FAILED(session.Status()) ? session.Status() : S_FALSE;
}

} // namespace

void deviceInstanceName(const char *keyName, WCHAR (&instance)[kDeviceInstanceChars + 1])
{
    WCHAR key[kDriverKeyNameBytes] = {};
    MultiByteToWideChar(CP_ACP, 0, keyName, -1, key, kDriverKeyNameBytes);
    // Ensures that wcslen stops inside the array even if the conversion filled it without a
    // terminator.
    key[kDriverKeyNameBytes - 1] = 0;
    const size_t length = std::wcslen(key);

    std::wmemcpy(instance, kInstancePrefix, kPrefixChars);
    // 38 - 5 leaves 33 characters: a key of 33 is copied whole, with its terminator, and one of 34
    // takes the hashed form.
    if (length <= static_cast<size_t>(kDeviceInstanceChars - kPrefixChars)) {
        std::wmemcpy(instance + kPrefixChars, key, length + 1);
        return;
    }
    // FNV-1a over the lower-cased characters.
    uint32_t hash = 2166136261u;
    // The hash covers the characters that are cut off too, so long names that share their first 24
    // characters can still be told apart.
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<uint32_t>(std::towlower(static_cast<wint_t>(key[i])));
        hash *= 16777619u;
    }
    std::wmemcpy(instance + kPrefixChars, key, kCutKeyChars);
    WCHAR *tail = instance + kPrefixChars + kCutKeyChars;
    *tail++ = L'~';
    static const WCHAR digits[] = L"0123456789ABCDEF";
    // Takes the highest four bits first and keeps leading zeros, so the tail has eight digits
    // whatever the hash: 0xABCD becomes "0000ABCD".
    for (int shift = 28; shift >= 0; shift -= 4)
        *tail++ = digits[(hash >> shift) & 0xF];
    *tail = 0;
}

HRESULT registerCaptureDevices(const AMOVIESETUP_FILTER &setup)
{
    FilterMapperSession session;
    IFilterMapper2 *mapper = nullptr;
    HRESULT hr = mapperOf(session, &mapper);
    if (hr != S_OK)
        return FAILED(hr) ? hr : S_OK;
    size_t removed = 0;
    size_t added = 0;
    try {
        hr = removeEntries(mapper, *setup.clsID, &removed);
        if (SUCCEEDED(hr)) {
            for (const CatalogueDriver &driver : reachableDrivers()) {
                if (FAILED(hr = addEntry(mapper, setup, driver)))
                    break;
                ++added;
            }
        }
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
    }
    if (removed > 0 && added == 0)
        removeEmptiedCategoryKeys();
    const HRESULT listed = listInOtherWidth(*setup.clsID);
    return FAILED(hr) ? hr : listed;
}

HRESULT unregisterCaptureDevices(REFCLSID filter)
{
    FilterMapperSession session;
    IFilterMapper2 *mapper = nullptr;
    HRESULT hr = mapperOf(session, &mapper);
    if (hr != S_OK)
        return FAILED(hr) ? hr : S_OK;
    size_t removed = 0;
    try {
        hr = removeEntries(mapper, filter, &removed);
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
    }
    if (removed > 0)
        removeEmptiedCategoryKeys();
    const HRESULT unlisted = removeFromOtherWidth(filter);
    return FAILED(hr) ? hr : unlisted;
}
