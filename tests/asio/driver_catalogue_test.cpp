// The driver catalogue against fake drivers installed as real ones are: what it reads of each
// driver, and that every name it shows selects that very driver through the loader.
#include "tests/asio/engine_test_support.h"

#include "tests/support/fake_asio_driver.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

class DriverCatalogueTest : public EngineTest {
protected:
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

std::string selfPath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(DriverCatalogueTest, eachDriverIsReadWithTheNameThatSelectsIt)
{
    struct Row {
        std::string key;
        std::optional<std::string> description;
        std::string name;
        std::string shown;
    };
    const std::string overlong(300, 'o');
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
    delete driverList;
    driverList = new DriverList();
    // The registry hands out subkeys in an order of its own.
    for (size_t i = 0; i < drivers.size(); ++i) {
        const CatalogueDriver &driver = drivers[i];
        SCOPED_TRACE(driver.keyName);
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
        EXPECT_EQ(lower(driver.serverPath), lower(selfPath()));

        driverList->removeCurrentDriver();
        ASSERT_TRUE(driverList->loadDriver(driver.displayName));
        EXPECT_EQ(driverList->currentIndex, static_cast<int32_t>(i));
        EXPECT_EQ(fake.objectsAlive(), 1);
    }
}

TEST_F(DriverCatalogueTest, aDriverWhoseDisplayNameAnEarlierOneCarriesIsNotSelectable)
{
    // Key names in the order the registry lists them.
    install("A First", "Shared Name");
    install("B Second", "Shared Name");
    install("C Third", "Shared Name, but longer than thirty-two");
    install("D Fourth", "Shared Name, but longer than thirty-two too");
    install("E Fifth", "Own Name");

    std::vector<std::string> keys;
    for (const CatalogueDriver &driver : selectableDrivers())
        keys.push_back(driver.keyName);
    EXPECT_EQ(keys, (std::vector<std::string>{"A First", "C Third", "E Fifth"}));

    int visited = 0;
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
    while (churned.load() == 0)
        std::this_thread::yield();
    int missed = 0;
    for (int i = 0; i < 200; ++i)
        missed += selectableDrivers().size() == 1 ? 0 : 1;
    done = true;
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

} // namespace
