/*
 * Checks the filter's registration and its capture devices, and turns the findings into printed
 * lines and an exit code. checkInstallation() gathers facts without printing: the file behind the
 * filter's class, the devices carrying that class, and each driver key below software\asio,
 * matched to devices by key name. reportInstallation() then prints them in order of severity.
 * explainRegistrationFailure() stands apart and tests a module file step by step until one step
 * explains the failure. The registry and COM helpers above them return empty texts or false
 * instead of throwing errors of their own.
 */
#include "tools/install_check/installation_check.h"

#include "ASIOSource/asio/driver_catalogue.h"
#include "ASIOSource/filter/device_persistence.h"
#include "asiosource/asiosource.h"

#include <cctype>
#include <cstring>
#include <cwctype>

namespace {

std::string narrow(const WCHAR *text)
{
    // Given a length of -1, the size includes the terminating null: "abc" needs 4 bytes. 0 means
    // failure and 1 an empty text, and both give an empty string.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return std::string();
    std::string result(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &result[0], bytes, nullptr, nullptr);
    // Drops the null that the conversion wrote, so that size() and comparisons see only the text.
    result.resize(static_cast<size_t>(bytes - 1));
    return result;
}

// Registry key names compare without regard to letter case.
bool sameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string guidText(REFGUID id)
{
    // A GUID in braces takes 38 characters, and the null makes 39.
    WCHAR text[39] = {};
    StringFromGUID2(id, text, 39);
    return narrow(text);
}

bool readText(HKEY key, const char *name, std::string *text)
{
    char buffer[kServerPathBytes] = {};
    // One byte is held back because a registry string may be stored without its null; the
    // terminator written below then always has room. A value longer than this makes the query
    // fail, so the caller sees it as unreadable. A null name reads the key's default value.
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    buffer[size < sizeof buffer ? size : sizeof buffer - 1] = '\0';
    *text = buffer;
    return true;
}

bool fileExists(const std::string &path)
{
    OFSTRUCT file;
    std::memset(&file, 0, sizeof file);
    file.cBytes = sizeof file;
    // OF_EXIST opens the file and closes it again, so there is no handle to release.
    return OpenFile(path.c_str(), &file, OF_EXIST) != HFILE_ERROR;
}

#ifdef _WIN32
// Two names of one file (letter case, short names, another spelling of the folder) are one
// file when the volume and the file index agree.
bool sameFile(const std::string &a, const std::string &b)
{
    // Equal names settle it without opening either file.
    if (sameName(a, b))
        return true;
    auto identity = [](const std::string &path, BY_HANDLE_FILE_INFORMATION *info) {
        // Access 0 asks only for the file's attributes, and sharing everything lets this work
        // while the file is in use elsewhere, for example as a loaded module.
        HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        const bool read = GetFileInformationByHandle(file, info) != FALSE;
        CloseHandle(file);
        return read;
    };
    BY_HANDLE_FILE_INFORMATION first, second;
    // When either file cannot be opened or queried, the two count as different.
    return identity(a, &first) && identity(b, &second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}
#else
bool sameFile(const std::string &a, const std::string &b) { return sameName(a, b); }
#endif

std::string filterProblem(const char *filterPath)
{
    // COM keeps the path of an in-process server in the default value of this key, which is why
    // readText() gets a null name below.
    const std::string path = "CLSID\\" + guidText(CLSID_ASIOSource) + "\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "the filter's class " + guidText(CLSID_ASIOSource) + " is not registered";
    std::string server;
    const bool read = readText(key, nullptr, &server);
    RegCloseKey(key);
    if (!read || server.empty())
        return "the filter's class names no file";
    if (!fileExists(server))
        return "the filter's class names " + server + ", which does not exist";
    // Without a filterPath, any existing file passes. With one, another copy of the filter
    // registered from a different folder is reported.
    if (filterPath && !sameFile(server, filterPath))
        return "the filter's class names " + server + ", not " + filterPath;
    return std::string();
}

struct Device {
    std::string driverKey;
    std::string friendlyName;
};

std::string readBagText(IPropertyBag *bag, LPCOLESTR name)
{
    VARIANT value;
    VariantInit(&value);
    std::string text;
    // A property that is missing or not a string gives an empty text, which matches neither a
    // class id nor a driver key.
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
        text = narrow(value.bstrVal);
    // Frees the string that Read() allocated, so the text has to be copied before this.
    VariantClear(&value);
    return text;
}

// The audio capture devices of the filter's class as hosts list them.
HRESULT ourDevices(std::vector<Device> *devices)
{
    ICreateDevEnum *enumerator = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void **>(&enumerator));
    if (FAILED(hr))
        return hr;
    IEnumMoniker *list = nullptr;
    hr = enumerator->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &list, 0);
    enumerator->Release();
    // With S_FALSE the list stays null, so the function must return before the loop uses it. No
    // devices is a success with an empty result.
    if (hr != S_OK)
        return FAILED(hr) ? hr : S_OK;  // S_FALSE: no device at all
    const std::string ours = guidText(CLSID_ASIOSource);
    IMoniker *moniker = nullptr;
    while (list->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag *bag = nullptr;
        // A device whose properties cannot be opened is passed over and does not fail the listing.
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag)))) {
            // The category holds the capture devices of other filters too; the class id picks out
            // ours.
            if (sameName(readBagText(bag, L"CLSID"), ours))
                devices->push_back({readBagText(bag, kDriverKeyProperty), readBagText(bag, L"FriendlyName")});
            bag->Release();
        }
        moniker->Release();
    }
    list->Release();
    return S_OK;
}

// Why the driver under `keyName` is not one the filter serves, or an empty text when it is;
// `driver` then holds what the catalogue reads of it.
std::string unusableReason(HKEY drivers, const char *keyName, CatalogueDriver *driver)
{
    // The catalogue only says yes or no. After a no, the steps below look at the key, the class id
    // and the server path in turn to find words for the reason, and a missing file is what remains
    // at the end.
    if (readCatalogueDriver(drivers, keyName, driver))
        return std::string();
    HKEY key = nullptr;
    if (RegOpenKeyExA(drivers, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "its registry key cannot be read";
    std::string classId;
    const bool hasClass = readText(key, "clsid", &classId);
    RegCloseKey(key);
    if (!hasClass)
        return "its registry key has no \"clsid\" value: reinstall the driver";
    // The test uses >= because classText also needs a byte for the null, which its zero
    // initialisation supplies.
    if (classId.size() >= static_cast<size_t>(kClassIdTextBytes))
        return "its \"clsid\" value is too long";
    char classText[kClassIdTextBytes] = {};
    std::memcpy(classText, classId.c_str(), classId.size());
    char server[kServerPathBytes] = {};
    findServerPath(classText, server);
    if (server[0] == '\0')
        return "its class " + classId + " is not registered: reinstall the driver";
    return std::string("its file ") + server + " is missing: reinstall the driver";
}

} // namespace

InstallationCheck checkInstallation(const char *filterPath)
{
    InstallationCheck check;
    check.filterProblem = filterProblem(filterPath);
    std::vector<Device> devices;
    // A failure here does not stop the check: the drivers are still gathered, and
    // reportInstallation() looks at the status before trusting hasDevice.
    check.status = ourDevices(&devices);

    HKEY drivers = nullptr;
    // Without this key there are no drivers to list, and the result goes back with an empty list
    // and the findings so far.
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\asio", &drivers) != ERROR_SUCCESS)
        return check;
    struct Selected {
        std::string displayName;
        std::string keyName;
    };
    std::vector<Selected> selected;
    char keyName[kDriverKeyNameBytes];
    // Ends at the first index that gives no key name, normally the end of the list. The loop only
    // reads, so the indexes stay valid.
    for (DWORD k = 0; RegEnumKeyA(drivers, k, keyName, kDriverKeyNameBytes) == ERROR_SUCCESS; ++k) {
        CatalogueDriver driver;
        DriverCheck result;
        result.reason = unusableReason(drivers, keyName, &driver);
        result.name = result.reason.empty() ? driver.displayName : keyName;
        // If keys "A" and "B" both display "Mix", "A" is kept and "B" is reported under its key
        // name with a reason. Since such a driver never enters `selected`, the names there are
        // unique and at most one can match.
        if (result.reason.empty()) {
            // Named by its key, since its name is the other driver's.
            for (const Selected &earlier : selected)
                if (earlier.displayName == driver.displayName) {
                    result.name = keyName;
                    result.reason = "the driver \"" + earlier.keyName + "\" before it has the same name \"" +
                                    driver.displayName + "\", and programs select drivers by name";
                }
        }
        if (result.reason.empty()) {
            // Devices are matched by driver key and not by friendly name, so the shown name plays
            // no part. An empty reason therefore goes with hasDevice, and a filled one with its
            // absence.
            selected.push_back({driver.displayName, keyName});
            for (const Device &device : devices)
                if (sameName(device.driverKey, keyName))
                    result.hasDevice = true;
            if (!result.hasDevice)
                result.reason = "the filter's registration made no device for it";
        }
        check.drivers.push_back(result);
    }
    RegCloseKey(drivers);
    return check;
}

int reportInstallation(const InstallationCheck &check, const char *width, std::FILE *out)
{
    // An unregistered filter comes first because it would leave every driver without a device, and
    // the lines per driver would hide the cause.
    if (!check.filterProblem.empty()) {
        std::fprintf(out, "%s: %s.\n", width, check.filterProblem.c_str());
        return kCheckFilterNotRegistered;
    }
    // This must come before the drivers: with a failed listing their missing devices would prove
    // nothing.
    if (FAILED(check.status)) {
        std::fprintf(out, "%s: the audio capture devices cannot be listed (0x%08lX).\n", width,
                     static_cast<unsigned long>(check.status));
        return kCheckCannotList;
    }
    int result = kCheckPassed;
    for (const DriverCheck &driver : check.drivers) {
        if (driver.hasDevice) {
            std::fprintf(out, "%s: \"%s\" is an audio capture device.\n", width, driver.name.c_str());
        } else {
            std::fprintf(out, "%s: the ASIO driver \"%s\" has no audio capture device: %s.\n", width,
                         driver.name.c_str(), driver.reason.c_str());
            // One driver without a device decides the exit code, but the loop goes on so that each
            // driver gets its line.
            result = kCheckDeviceMissing;
        }
    }
    // Having no drivers is worth a hint but is no failure: the result stays kCheckPassed.
    if (check.drivers.empty())
        std::fprintf(out, "%s: no ASIO driver is installed for %s programs; after installing one, run install.cmd again.\n",
                     width, std::strcmp(width, "x86") == 0 ? "32-bit" : "64-bit");
    return result;
}

int explainRegistrationFailure(const char *path, const char *width, std::FILE *out)
{
    // Tested before loading, so that a missing file gets its own message instead of a load error.
    if (!fileExists(path)) {
        std::fprintf(out, "%s: %s is missing: unpack the whole zip again.\n", width, path);
        return kModuleUnusable;
    }
    // A process can load only modules of its own width, so a 32-bit file given to the 64-bit
    // program also fails here.
    const HMODULE module = LoadLibraryA(path);
    if (!module) {
        std::fprintf(out, "%s: %s cannot be loaded (error %lu): the file is damaged or not a %s module; unpack the whole zip again.\n",
                     width, path, static_cast<unsigned long>(GetLastError()),
                     std::strcmp(width, "x86") == 0 ? "32-bit" : "64-bit");
        return kModuleUnusable;
    }
    // The entry is only looked up, not called, so this test registers nothing. The module is
    // unloaded before the registry is tried.
    const bool registers = GetProcAddress(module, "DllRegisterServer") != nullptr;
    FreeLibrary(module);
    if (!registers) {
        std::fprintf(out, "%s: %s has no registration entry: it is no ASIOSource.dll; unpack the whole zip again.\n",
                     width, path);
        return kModuleUnusable;
    }
    // Registration creates keys below the machine's classes: opening that key for creating
    // subkeys asks exactly for the right it needs, and creates nothing.
    HKEY classes = nullptr;
    const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes", 0, KEY_CREATE_SUB_KEY, &classes);
    if (status == ERROR_SUCCESS)
        RegCloseKey(classes);
    // Only a refusal for lack of rights gives kModuleNeedsRights, the one result for which running
    // as administrator can help.
    if (status == ERROR_ACCESS_DENIED) {
        std::fprintf(out, "%s: changing the registration of %s needs administrator rights.\n", width, path);
        return kModuleNeedsRights;
    }
    std::fprintf(out, "%s: %s loads, and changing its registration failed although the registry accepts writes; "
                      "security software may have blocked it.\n", width, path);
    return kModuleRegistrationFailed;
}
