#include "ASIOSource/server/category_entries.h"

#include "baseclasses/baseclasses.h"

#include <cwctype>

namespace {

bool sameText(const WCHAR *a, const WCHAR *b)
{
    for (; *a && *b; ++a, ++b)
        if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b)))
            return false;
    return *a == *b;
}

DriverWidth servingWidthOf(HKEY entry, DriverWidth view)
{
    DWORD width = 0;
    DWORD bytes = sizeof width;
    DWORD type = 0;
    if (RegQueryValueExW(entry, kServingWidthValue, nullptr, &type, reinterpret_cast<BYTE *>(&width), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && (width == 32 || width == 64))
        return static_cast<DriverWidth>(width);
    return view;
}

} // namespace

std::wstring guidText(REFGUID id)
{
    WCHAR text[39] = {};
    StringFromGUID2(id, text, 39);
    return text;
}

std::wstring categoryInstancesPath()
{
    return L"CLSID\\" + guidText(CLSID_AudioInputDeviceCategory) + L"\\Instance";
}

REGSAM viewOf(DriverWidth width)
{
    return width == DriverWidth::bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

HRESULT entriesOf(REFCLSID filter, DriverWidth view, std::vector<std::wstring> *names, const DriverWidth *servedBy)
{
    const std::wstring ours = guidText(filter);
    HKEY instances = nullptr;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, categoryInstancesPath().c_str(), 0, KEY_READ | viewOf(view),
                                &instances);
    if (status == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    WCHAR name[256];
    DWORD length = 256;
    for (DWORD i = 0; RegEnumKeyExW(instances, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, length = 256) {
        HKEY entry = nullptr;
        if (RegOpenKeyExW(instances, name, 0, KEY_READ | viewOf(view), &entry) != ERROR_SUCCESS)
            continue;
        WCHAR clsid[64] = {};
        DWORD bytes = sizeof clsid - sizeof(WCHAR);
        DWORD type = 0;
        if (RegQueryValueExW(entry, L"CLSID", nullptr, &type, reinterpret_cast<BYTE *>(clsid), &bytes) ==
                ERROR_SUCCESS &&
            type == REG_SZ && sameText(clsid, ours.c_str()) &&
            (servedBy == nullptr || servingWidthOf(entry, view) == *servedBy))
            names->emplace_back(name, length);
        RegCloseKey(entry);
    }
    RegCloseKey(instances);
    return S_OK;
}

HRESULT markServingWidth(const WCHAR *instance, DriverWidth width)
{
    const std::wstring path = categoryInstancesPath() + L"\\" + instance;
    HKEY entry = nullptr;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_SET_VALUE | viewOf(kOwnWidth), &entry);
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    const DWORD value = static_cast<DWORD>(width);
    status = RegSetValueExW(entry, kServingWidthValue, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                            sizeof value);
    RegCloseKey(entry);
    return HRESULT_FROM_WIN32(status);
}
