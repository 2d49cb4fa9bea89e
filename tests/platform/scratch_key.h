// A registry key of the test's own below HKEY_CURRENT_USER\Software\ASIOSourceTests,
// removed with everything below it when the test ends, so tests can also run
// against a real registry.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform_tests {

// Deletes `name` below `parent` and all its subkeys.
inline void deleteTree(HKEY parent, const std::string &name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    char child[256];
    while (RegEnumKeyA(key, 0, child, sizeof child) == ERROR_SUCCESS)
        deleteTree(key, child);
    RegCloseKey(key);
    RegDeleteKeyA(parent, name.c_str());
}

class ScratchKey {
public:
    explicit ScratchKey(const std::string &name) : m_path("Software\\ASIOSourceTests\\" + name)
    {
        deleteTree(HKEY_CURRENT_USER, m_path);
        RegCreateKeyA(HKEY_CURRENT_USER, m_path.c_str(), &m_key);
    }
    ~ScratchKey()
    {
        RegCloseKey(m_key);
        deleteTree(HKEY_CURRENT_USER, m_path);
    }
    ScratchKey(const ScratchKey &) = delete;
    ScratchKey &operator=(const ScratchKey &) = delete;

    HKEY key() const { return m_key; }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    HKEY m_key = nullptr;
};

} // namespace platform_tests
