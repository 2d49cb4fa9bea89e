#include "tools/asio_record/installed_drivers.h"

#include "platform/platform.h"

#include <cstring>

namespace {

bool readText(HKEY key, const char *subkey, const char *name, std::string *out) {
    HKEY opened = nullptr;
    if (subkey && RegOpenKeyExA(key, subkey, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    BYTE data[1024];
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    const LONG err = RegQueryValueExA(opened ? opened : key, name, nullptr, &type, data, &size);
    if (opened) RegCloseKey(opened);
    if (err != ERROR_SUCCESS) return false;
    data[size] = 0;
    *out = reinterpret_cast<const char *>(data);
    return true;
}

bool serverFileExists(const std::string &classId) {
    std::string path;
    if (!readText(HKEY_CLASSES_ROOT, ("CLSID\\" + classId + "\\InprocServer32").c_str(), nullptr, &path)) return false;
    OFSTRUCT info;
    std::memset(&info, 0, sizeof info);
    info.cBytes = sizeof info;
    return OpenFile(path.c_str(), &info, OF_EXIST) != HFILE_ERROR;
}

}  // namespace

std::string asioDisplayName(const std::string &name) {
    return name.size() < 32 ? name : name.substr(0, 28) + "...";
}

std::vector<InstalledDriver> listInstalledDrivers() {
    std::vector<InstalledDriver> drivers;
    HKEY asio = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\asio", &asio) != ERROR_SUCCESS) return drivers;
    char keyName[128];
    for (DWORD index = 0; RegEnumKeyA(asio, index, keyName, sizeof keyName) == ERROR_SUCCESS; ++index) {
        InstalledDriver driver;
        driver.keyName = keyName;
        if (!readText(asio, keyName, "clsid", &driver.classId) || !serverFileExists(driver.classId)) continue;
        std::string description;
        driver.displayName = asioDisplayName(readText(asio, keyName, "description", &description) ? description
                                                                                                 : driver.keyName);
        drivers.push_back(driver);
    }
    RegCloseKey(asio);
    return drivers;
}
