// Modules: LoadLibrary, GetProcAddress, FreeLibrary and GetModuleFileName over
// the dynamic loader. A module handle is the module's load address, as on
// Windows, so the handle DllMain receives and the one LoadLibrary returns are
// the same and GetModuleFileName accepts either.

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/native/fault_injection.h"
#include "platform/native/kernel.h"
#include "platform/native/unicode.h"

namespace {

struct LoadedModule {
    void *loaderHandle;
    int references;
};

struct LoadedModules {
    std::mutex mutex;
    std::map<HMODULE, LoadedModule> handles;
};

LoadedModules &loadedModules()
{
    static LoadedModules modules;
    return modules;
}

HMODULE moduleOfLoaderHandle(void *loaderHandle)
{
    link_map *map = nullptr;
    if (dlinfo(loaderHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return nullptr;
    Dl_info info{};
    if (map->l_ld == nullptr || dladdr(map->l_ld, &info) == 0)
        return reinterpret_cast<HMODULE>(map->l_addr);
    return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE executableModule()
{
    static HMODULE executable = moduleOfLoaderHandle(dlopen(nullptr, RTLD_LAZY));
    return executable;
}

std::string executablePath()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// The full path of the module, empty when the handle names none.
std::string modulePath(HMODULE module)
{
    if (module == nullptr || module == executableModule())
        return executablePath();
    Dl_info info{};
    if (dladdr(module, &info) == 0 || info.dli_fbase != module || info.dli_fname == nullptr)
        return {};
    if (info.dli_fname[0] == '/')
        return info.dli_fname;
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) != nullptr ? std::string(resolved) : std::string(info.dli_fname);
}

// Windows' rule: a name that does not fit is cut to nSize - 1 characters and
// a terminator, the result is nSize and the last error says so.
template <typename Char>
DWORD copyModuleName(const std::basic_string<Char> &name, Char *buffer, DWORD nSize)
{
    if (name.size() + 1 > nSize) {
        if (nSize > 0) {
            std::memcpy(buffer, name.data(), (nSize - 1) * sizeof(Char));
            buffer[nSize - 1] = Char(0);
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
    buffer[name.size()] = Char(0);
    return static_cast<DWORD>(name.size());
}

// Resolves the module's path, or fails the way GetModuleFileName does.
bool pathForModuleFileName(const char *function, HMODULE module, std::string *path)
{
    LONG failure = 0;
    if (platform::native::injectedFailure(function, &failure)) {
        SetLastError(static_cast<DWORD>(failure));
        return false;
    }
    *path = modulePath(module);
    if (path->empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

HMODULE PlatformModuleFromAddress(const void *address)
{
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0)
        return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName)
{
    LONG failure = 0;
    if (platform::native::injectedFailure("LoadLibraryA", &failure)) {
        SetLastError(static_cast<DWORD>(failure));
        return nullptr;
    }
    if (lpLibFileName == nullptr || lpLibFileName[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The module's DllMain runs inside dlopen and may call back into the
    // platform, so no lock is held here. A bare file name is looked for in
    // the executable's directory first, as Windows does.
    void *loaderHandle = nullptr;
    if (std::strchr(lpLibFileName, '/') == nullptr) {
        std::string besideExecutable = executablePath();
        besideExecutable = besideExecutable.substr(0, besideExecutable.find_last_of('/') + 1) + lpLibFileName;
        loaderHandle = dlopen(besideExecutable.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (loaderHandle == nullptr)
        loaderHandle = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    if (loaderHandle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE module = moduleOfLoaderHandle(loaderHandle);
    LoadedModules &modules = loadedModules();
    std::lock_guard<std::mutex> hold(modules.mutex);
    LoadedModule &entry = modules.handles[module];
    entry.loaderHandle = loaderHandle;
    ++entry.references;
    return module;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
    if (lpLibFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryA(platform::native::narrow(lpLibFileName).c_str());
}

// Each LoadLibrary holds one reference of the loader's; the module goes when
// the last one is released.
BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    void *loaderHandle = nullptr;
    {
        LoadedModules &modules = loadedModules();
        std::lock_guard<std::mutex> hold(modules.mutex);
        auto found = modules.handles.find(hLibModule);
        if (found == modules.handles.end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        loaderHandle = found->second.loaderHandle;
        if (--found->second.references == 0)
            modules.handles.erase(found);
    }
    // DllMain runs inside dlclose, outside the lock.
    dlclose(loaderHandle);
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    // Ordinals (a name pointer below 64 KiB) are not supported natively.
    if (lpProcName == nullptr || reinterpret_cast<ULONG_PTR>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void *symbol = nullptr;
    if (hModule == nullptr || hModule == executableModule()) {
        symbol = dlsym(dlopen(nullptr, RTLD_LAZY), lpProcName);
    } else {
        std::string path = modulePath(hModule);
        void *loaderHandle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (loaderHandle == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        symbol = dlsym(loaderHandle, lpProcName);
        dlclose(loaderHandle);
    }
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    std::string path;
    if (!pathForModuleFileName("GetModuleFileNameA", hModule, &path))
        return 0;
    return copyModuleName(path, lpFilename, nSize);
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    std::string path;
    if (!pathForModuleFileName("GetModuleFileNameW", hModule, &path))
        return 0;
    return copyModuleName(platform::native::widen(path), lpFilename, nSize);
}

// No thread notifications are ever sent natively, so there is nothing to turn off.
BOOL WINAPI DisableThreadLibraryCalls(HMODULE)
{
    return TRUE;
}

} // extern "C"
