#include "ASIOSource/server/device_registration.h"

#include "ASIOSource/asio/driver_catalogue.h"
#include "ASIOSource/filter/device_persistence.h"
#include "baseclasses/filter_mapper_session.h"

#include <cwchar>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

namespace {

const WCHAR kInstancePrefix[] = L"ASIO-";
constexpr int kPrefixChars = 5;
constexpr int kCutKeyChars = 24;

std::wstring guidText(REFGUID id)
{
    WCHAR text[39] = {};
    StringFromGUID2(id, text, 39);
    return text;
}

bool sameText(const WCHAR *a, const WCHAR *b)
{
    for (; *a && *b; ++a, ++b)
        if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b)))
            return false;
    return *a == *b;
}

// The instance names in the category whose "CLSID" value names `filter`.
HRESULT entriesOf(REFCLSID filter, std::vector<std::wstring> *names)
{
    const std::wstring path = L"CLSID\\" + guidText(CLSID_AudioInputDeviceCategory) + L"\\Instance";
    const std::wstring ours = guidText(filter);
    HKEY instances = nullptr;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &instances);
    if (status == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    WCHAR name[256];
    DWORD length = 256;
    for (DWORD i = 0; RegEnumKeyExW(instances, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, length = 256) {
        HKEY entry = nullptr;
        if (RegOpenKeyExW(instances, name, 0, KEY_READ, &entry) != ERROR_SUCCESS)
            continue;
        WCHAR clsid[64] = {};
        DWORD bytes = sizeof clsid - sizeof(WCHAR);
        DWORD type = 0;
        if (RegQueryValueExW(entry, L"CLSID", nullptr, &type, reinterpret_cast<BYTE *>(clsid), &bytes) ==
                ERROR_SUCCESS &&
            type == REG_SZ && sameText(clsid, ours.c_str()))
            names->emplace_back(name, length);
        RegCloseKey(entry);
    }
    RegCloseKey(instances);
    return S_OK;
}

// `removed` (optional) counts the entries removed.
HRESULT removeEntries(IFilterMapper2 *mapper, REFCLSID filter, size_t *removed = nullptr)
{
    std::vector<std::wstring> names;
    HRESULT hr = entriesOf(filter, &names);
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
    return hr;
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
    key[kDriverKeyNameBytes - 1] = 0;
    const size_t length = std::wcslen(key);

    std::wmemcpy(instance, kInstancePrefix, kPrefixChars);
    if (length <= static_cast<size_t>(kDeviceInstanceChars - kPrefixChars)) {
        std::wmemcpy(instance + kPrefixChars, key, length + 1);
        return;
    }
    // FNV-1a over the lower-cased characters.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<uint32_t>(std::towlower(static_cast<wint_t>(key[i])));
        hash *= 16777619u;
    }
    std::wmemcpy(instance + kPrefixChars, key, kCutKeyChars);
    WCHAR *tail = instance + kPrefixChars + kCutKeyChars;
    *tail++ = L'~';
    static const WCHAR digits[] = L"0123456789ABCDEF";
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
            for (const CatalogueDriver &driver : selectableDrivers()) {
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
    return hr;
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
    return hr;
}
