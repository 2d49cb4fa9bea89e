// COM server keys and filter-mapper entries of one filter.

#include <cwchar>

#include "platform/platform.h"
#include "baseclasses/dll_entry.h"
#include "baseclasses/setup.h"

namespace {

// The mapper's answer when the filter it is to remove was never registered.
constexpr HRESULT kNotRegistered = static_cast<HRESULT>(0x80070002);

// Wraps a Win32 error as an HRESULT: 5 becomes 0x80070005. Zero would become 0x80070000, which is
// a failure code, so callers deal with ERROR_SUCCESS themselves.
HRESULT fromRegistryError(LONG error)
{
    return static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(error) & 0xFFFFu));
}

// "CLSID\{...}" in a buffer of MAX_PATH characters.
void clsidKeyName(REFCLSID clsid, WCHAR (&name)[MAX_PATH])
{
    static const WCHAR prefix[] = L"CLSID\\";
    // The array size includes the terminator, so one is taken off to give 6. The copy brings the
    // terminator along, and the GUID text then overwrites it from index 6 on.
    const size_t prefixLength = sizeof prefix / sizeof prefix[0] - 1;
    std::wmemcpy(name, prefix, prefixLength + 1);
    StringFromGUID2(clsid, name + prefixLength, static_cast<int>(MAX_PATH - prefixLength));
}

// The registry wants the size of string data in bytes with the terminator: a text of 4 characters
// gives (4 + 1) * 2 = 10.
DWORD wideBytes(LPCWSTR text)
{
    return static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(WCHAR));
}

// Deletes `subKey` below `key` and reports whether it is gone, so that a subkey that resists
// deletion ends the walk instead of being found at index 0 again and again.
bool deleteTree(HKEY key, LPCWSTR subKey)
{
    HKEY opened;
    if (RegOpenKeyExW(key, subKey, 0, MAXIMUM_ALLOWED, &opened) != ERROR_SUCCESS)
        return true;
    for (;;) {
        WCHAR child[MAX_PATH];
        // RegEnumKeyExW overwrites length with the size of the name it found, so it is set afresh
        // for each call. The index stays 0 because the remaining children move down once one is
        // deleted.
        DWORD length = MAX_PATH;
        if (RegEnumKeyExW(opened, 0, child, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        if (!deleteTree(opened, child))
            break;
    }
    RegCloseKey(opened);
    // RegDeleteKeyW refuses a key that still has subkeys, which is why the children go first; a
    // child left behind makes this answer false too.
    return RegDeleteKeyW(key, subKey) == ERROR_SUCCESS;
}

HRESULT countUnregisteredAsDone(HRESULT hr)
{
    return hr == kNotRegistered ? S_OK : hr;
}

} // namespace

// Writes the description as the default value of the class key, then the module path and
// ThreadingModel under the server type's subkey. A failure part way returns the error but does not
// remove what was already written.
HRESULT AMovieSetupRegisterServer(CLSID clsid, LPCWSTR description, LPCWSTR path,
                                  LPCWSTR threadingModel, LPCWSTR serverType)
{
    WCHAR keyName[MAX_PATH];
    clsidKeyName(clsid, keyName);

    HKEY classKey;
    LONG error = RegCreateKeyW(HKEY_CLASSES_ROOT, keyName, &classKey);
    if (error != ERROR_SUCCESS)
        return fromRegistryError(error);
    error = RegSetValueW(classKey, nullptr, REG_SZ, description, wideBytes(description));
    if (error != ERROR_SUCCESS) {
        RegCloseKey(classKey);
        return fromRegistryError(error);
    }
    HKEY serverKey;
    error = RegCreateKeyW(classKey, serverType, &serverKey);
    if (error != ERROR_SUCCESS) {
        RegCloseKey(classKey);
        return fromRegistryError(error);
    }
    error = RegSetValueW(serverKey, nullptr, REG_SZ, path, wideBytes(path));
    // The threading model is written only if the path was, and error keeps whichever failure came
    // first. Both keys are closed before it is turned into the result.
    if (error == ERROR_SUCCESS)
        error = RegSetValueExW(serverKey, L"ThreadingModel", 0, REG_SZ,
                               reinterpret_cast<const BYTE *>(threadingModel),
                               wideBytes(threadingModel));
    RegCloseKey(serverKey);
    RegCloseKey(classKey);
    return error == ERROR_SUCCESS ? S_OK : fromRegistryError(error);
}

HRESULT AMovieSetupUnregisterServer(CLSID clsid)
{
    WCHAR keyName[MAX_PATH];
    clsidKeyName(clsid, keyName);
    EliminateSubKey(HKEY_CLASSES_ROOT, keyName);
    return S_OK;
}

HRESULT EliminateSubKey(HKEY key, LPCWSTR subKey)
{
    // RegOpenKeyExW with an empty name opens the key itself, so without this test the walk would
    // delete everything below `key`.
    if (!subKey || !*subKey)
        return E_FAIL;
    deleteTree(key, subKey);
    return S_OK;
}

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER *setup, IFilterMapper2 *mapper,
                                   BOOL reg)
{
    if (!setup || !mapper)
        return E_POINTER;
    // An existing entry is removed even when registering, so that the new one replaces it. In that
    // case RegisterFilter's result overwrites this one; when unregistering, this one is the
    // answer.
    HRESULT hr = mapper->UnregisterFilter(nullptr, nullptr, *setup->clsID);
    if (reg) {
        REGFILTER2 filter = {};
        // Version 1 tells the mapper to read the pins from cPins and rgPins.
        filter.dwVersion = 1;
        filter.dwMerit = setup->dwMerit;
        filter.cPins = setup->nPins;
        filter.rgPins = setup->lpPin;
        hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, nullptr, nullptr,
                                    &filter);
    }
    return countUnregisteredAsDone(hr);
}

HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER *setup, IFilterMapper *mapper,
                                  BOOL reg)
{
    if (!setup || !mapper)
        return E_POINTER;
    const CLSID filterId = *setup->clsID;
    HRESULT hr = mapper->UnregisterFilter(filterId);
    if (reg) {
        hr = mapper->RegisterFilter(filterId, setup->strName, setup->dwMerit);
        // The older mapper takes the filter, its pins and their types in separate calls, tied
        // together by the filter id and pin name. The first failure ends both loops through hr,
        // and the entries made before it stay.
        for (UINT p = 0; SUCCEEDED(hr) && p < setup->nPins; ++p) {
            const AMOVIESETUP_PIN &pin = setup->lpPin[p];
            hr = mapper->RegisterPin(filterId, pin.strName, pin.bRendered, pin.bOutput,
                                     pin.bZero, pin.bMany,
                                     pin.clsConnectsToFilter ? *pin.clsConnectsToFilter
                                                             : GUID_NULL,
                                     pin.strConnectsToPin);
            for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
                const AMOVIESETUP_MEDIATYPE &type = pin.lpMediaType[t];
                hr = mapper->RegisterPinType(filterId, pin.strName,
                                             type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                                             type.clsMinorType ? *type.clsMinorType : GUID_NULL);
            }
        }
    }
    return countUnregisteredAsDone(hr);
}

HRESULT AMovieGetModulePath(WCHAR (&path)[MAX_PATH])
{
    char narrow[MAX_PATH];
    // g_hInst must have been set by DllEntryPoint before this: with a null handle the call gives
    // the path of the running program.
    if (GetModuleFileNameA(g_hInst, narrow, MAX_PATH) == 0)
        return static_cast<HRESULT>(0x80070000u | GetLastError());
    // The length -1 makes the conversion include the terminator, so path comes out terminated.
    if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, path, MAX_PATH) == 0)
        return static_cast<HRESULT>(0x80070000u | GetLastError());
    return S_OK;
}
