/*
 * Loads a COM module from its build path, calls its entry points by name, and reads the registry
 * so that a test can see what registration left there. The handle taken in the constructor serves
 * each export call and is freed in the destructor, so a ComModule must outlive the objects a test
 * got from its class object. The registry functions need no loaded module.
 */
#include "tests/support/module_registration.h"

#include <vector>

std::string builtModulePath(const std::string &buildPath) {
#ifdef _WIN32
    std::string path = buildPath;
    for (char &c : path) {
        if (c == '/') c = '\\';
    }
    // /build/a.dll becomes Z:\build\a.dll; C:/build/a.dll has its drive letter already and only
    // gets its slashes turned.
    return path.size() > 1 && path[1] == ':' ? path : "Z:" + path;
#else
    return buildPath;
#endif
}

ComModule::ComModule(const std::string &buildPath) : m_module(LoadLibraryA(builtModulePath(buildPath).c_str())) {}

ComModule::~ComModule() {
    if (m_module) FreeLibrary(m_module);
}

std::string ComModule::fileName() const {
    char path[MAX_PATH] = {};
    const DWORD n = m_module ? GetModuleFileNameA(m_module, path, MAX_PATH) : 0;
    // Without a module, or when the query fails, n is 0 and the result is an empty string.
    return std::string(path, n);
}

HRESULT ComModule::callExport(const char *name) const {
    if (!m_module) return E_FAIL;
    using Export = HRESULT(STDAPICALLTYPE *)();
    const auto fn = reinterpret_cast<Export>(reinterpret_cast<void *>(GetProcAddress(m_module, name)));
    return fn ? fn() : E_FAIL;
}

HRESULT ComModule::registerServer() const { return callExport("DllRegisterServer"); }
HRESULT ComModule::unregisterServer() const { return callExport("DllUnregisterServer"); }
HRESULT ComModule::canUnloadNow() const { return callExport("DllCanUnloadNow"); }

HRESULT ComModule::getClassObject(REFCLSID clsid, REFIID iid, void **out) const {
    if (!m_module) return E_FAIL;
    using Export = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, void **);
    const auto fn = reinterpret_cast<Export>(reinterpret_cast<void *>(GetProcAddress(m_module, "DllGetClassObject")));
    return fn ? fn(clsid, iid, out) : E_FAIL;
}

std::optional<std::string> readRegistryText(HKEY root, const std::string &path, const char *name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::string> text;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // Stored text may or may not include its terminating zero, and size counts it when it
        // does, so trailing zeros are stripped below. A value that is present but empty gives an
        // empty string, not nullopt.
        std::vector<BYTE> data(size + 1, 0);
        if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            std::string value(reinterpret_cast<const char *>(data.data()), size);
            while (!value.empty() && value.back() == '\0') value.pop_back();
            text = value;
        }
    }
    RegCloseKey(key);
    return text;
}

bool registryKeyExists(HKEY root, const std::string &path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}
