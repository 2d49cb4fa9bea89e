// The driver catalogue against fake drivers installed as real ones are: what it reads of each
// driver, and that every name it shows selects that very driver through the loader.
#include "tests/asio/engine_test_support.h"

#include "asiosource/asiosource.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/registry_views.h"
#include "tests/support/scratch_directory.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

class DriverCatalogueTest : public EngineTest {
protected:
    // The returned reference stays valid across later installs. When the vector grows it moves the
    // pointers, not the fakes they own.
    FakeAsioDriver &install(const std::string &key, std::optional<std::string> description)
    {
        FakeAsioOptions options;
        options.keyName = key;
        options.description = std::move(description);
        fakes.push_back(std::make_unique<FakeAsioDriver>(options));
        return *fakes.back();
    }

    std::vector<std::unique_ptr<FakeAsioDriver>> fakes;
};

TEST_F(DriverCatalogueTest, eachDriverIsReadWithTheNameThatSelectsIt)
{
    // `name` is the full name kept for the driver and `shown` the shortened one. They differ when
    // the description is longer than the display name can hold.
    struct Row {
        std::string key;
        std::optional<std::string> description;
        std::string name;
        std::string shown;
    };
    const std::string overlong(300, 'o');
    // 12 + 188 = 200 characters. The name keeps the first 127 of them; the display name keeps 28
    // and adds three dots, 31 in all.
    const std::string long200 = "Two hundred " + std::string(188, 'x');
    const Row rows[] = {
        {"Plain", "Plain Card", "Plain Card", "Plain Card"},
        {"Bare Key", std::nullopt, "Bare Key", "Bare Key"},
        {"Forty", "A description of forty characters, long", "A description of forty characters, long",
         "A description of forty chara..."},
        {"Two Hundred", long200, long200.substr(0, 127), long200.substr(0, 28) + "..."},
        // Too long to read: the key name stands in, as the loader matches it.
        {"Overlong Description", overlong, "Overlong Description", "Overlong Description"},
    };
    for (const Row &row : rows)
        install(row.key, row.description);

    const std::vector<CatalogueDriver> drivers = selectableDrivers();
    ASSERT_EQ(drivers.size(), std::size(rows));
    // The list is a snapshot, so it is built anew to contain the drivers installed above. It is a
    // global raw pointer, and the old list is deleted before being replaced.
    delete driverList;
    driverList = new DriverList();
    // The registry hands out subkeys in an order of its own.
    for (size_t i = 0; i < drivers.size(); ++i) {
        const CatalogueDriver &driver = drivers[i];
        SCOPED_TRACE(driver.keyName);
        // Finds the row by key name. Fakes were installed in row order, so the same index gives
        // the matching fake; the ASSERT guards both accesses against a key that is not in the
        // table.
        size_t r = 0;
        while (r < std::size(rows) && rows[r].key != driver.keyName)
            ++r;
        ASSERT_LT(r, std::size(rows));
        const Row &row = rows[r];
        FakeAsioDriver &fake = *fakes[r];
        EXPECT_EQ(std::string(driver.keyName), row.key);
        EXPECT_EQ(std::string(driver.name), row.name);
        EXPECT_EQ(std::string(driver.displayName), row.shown);
        EXPECT_EQ(std::string(driver.classIdText), lower(fake.classIdText()));
        EXPECT_TRUE(IsEqualGUID(driver.classId, fake.classId()));
        // The fakes register this test program as their server, and paths are compared without
        // regard to case.
        EXPECT_EQ(lower(driver.serverPath), lower(selfPath()));

        // The previous driver is let go first, so the count of one living object below proves that
        // this name loaded this fake.
        driverList->removeCurrentDriver();
        ASSERT_TRUE(driverList->loadDriver(driver.displayName));
        // Catalogue and loader must number the drivers alike, since an index from one is compared
        // with an index from the other.
        EXPECT_EQ(driverList->currentIndex, static_cast<int32_t>(i));
        EXPECT_EQ(fake.objectsAlive(), 1);
    }
}

TEST_F(DriverCatalogueTest, aDriverWhoseDisplayNameAnEarlierOneCarriesIsNotSelectable)
{
    // Key names in the order the registry lists them.
    install("A First", "Shared Name");
    install("B Second", "Shared Name");
    // Both long descriptions are cut to "Shared Name, but longer than...", so the fourth driver
    // collides with the third although their full names differ. The third does not collide with
    // "Shared Name", because the shown names are compared whole.
    install("C Third", "Shared Name, but longer than thirty-two");
    install("D Fourth", "Shared Name, but longer than thirty-two too");
    install("E Fifth", "Own Name");

    std::vector<std::string> keys;
    for (const CatalogueDriver &driver : selectableDrivers())
        keys.push_back(driver.keyName);
    EXPECT_EQ(keys, (std::vector<std::string>{"A First", "C Third", "E Fifth"}));

    int visited = 0;
    // The plain visit reports duplicates too: five drivers here against three selectable ones. The
    // callback is a function pointer, so the lambda captures nothing and gets its counter through
    // the void pointer.
    visitDriverCatalogue([](const CatalogueDriver &, void *count) { ++*static_cast<int *>(count); }, &visited);
    EXPECT_EQ(visited, 5);
}

// Installers register and remove classes at any time; a driver's class is looked up by its
// identifier, so a catalogue read meanwhile still finds every installed driver.
TEST_F(DriverCatalogueTest, aDriverStaysSelectableWhileOtherClassesComeAndGo)
{
    install("Steady Card", "Steady Card");
    // Classes whose keys sort before the driver's, as a system has hundreds, and more that come
    // and go: each removal moves the keys after it.
    constexpr int kClasses = 500;
    // Takes the array by reference so that sizeof yields its 64 bytes and not the size of a
    // pointer.
    auto className = [](char (&name)[64], int n) {
        std::snprintf(name, sizeof name, "clsid\\{00A5E0F1-0000-4000-8000-%012X}", n);
    };
    for (int n = 0; n < kClasses; ++n) {
        char name[64];
        className(name, n);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, name, &key), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    std::atomic<bool> done{false};
    std::atomic<int> churned{0};
    std::thread installer([&] {
        // Cycles through 16 keys. Each odd step removes its own key and the one before it: step 0
        // adds key 0, step 1 adds key 1 and removes both.
        for (unsigned n = 0; !done.load(); n = (n + 1) % 16, churned.fetch_add(1)) {
            char name[64];
            std::snprintf(name, sizeof name, "clsid\\{00A5E0F0-0000-4000-8000-0000000000%02X}", n);
            HKEY key = nullptr;
            if (RegCreateKeyA(HKEY_CLASSES_ROOT, name, &key) == ERROR_SUCCESS)
                RegCloseKey(key);
            if (n % 2 == 1) {
                std::snprintf(name, sizeof name, "clsid\\{00A5E0F0-0000-4000-8000-0000000000%02X}", n - 1);
                RegDeleteKeyA(HKEY_CLASSES_ROOT, name);
                std::snprintf(name, sizeof name, "clsid\\{00A5E0F0-0000-4000-8000-0000000000%02X}", n);
                RegDeleteKeyA(HKEY_CLASSES_ROOT, name);
            }
        }
    });
    // Waits until the installer has completed a step, so the reads below really overlap with its
    // changes.
    while (churned.load() == 0)
        std::this_thread::yield();
    int missed = 0;
    // One driver is installed, so a size other than 1 is a miss. Misses are counted rather than
    // asserted on the spot, which lets the thread be joined on every path from here.
    for (int i = 0; i < 200; ++i)
        missed += selectableDrivers().size() == 1 ? 0 : 1;
    done = true;
    // Destroying a std::thread that has not been joined ends the program, so this comes before the
    // clean-up and the final check.
    installer.join();
    for (int n = 0; n < kClasses; ++n) {
        char name[64];
        className(name, n);
        RegDeleteKeyA(HKEY_CLASSES_ROOT, name);
    }
    EXPECT_EQ(missed, 0) << "catalogue reads without the installed driver";
}

// A class identifier is the name of one key; one that names a path finds no class.
TEST_F(DriverCatalogueTest, aClassIdentifierWithASeparatorNamesNoClass)
{
    FakeAsioDriver &fake = install("Pathed Card", "Pathed Card");
    char text[kClassIdTextBytes];
    char path[kServerPathBytes];
    // The unmodified identifier is looked up first, so the refusal below is due to the appended
    // path and not to a missing class.
    std::snprintf(text, sizeof text, "%s", fake.classIdText().c_str());
    EXPECT_EQ(findServerPath(text, path), 0);
    std::snprintf(text, sizeof text, "%s\\..", fake.classIdText().c_str());
    EXPECT_EQ(findServerPath(text, path), -1);
    text[0] = '\0';
    EXPECT_EQ(findServerPath(text, path), -1);
}

TEST_F(DriverCatalogueTest, withoutTheDriversKeyTheCatalogueIsEmpty)
{
    EXPECT_TRUE(selectableDrivers().empty());
}


// Registrations in either view, removed before the engine's own teardown.
class RegistryViewsTest : public EngineTest, protected RegistryWrites {
protected:
    void TearDown() override
    {
        // Removes what the test registered in both views, also when the test ended early on a
        // failed ASSERT.
        removeWritten();
        EngineTest::TearDown();
    }

    // The drivers of the test's classes in `width`'s catalogue.
    static std::vector<CatalogueDriver> visit(DriverWidth width)
    {
        std::vector<CatalogueDriver> drivers;
        visitDriverCatalogueOfWidth(
            width,
            [](const CatalogueDriver &driver, void *into) {
                // Drivers that are really installed on the machine also appear in the catalogue.
                // They are left out here, so the expected lists hold on any system.
                if (ofTestClass(driver))
                    static_cast<std::vector<CatalogueDriver> *>(into)->push_back(driver);
            },
            &drivers);
        return drivers;
    }
};

TEST_F(RegistryViewsTest, eachWidthsCatalogueHoldsTheDriversRegisteredForItTaggedWithIt)
{
    if (!hasRegistryView(otherWidth(kOwnWidth)))
        GTEST_SKIP() << "a 32-bit system has one registry view";
    const std::string server = selfPath();
    registerClass(DriverWidth::bits64, kClassOf64, server);
    registerClass(DriverWidth::bits32, kClassOf32, server);
    registerClass(DriverWidth::bits64, kClassOfBoth, server);
    registerClass(DriverWidth::bits32, kClassOfBoth, server);
    struct Row {
        DriverWidth width;
        const char *key;
        const char *classId;
    };
    const Row rows[] = {
        {DriverWidth::bits64, "Only 64", kClassOf64},
        {DriverWidth::bits32, "Only 32", kClassOf32},
        {DriverWidth::bits64, "Both Widths", kClassOfBoth},
        {DriverWidth::bits32, "Both Widths", kClassOfBoth},
        // A driver's class is read in the driver's own view: one registered only in the
        // other view is no driver of this width.
        {DriverWidth::bits32, "Class In The Other View", kClassOf64},
    };
    // The description carries the view it was written to, so "Both Widths x64" and "Both Widths
    // x86" can be told apart although key and class are the same.
    for (const Row &row : rows)
        registerDriver(row.width, row.key, row.classId,
                       std::string(row.key) + (row.width == DriverWidth::bits64 ? " x64" : " x86"));

    // Names come in the order of their keys. "Class In The Other View" is missing from the 32-bit
    // list, because its class was registered in the 64-bit view alone.
    const auto expected = [](DriverWidth width) {
        return width == DriverWidth::bits64 ? std::vector<std::string>{"Both Widths x64", "Only 64 x64"}
                                            : std::vector<std::string>{"Both Widths x86", "Only 32 x86"};
    };
    for (DriverWidth width : {DriverWidth::bits64, DriverWidth::bits32}) {
        SCOPED_TRACE(static_cast<int>(width));
        std::vector<std::string> names;
        for (const CatalogueDriver &driver : visit(width)) {
            EXPECT_EQ(driver.width, width) << driver.name;
            EXPECT_EQ(lower(driver.serverPath), lower(server));
            names.push_back(driver.name);
        }
        EXPECT_EQ(names, expected(width));
    }

    // Every caller of the module's own catalogue reads its own view alone, tagged so.
    std::vector<std::string> own;
    for (const CatalogueDriver &driver : selectableDrivers()) {
        EXPECT_EQ(driver.width, kOwnWidth);
        // Compares the first 10 characters, the opening brace up to the first hyphen, which picks
        // out the test's classes. The pattern is lower case because the catalogue gives
        // identifiers in lower case.
        if (std::strncmp(driver.classIdText, "{00a5e0f2-", 10) == 0)
            own.push_back(driver.name);
    }
    EXPECT_EQ(own, expected(kOwnWidth));
}

#ifdef _WIN32
// Drivers install into System32 as their width sees it: a 64-bit one into the 64-bit system
// folder, which a 32-bit process reaches as Sysnative, a 32-bit one into SysWOW64.
TEST_F(RegistryViewsTest, aServerFileInTheOtherWidthsSystemFolderIsFoundWhereThatWidthKeepsIt)
{
    if (!hasRegistryView(otherWidth(kOwnWidth)))
        GTEST_SKIP() << "a 32-bit system has one registry view";
    char system[MAX_PATH];
    char otherSystem[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    // `system` is the path under which each width knows its own system folder, while `otherSystem`
    // is the path by which this process reaches the other width's folder. The file is written
    // through the second and registered under the first.
    if (kOwnWidth == DriverWidth::bits64) {
        ASSERT_GT(GetSystemWow64DirectoryA(otherSystem, MAX_PATH), 0u);
    } else {
        ASSERT_GT(GetSystemWindowsDirectoryA(otherSystem, MAX_PATH), 0u);
        std::strcat(otherSystem, "\\Sysnative");
    }
    const std::string file = "\\asiosource-catalogue-test.dll";
    // A file of this name in this process's own system folder would let the lookup succeed without
    // any translation of the path.
    std::remove((std::string(system) + file).c_str());
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the catalogue looks for it.
    ASSERT_TRUE(std::ofstream(otherSystem + file) << "module");
    registerClass(otherWidth(kOwnWidth), kClassOfBoth, system + file);
    registerDriver(otherWidth(kOwnWidth), "In Its System Folder", kClassOfBoth, "In Its System Folder");
    const std::vector<CatalogueDriver> drivers = visit(otherWidth(kOwnWidth));
    // Removed before the checks, so a failing ASSERT leaves no file in a system folder.
    std::remove((otherSystem + file).c_str());
    ASSERT_EQ(drivers.size(), 1u) << "the driver whose file is in " << otherSystem;
    EXPECT_EQ(lower(drivers[0].serverPath), lower(system + file)) << "the path as registered";
}
#endif

TEST_F(RegistryViewsTest, eachWidthsFilterFolderIsWhereThatWidthRegisteredTheFilter)
{
    if (!hasRegistryView(otherWidth(kOwnWidth)))
        GTEST_SKIP() << "a 32-bit system has one registry view";
    ScratchDirectory scratch;
    // Each width gets a folder of its own with a real file in it, since a registration counts only
    // while its file exists.
    const std::string folders[] = {scratch.path("x64"), scratch.path("x86")};
    for (const std::string &folder : folders) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/ASIOSource.dll") << "module";
    }
    const std::string classId = guidText(CLSID_ASIOSource);
    char folder[kServerPathBytes];
    EXPECT_EQ(findServerFolder(DriverWidth::bits32, CLSID_ASIOSource, folder), -1) << "nothing is registered yet";

    registerClass(DriverWidth::bits64, classId, folders[0] + "/ASIOSource.dll");
    // With only one width registered, a lookup that fell back to the other view would succeed
    // here.
    EXPECT_EQ(findServerFolder(DriverWidth::bits32, CLSID_ASIOSource, folder), -1) << "the 64-bit registration is not the 32-bit one";
    registerClass(DriverWidth::bits32, classId, folders[1] + "/ASIOSource.dll");
    // The result is the folder without the file name. It is asserted because `folder` is read on
    // the next line.
    ASSERT_EQ(findServerFolder(DriverWidth::bits64, CLSID_ASIOSource, folder), 0);
    EXPECT_EQ(std::string(folder), folders[0]);
    ASSERT_EQ(findServerFolder(DriverWidth::bits32, CLSID_ASIOSource, folder), 0);
    EXPECT_EQ(std::string(folder), folders[1]);

    // A registration whose file is gone names no installed filter.
    std::filesystem::remove(folders[1] + "/ASIOSource.dll");
    EXPECT_EQ(findServerFolder(DriverWidth::bits32, CLSID_ASIOSource, folder), -1);
}

TEST_F(RegistryViewsTest, aSystemWithOneRegistryViewHasNoOtherWidth)
{
    if (hasRegistryView(otherWidth(kOwnWidth)))
        GTEST_SKIP() << "this system has both registry views";
    registerClass(kOwnWidth, kClassOfBoth, selfPath());
    registerDriver(kOwnWidth, "Own Width", kClassOfBoth, "Own Width");
    registerClass(kOwnWidth, guidText(CLSID_ASIOSource), selfPath());
    // 32-bit Windows ignores the flags that choose a view, so a lookup that simply passed them on
    // would find the driver registered above and report it for a width that does not exist.
    EXPECT_TRUE(visit(otherWidth(kOwnWidth)).empty());
    char folder[kServerPathBytes];
    EXPECT_EQ(findServerFolder(otherWidth(kOwnWidth), CLSID_ASIOSource, folder), -1);
    // The same registrations are found for the module's own width, so the empty results above come
    // from the width asked for and not from a faulty set-up.
    ASSERT_EQ(visit(kOwnWidth).size(), 1u);
    EXPECT_EQ(findServerFolder(kOwnWidth, CLSID_ASIOSource, folder), 0);
}

} // namespace
