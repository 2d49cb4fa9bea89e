// Registrations written into either registry view as each width's installer writes them:
// drivers and classes, the filter's class among them. What a test writes is removed again
// through handles of the same view, since the registry under Wine outlives the test.
#pragma once

#include "ASIOSource/asio/driver_catalogue.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

// The test executable's own path: an existing file to register as a server.
inline std::string selfPath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

inline std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

inline REGSAM viewFlag(DriverWidth width)
{
    return width == DriverWidth::bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

inline std::string guidText(const GUID &guid)
{
    WCHAR wide[40];
    StringFromGUID2(guid, wide, 40);
    std::string text;
    for (const WCHAR *c = wide; *c != 0; ++c)
        text += static_cast<char>(*c);
    return text;
}

// Keys written into a registry view, removed again in reverse order by removeWritten or at
// the end.
class RegistryWrites {
public:
    RegistryWrites() = default;
    RegistryWrites(const RegistryWrites &) = delete;
    RegistryWrites &operator=(const RegistryWrites &) = delete;
    ~RegistryWrites() { removeWritten(); }

    void removeWritten()
    {
        for (auto it = m_written.rbegin(); it != m_written.rend(); ++it) {
            HKEY parent = nullptr;
            if (RegOpenKeyExA(it->root, it->parent.c_str(), 0, KEY_ALL_ACCESS | viewFlag(it->width), &parent) ==
                ERROR_SUCCESS) {
                RegDeleteKeyA(parent, it->leaf.c_str());
                RegCloseKey(parent);
            }
        }
        m_written.clear();
    }

    void setText(DriverWidth width, HKEY root, const std::string &parent, const std::string &leaf, const char *name,
                 const std::string &text)
    {
        HKEY key = nullptr;
        const std::string path = parent + "\\" + leaf;
        ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | viewFlag(width), nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        m_written.push_back({width, root, parent, leaf});
    }

    void registerClass(DriverWidth width, const std::string &classId, const std::string &server)
    {
        setText(width, HKEY_CLASSES_ROOT, "clsid", classId, nullptr, "class");
        setText(width, HKEY_CLASSES_ROOT, "clsid\\" + classId, "InprocServer32", nullptr, server);
    }

    void registerDriver(DriverWidth width, const std::string &key, const std::string &classId,
                        const std::string &description)
    {
        setText(width, HKEY_LOCAL_MACHINE, "software", "asio", "", "");
        setText(width, HKEY_LOCAL_MACHINE, "software\\asio", key, "clsid", classId);
        setText(width, HKEY_LOCAL_MACHINE, "software\\asio", key, "description", description);
    }

private:
    struct Written {
        DriverWidth width;
        HKEY root;
        std::string parent;
        std::string leaf;
    };
    std::vector<Written> m_written;
};

// Whether `driver`'s class is one of the test classes below; under Wine the registry may hold
// other drivers.
inline bool ofTestClass(const CatalogueDriver &driver)
{
    return std::strncmp(driver.classIdText, "{00a5e0f2-", 10) == 0;
}

// Test driver classes.
inline const char *const kClassOf64 = "{00A5E0F2-0000-4000-8000-000000000064}";
inline const char *const kClassOf32 = "{00A5E0F2-0000-4000-8000-000000000032}";
inline const char *const kClassOfBoth = "{00A5E0F2-0000-4000-8000-0000000000B0}";
