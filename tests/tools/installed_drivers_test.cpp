// The recorder's list of installed ASIO drivers follows the registry as the filter reads it.
// The entries are written under names of this test's own and removed again, so the test also
// runs against a real registry.
#include "tools/asio_record/installed_drivers.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes a table of driver entries into the registry, lists the installed drivers and compares the
// display names with the four that should survive. For each row the fixture writes up to two keys,
// the driver's own entry and its class with the server path, and deletes them after the test. The
// server path is built from this executable's path, so a row decides by one flag whether its
// server file exists. The name shortening is also tested alone, without the registry.
struct Entry {
    const char *key;
    const char *classId;     // null: no "clsid" value
    const char *description; // null: no "description" value
    bool serverExists;
};

// Missing File has a class whose server file does not exist and No Class has no class at all, so
// those two must not be listed. Undescribed falls back to its key name.
const Entry kEntries[] = {
    {"RecorderTest Described", "{BEB0AB80-254C-49E3-87FF-51BFC3A51A60}", "RecorderTest Card", true},
    {"RecorderTest Undescribed", "{9C0ECFC4-59DA-40A4-A574-98CDD3BB96DE}", nullptr, true},
    {"RecorderTest Long", "{57D462E6-F756-4C79-B20E-24565DF5C22C}",
     "RecorderTest description of forty chars", true},
    {"RecorderTest Missing File", "{B35AE473-FDC5-41D7-B838-751A734EAF8E}", "RecorderTest Gone", false},
    {"RecorderTest No Class", nullptr, "RecorderTest Classless", true},
    // Too long for the filter to read: it is selected by its key name, so it is listed so.
    {"RecorderTest Overlong", "{0F8C4B1E-6A0C-4C53-9B9E-3E7F1E0D2A11}",
     "RecorderTest description of three hundred characters "
     "..............................................................................................."
     "..............................................................................................."
     ".........................................................",
     true},
};

// Creating a key that exists just opens it, so a second call on one path adds a value beside the
// first. A null name sets the key's default value.
void setText(HKEY root, const std::string &path, const char *name, const std::string &text) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(root, path.c_str(), &key));
    // The stored size counts the terminating null, as REG_SZ data requires.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                                            static_cast<DWORD>(text.size() + 1)));
    RegCloseKey(key);
}

class InstalledDriversTest : public ::testing::Test {
protected:
    void SetUp() override {
        char self[MAX_PATH] = {};
        // The running executable is a file certain to exist.
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        for (const Entry &e : kEntries) {
            const std::string asio = std::string("software\\asio\\") + e.key;
            if (e.classId) {
                setText(HKEY_LOCAL_MACHINE, asio, "clsid", e.classId);
                const std::string server = std::string(self) + (e.serverExists ? "" : ".missing");
                setText(HKEY_CLASSES_ROOT, std::string("CLSID\\") + e.classId + "\\InprocServer32", nullptr, server);
            }
            if (e.description) setText(HKEY_LOCAL_MACHINE, asio, "description", e.description);
        }
    }

    void TearDown() override {
        // RegDeleteKeyA refuses a key that has subkeys, so InprocServer32 goes before its class.
        // The parent keys stay, as they may hold other entries.
        for (const Entry &e : kEntries) {
            HKEY asio = nullptr;
            if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\asio", &asio) == ERROR_SUCCESS) {
                RegDeleteKeyA(asio, e.key);
                RegCloseKey(asio);
            }
            if (e.classId) {
                const std::string cls = std::string("CLSID\\") + e.classId;
                RegDeleteKeyA(HKEY_CLASSES_ROOT, (cls + "\\InprocServer32").c_str());
                RegDeleteKeyA(HKEY_CLASSES_ROOT, cls.c_str());
            }
        }
    }
};

TEST_F(InstalledDriversTest, DriversAreListedByDisplayNameAndEntriesWithoutAServerAreLeftOut) {
    std::vector<std::string> names;
    for (const InstalledDriver &d : listInstalledDrivers()) {
        // Matching the prefix at position 0 ignores other drivers on a real registry.
        if (d.keyName.rfind("RecorderTest", 0) == 0) names.push_back(d.displayName);
    }
    // Sorting removes any dependence on registry order; lowercase "description" sorts after the
    // capitals.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"RecorderTest Card", "RecorderTest Overlong", "RecorderTest Undescribed",
                                               "RecorderTest description of ..."};
    EXPECT_EQ(expected, names);
}

TEST(AsioDisplayName, NamesOf32CharactersOrMoreAreCutTo28AndAnEllipsis) {
    EXPECT_EQ("Short", asioDisplayName("Short"));
    EXPECT_EQ(std::string(31, 'a'), asioDisplayName(std::string(31, 'a')));
    // 28 characters and three dots make 31, the longest length that passes uncut.
    EXPECT_EQ(std::string(28, 'b') + "...", asioDisplayName(std::string(32, 'b')));
    EXPECT_EQ(31u, asioDisplayName(std::string(100, 'c')).size());
}

}  // namespace
