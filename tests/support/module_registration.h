// Test helpers for COM modules built by this tree: load one by its build path, call its
// DllRegisterServer/DllUnregisterServer/DllCanUnloadNow, and read registry text values.
// They work natively (the platform's in-process registry) and under Wine (the prefix's
// registry), where tests must remove what they register.
#pragma once

#include "platform/platform.h"

#include <optional>
#include <string>

// The path of a module given as CMake's $<TARGET_FILE:...> in the form LoadLibraryA takes on
// this target: unchanged natively, on Wine's drive Z: (the Unix root) with backslashes.
std::string builtModulePath(const std::string &buildPath);

class ComModule {
public:
    explicit ComModule(const std::string &buildPath);
    ~ComModule();
    ComModule(const ComModule &) = delete;
    ComModule &operator=(const ComModule &) = delete;

    bool loaded() const { return m_module != nullptr; }
    HMODULE handle() const { return m_module; }
    // The loaded file's full path as GetModuleFileNameA reports it.
    std::string fileName() const;

    // Each returns E_FAIL when the module or the export is missing.
    HRESULT registerServer() const;
    HRESULT unregisterServer() const;
    HRESULT canUnloadNow() const;
    HRESULT getClassObject(REFCLSID clsid, REFIID iid, void **out) const;

private:
    HRESULT callExport(const char *name) const;
    HMODULE m_module = nullptr;
};

// The text of value `name` (null: the default value) of key `path` under `root`; nothing when
// the key or the value is missing.
std::optional<std::string> readRegistryText(HKEY root, const std::string &path, const char *name);
bool registryKeyExists(HKEY root, const std::string &path);
