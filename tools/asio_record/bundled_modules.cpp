/*
 * Goes through a fixed table of modules in order: for each it settles on a path, loads the module
 * and calls its registration export. The first failure ends the walk with a message for the
 * caller, and modules registered before it stay registered.
 */
#include "tools/asio_record/bundled_modules.h"

#include "tools/asio_record/hresult_text.h"

#include "platform/platform.h"

#include <cstdio>

namespace {

struct BundledModule {
    const char *fileName;
    const char *buildPath;
};

const BundledModule kBundledModules[] = {
    {ASIORECORD_DRIVER_FILE_NAME, ASIORECORD_DRIVER_BUILD_PATH},
    {ASIORECORD_FILTER_FILE_NAME, ASIORECORD_FILTER_BUILD_PATH},
};

// The trailing separator is kept so that a file name can be appended directly: "C:\bin\rec.exe"
// gives "C:\bin\". With no separator the result is empty, and the name is then looked up relative
// to the current directory.
std::string executableDirectory() {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    const size_t slash = dir.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
}

// Existence means that the file opens for reading, so an unreadable one sends the caller to the
// build path.
bool fileExists(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

bool registerBundledModules(std::string *error) {
    for (const BundledModule &m : kBundledModules) {
        std::string path = executableDirectory() + m.fileName;
        // The build path is not tested here; if it is wrong too, LoadLibraryA fails and the
        // message names both places.
        if (!fileExists(path)) path = m.buildPath;
        HMODULE module = LoadLibraryA(path.c_str());
        if (!module) {
            *error = std::string("cannot load ") + m.fileName + " (looked beside the program and at " + m.buildPath + ")";
            return false;
        }
        using Register = HRESULT(STDAPICALLTYPE *)();
        const auto registerServer =
            reinterpret_cast<Register>(reinterpret_cast<void *>(GetProcAddress(module, "DllRegisterServer")));
        // A module without the export is treated as one that refused, with E_FAIL as its code.
        const HRESULT hr = registerServer ? registerServer() : E_FAIL;
        // The module stays loaded: COM loads it again by its registered path.
        if (FAILED(hr)) {
            *error = path + " refused to register: " + hex(hr);
            return false;
        }
    }
    return true;
}
