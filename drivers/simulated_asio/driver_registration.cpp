/*
 * Writes, alters and deletes a driver entry's registry keys. Paths come from classKey and asioKey,
 * so registering and unregistering address the same keys. The work is done with Win32 error codes,
 * turned into an HRESULT only on return, and an opened key is closed on the failure paths too.
 */
#include "drivers/simulated_asio/driver_registration.h"

#include "drivers/simulated_asio/simulated_asio_ids.h"

#include <cstring>
#include <string>

namespace {

LONG setText(HKEY key, const char *name, const char *text) {
    // The size of a REG_SZ value counts its terminator, hence the + 1: "Both" is passed as 5
    // bytes.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                          static_cast<DWORD>(std::strlen(text) + 1));
}

// Creates `path` below `root` and sets the named text values; a null name is the default value.
LONG writeKey(HKEY root, const std::string &path, std::initializer_list<std::pair<const char *, const char *>> values) {
    HKEY key = nullptr;
    LONG err = RegCreateKeyA(root, path.c_str(), &key);
    if (err != ERROR_SUCCESS) return err;
    for (const auto &value : values) {
        err = setText(key, value.first, value.second);
        if (err != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    return err;
}

std::string classKey(const SimulatedDriverEntry &entry) { return std::string("CLSID\\") + entry.clsidText; }
std::string asioKey(const SimulatedDriverEntry &entry) { return std::string("software\\asio\\") + entry.name; }

}  // namespace

HRESULT registerSimulatedDriver(int entry, const char *modulePath) {
    const SimulatedDriverEntry &driver = kSimulatedDriverEntries[entry];
    LONG err = writeKey(HKEY_CLASSES_ROOT, classKey(driver), {{nullptr, driver.name}});
    if (err == ERROR_SUCCESS)
        err = writeKey(HKEY_CLASSES_ROOT, classKey(driver) + "\\InprocServer32",
                       {{nullptr, modulePath}, {"ThreadingModel", "Both"}});
    if (err == ERROR_SUCCESS)
        err = writeKey(HKEY_LOCAL_MACHINE, asioKey(driver), {{"clsid", driver.clsidText}, {"description", driver.name}});
    return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(err);
}

HRESULT setSimulatedThreadingModel(int entry, const char *model) {
    const SimulatedDriverEntry &driver = kSimulatedDriverEntries[entry];
    HKEY key = nullptr;
    LONG err = RegOpenKeyExA(HKEY_CLASSES_ROOT, (classKey(driver) + "\\InprocServer32").c_str(), 0, KEY_SET_VALUE, &key);
    // S_FALSE still passes SUCCEEDED, so a caller looping over the entries goes on past one that
    // is not registered.
    if (err == ERROR_FILE_NOT_FOUND) return S_FALSE;
    if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
    err = setText(key, "ThreadingModel", model);
    RegCloseKey(key);
    return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(err);
}

HRESULT unregisterSimulatedDriver(int entry) {
    const SimulatedDriverEntry &driver = kSimulatedDriverEntries[entry];
    LONG err = deleteRegistryTree(HKEY_CLASSES_ROOT, classKey(driver).c_str());
    // Runs even when deleting the class tree failed, so that one failure does not keep the other
    // tree in place; the first error is the one reported.
    const LONG asioErr = deleteRegistryTree(HKEY_LOCAL_MACHINE, asioKey(driver).c_str());
    if (err == ERROR_SUCCESS) err = asioErr;
    return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(err);
}

LONG deleteRegistryTree(HKEY parent, const char *subkey) {
    HKEY key = nullptr;
    LONG err = RegOpenKeyExA(parent, subkey, 0, KEY_ALL_ACCESS, &key);
    if (err == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (err != ERROR_SUCCESS) return err;
    char child[256];
    // Index 0 is read each time because deleting a child moves the next one down to it. A failed
    // deletion has to end the loop, or the same child would come back forever.
    while (RegEnumKeyA(key, 0, child, sizeof child) == ERROR_SUCCESS) {
        err = deleteRegistryTree(key, child);
        if (err != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    if (err != ERROR_SUCCESS) return err;
    // RegDeleteKeyA refuses a key that still has subkeys, which is why the children go first.
    return RegDeleteKeyA(parent, subkey);
}
