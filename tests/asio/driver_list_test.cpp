// The driver list read from the registry, display names, and loading by name with the
// restore rule, against fake drivers installed as real ones are.
#include "tests/asio/engine_test_support.h"

#include "tests/support/fake_asio_driver.h"

#include <memory>

namespace {

// Runs the driver list against fake drivers written to the registry. A test installs its fakes,
// calls build() to read them into a new list, and then checks names, indexes and loading. Three
// things have to agree after a load: the list's currentIndex, the driver pointer in that entry,
// and the global currentDriver. Fakes go in before build(), except where a test is about drivers
// that appear or vanish later. The fakes count and log their objects, which shows whether one was
// created, kept or released.
class DriverListTest : public EngineTest {
protected:
    // Without a description the list shows the key name, so named("Beta") is expected as "Beta"
    // while named("Alpha", "Alpha Interface") is expected as "Alpha Interface".
    static FakeAsioOptions named(const std::string &key, std::optional<std::string> description = {})
    {
        FakeAsioOptions options;
        options.keyName = key;
        options.description = std::move(description);
        return options;
    }

    // Follows the links from the head, so comparing the result checks the order of the entries as
    // well as their names.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (DriverEntry *entry = driverList->head; entry != nullptr; entry = entry->next)
            result.push_back(entry->name);
        return result;
    }

    // Searches by the stored index, not by position, and gives null when no entry carries it.
    // Asking for 0 to count - 1 therefore shows that the numbering has no gaps.
    DriverEntry *entry(int32_t index) const
    {
        for (DriverEntry *e = driverList->head; e != nullptr; e = e->next)
            if (e->index == index)
                return e;
        return nullptr;
    }

    // Installed for the whole test: the fakes outlive the list that TearDown deletes.
    FakeAsioDriver &install(const FakeAsioOptions &options)
    {
        // Each fake is held by pointer, so the returned reference stays valid when a later install
        // makes the vector grow.
        fakes.push_back(std::make_unique<FakeAsioDriver>(options));
        return *fakes.back();
    }

    // The constructor reads the registry, so a test changes the registry first and then calls
    // this. It can be called repeatedly, because the former list is deleted each time.
    void build()
    {
        delete driverList;
        driverList = new DriverList();
    }

    std::vector<std::unique_ptr<FakeAsioDriver>> fakes;
};

// Six drivers go in and three come out, numbered 0, 1 and 2 without gaps. Gamma has no class id
// value, Delta's server file is missing and Epsilon has no server key, so these are dropped. Zeta
// stays: unparsable class id text does not exclude a driver but leaves its class id as GUID_NULL.
TEST_F(DriverListTest, usableDriversGetConsecutiveIndexesAndBrokenOnesAreSkipped)
{
    FakeAsioDriver &alpha = install(named("Alpha", "Alpha Interface"));
    FakeAsioDriver &beta = install(named("Beta"));
    FakeAsioOptions noClassId = named("Gamma");
    noClassId.writeClassIdValue = false;
    install(noClassId);
    FakeAsioOptions missingFile = named("Delta");
    missingFile.server = FakeAsioOptions::Server::missingFile;
    install(missingFile);
    FakeAsioOptions noServer = named("Epsilon");
    noServer.server = FakeAsioOptions::Server::noServerKey;
    install(noServer);
    FakeAsioOptions badText = named("Zeta");
    badText.classIdText = "{not-a-class-id}";
    install(badText);

    build();
    EXPECT_EQ(driverList->driverCount, 3);
    EXPECT_EQ(driverList->currentIndex, -1);
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha Interface", "Beta", "Zeta"}));
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_NE(entry(i), nullptr);
        EXPECT_EQ(entry(i)->driver, nullptr);
    }
    EXPECT_TRUE(IsEqualGUID(entry(0)->classId, alpha.classId()));
    EXPECT_TRUE(IsEqualGUID(entry(1)->classId, beta.classId()));
    EXPECT_TRUE(IsEqualGUID(entry(2)->classId, GUID_NULL));
}

// Such a driver is still listed, so the count is 1, and the bad class id only shows when it is
// loaded.
TEST_F(DriverListTest, aClassIdThatDoesNotParseFailsToLoadAndLeavesNothingLoaded)
{
    FakeAsioOptions badText = named("Broken");
    badText.classIdText = "{not-a-class-id}";
    install(badText);
    build();
    ASSERT_EQ(driverList->driverCount, 1);
    EXPECT_FALSE(driverList->loadDriver("Broken"));
    EXPECT_EQ(driverList->currentIndex, -1);
    EXPECT_EQ(currentDriver, nullptr);
}

TEST_F(DriverListTest, withoutInstalledDriversTheListIsEmptyAndNothingLoads)
{
    build();
    EXPECT_EQ(driverList->head, nullptr);
    EXPECT_EQ(driverList->driverCount, 0);
    EXPECT_FALSE(driverList->loadDriver(""));
    EXPECT_FALSE(driverList->loadDriver("Anything"));
}

// Loading a name the list does not hold makes it read the registry again before giving up. Late
// Card is installed after build(), yet it loads and takes index 1 behind Alpha, raising the count
// from 1 to 2.
TEST_F(DriverListTest, aDriverInstalledAfterTheListWasReadIsLearntWhenItsNameIsAskedFor)
{
    install(named("Alpha"));
    build();
    ASSERT_EQ(driverList->driverCount, 1);
    FakeAsioDriver &late = install(named("Late", "Late Card"));
    ASSERT_TRUE(driverList->loadDriver("Late Card"));
    EXPECT_EQ(driverList->driverCount, 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Late Card"}));
    EXPECT_EQ(driverList->currentIndex, 1);
    EXPECT_EQ(entry(1)->driver, currentDriver);
    EXPECT_EQ(late.objectsAlive(), 1);
    driverList->removeCurrentDriver();
    EXPECT_EQ(late.objectsAlive(), 0);
    // A name nobody installed still loads nothing, however often it is asked for.
    EXPECT_FALSE(driverList->loadDriver("Nobody"));
    EXPECT_EQ(driverList->driverCount, 2);
}

TEST_F(DriverListTest, aRefreshKeepsTheLoadedDriverUnderItsNewIndexOrChangesNothingWhenItIsGone)
{
    FakeAsioDriver &beta = install(named("Beta"));
    build();
    ASSERT_TRUE(driverList->loadDriver("Beta"));
    // Kept to show by address that the refreshes below carry the same object over instead of
    // creating another.
    IASIO *loaded = currentDriver;

    // Registry order puts Alpha first: the loaded Beta moves to index 1 with its object.
    install(named("Alpha"));
    EXPECT_TRUE(driverList->refresh());
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(driverList->currentIndex, 1);
    EXPECT_EQ(entry(1)->driver, loaded);
    EXPECT_EQ(entry(0)->driver, nullptr);
    EXPECT_EQ(beta.objectsAlive(), 1);

    // Beta uninstalled while loaded: the list keeps it, and its object stays usable.
    HKEY asio = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\asio", &asio), ERROR_SUCCESS);
    // Only the registry key goes. The fake itself lives on, so its object can still be counted.
    ASSERT_EQ(RegDeleteKeyA(asio, "Beta"), ERROR_SUCCESS);
    RegCloseKey(asio);
    // The loaded driver is no longer in the registry, so the refresh is refused as a whole and the
    // old list stays, Alpha included.
    EXPECT_FALSE(driverList->refresh());
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(driverList->currentIndex, 1);
    EXPECT_EQ(entry(1)->driver, loaded);
    driverList->removeCurrentDriver();
    EXPECT_EQ(beta.objectsAlive(), 0);
    // With nothing loaded there is no driver to preserve, so the refresh now succeeds and Beta
    // disappears.
    EXPECT_TRUE(driverList->refresh());
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha"}));
}

// The limit lies between 31 and 32 characters: 31 pass unchanged, while 32 become 28 plus three
// dots, which is again 31. In the digit row, 40 characters are cut after the twenty-eighth, a 7.
TEST(DisplayName, namesOf32CharactersOrMoreAreCutTo28AndAnEllipsis)
{
    struct Row {
        std::string name;
        std::string shown;
    };
    const std::string thirtyOne(31, 'a');
    const Row rows[] = {
        {"", ""},
        {"Short", "Short"},
        {thirtyOne, thirtyOne},
        {std::string(32, 'b'), std::string(28, 'b') + "..."},
        {"0123456789012345678901234567890123456789", "0123456789012345678901234567..."},
        {std::string(127, 'c'), std::string(28, 'c') + "..."},
    };
    for (const Row &row : rows) {
        // Left uninitialised, so displayName must write the terminator itself, even for the empty
        // name, before the buffer is read as a string.
        char shown[kDisplayNameBytes];
        displayName(row.name.c_str(), shown);
        EXPECT_EQ(std::string(shown), row.shown) << row.name.size() << " characters";
    }
}

// Two limits apply. A description of up to 255 characters is accepted, but only its first 127 are
// stored, so lengths 128, 200 and 255 all yield 127. Longer ones are replaced by the key name. The
// terminator matters at the edge: 255 characters with one and 256 without one both fill 256 bytes,
// yet only the first is kept.
TEST_F(DriverListTest, descriptionsAreStoredWithinTheNameFieldWhateverTheirTerminator)
{
    struct Row {
        size_t length;
        bool terminated;
        bool keepsDescription;  // else the key name stands in
    };
    const Row rows[] = {
        {20, true, true},   {20, false, true},  {127, true, true}, {128, true, true},
        {200, false, true}, {255, true, true},  {255, false, true}, {256, false, false},
        {300, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.length << (row.terminated ? " terminated" : " unterminated"));
        std::string description(row.length, 'd');
        // Replaces four characters with four, so the length under test stays the same while the
        // start becomes recognisable.
        description.replace(0, 4, "Desc");
        FakeAsioOptions options = named("Key Name", description);
        options.unterminatedDescription = !row.terminated;
        // Every row uses the same key name, so the previous fake is destroyed before the next one
        // is installed.
        fakes.clear();
        install(options);
        build();
        ASSERT_EQ(driverList->driverCount, 1);
        std::string expected = row.keepsDescription ? description.substr(0, 127) : "Key Name";
        EXPECT_EQ(std::string(driverList->head->name), expected);
    }
}

TEST_F(DriverListTest, aClassIdTextStoredWithoutTerminatorStillFindsTheDriver)
{
    FakeAsioDriver &plain = install(named("Plain"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\asio\\Plain", &key), ERROR_SUCCESS);
    std::string text = plain.classIdText();
    // The size excludes the terminating null, so the stored value ends with the last character of
    // the class id.
    RegSetValueExA(key, "clsid", 0, REG_SZ, reinterpret_cast<const BYTE *>(text.data()),
                   static_cast<DWORD>(text.size()));
    RegCloseKey(key);
    build();
    ASSERT_EQ(driverList->driverCount, 1);
    EXPECT_TRUE(IsEqualGUID(driverList->head->classId, plain.classId()));
    EXPECT_TRUE(driverList->loadDriver("Plain"));
}

// Matching is case-sensitive, ignores no trailing blank and does not accept the key name "Exact".
// A long description is found only in its shortened form: the full 43 characters fail, the first
// 28 plus dots load index 1, and the first 31 without dots fail.
TEST_F(DriverListTest, namesMatchOnlyTheExactDisplayName)
{
    const std::string longDescription = "A Driver Description Longer Than Thirty-Two";
    install(named("Exact", "Exact Name"));
    install(named("Long", longDescription));
    build();

    struct Row {
        std::string name;
        bool loads;
        int32_t index;
    };
    const Row rows[] = {
        {"Exact Name", true, 0},
        {"exact name", false, -1},
        {"Exact Name ", false, -1},
        {"Exact", false, -1},
        {longDescription, false, -1},
        {longDescription.substr(0, 28) + "...", true, 1},
        {longDescription.substr(0, 31), false, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row must start with nothing loaded, since an unmatched name leaves a loaded driver
        // in place. Removing the driver does not reset currentDriver, so the next line does, or
        // the check for null would see the previous row's pointer.
        driverList->removeCurrentDriver();
        currentDriver = nullptr;
        EXPECT_EQ(driverList->loadDriver(row.name.c_str()), row.loads);
        EXPECT_EQ(driverList->currentIndex, row.index);
        EXPECT_EQ(currentDriver != nullptr, row.loads);
    }
}

// The search stops at the first match, so the second driver is never even created.
TEST_F(DriverListTest, ofTwoDriversWithOneDisplayNameTheLowerIndexLoads)
{
    FakeAsioDriver &first = install(named("Dup A", "Same Name"));
    FakeAsioDriver &second = install(named("Dup B", "Same Name"));
    build();
    ASSERT_EQ(driverList->driverCount, 2);
    EXPECT_TRUE(driverList->loadDriver("Same Name"));
    EXPECT_EQ(driverList->currentIndex, 0);
    EXPECT_EQ(first.objectsCreated(), 1);
    EXPECT_EQ(second.objectsCreated(), 0);
    EXPECT_EQ(entry(0)->driver, currentDriver);
}

// Starts every test with Alpha loaded at index 0 and Beta idle at index 1, so Alpha's call log
// already holds one "create".
class LoadRulesTest : public DriverListTest {
protected:
    void SetUp() override
    {
        DriverListTest::SetUp();
        alpha = &install(named("Alpha"));
        beta = &install(named("Beta"));
        build();
        ASSERT_TRUE(driverList->loadDriver("Alpha"));
        loaded = currentDriver;
    }
    FakeAsioDriver *alpha = nullptr;
    FakeAsioDriver *beta = nullptr;
    // Alpha's first object, for comparing addresses only: several tests release it, after which it
    // must not be called.
    IASIO *loaded = nullptr;
};

// The name is looked up before anything is released, so a miss costs nothing: Alpha still has its
// one original object.
TEST_F(LoadRulesTest, aNameThatMatchesNothingLeavesTheLoadedDriverAsItWas)
{
    EXPECT_FALSE(driverList->loadDriver("Gamma"));
    EXPECT_EQ(driverList->currentIndex, 0);
    EXPECT_EQ(currentDriver, loaded);
    EXPECT_EQ(entry(0)->driver, loaded);
    EXPECT_EQ(alpha->objectsCreated(), 1);
    EXPECT_EQ(alpha->objectsAlive(), 1);
}

TEST_F(LoadRulesTest, loadingTheLoadedNameAgainReleasesItAndCreatesAFreshObject)
{
    EXPECT_TRUE(driverList->loadDriver("Alpha"));
    // The first "create" comes from SetUp. The old object is released before the new one is made,
    // and the log proves this where an address could not, because a new object may reuse the old
    // address.
    EXPECT_EQ(alpha->calls(), (std::vector<std::string>{"create", "release", "create"}));
    EXPECT_EQ(alpha->objectsAlive(), 1);
    EXPECT_EQ(driverList->currentIndex, 0);
    EXPECT_EQ(entry(0)->driver, currentDriver);
}

// The old object is already gone when the creation fails, and a reload of the same name gets no
// second attempt, so nothing remains loaded.
TEST_F(LoadRulesTest, aFailedReloadOfTheSameNameIsNotRestored)
{
    alpha->failNext("CreateInstance", E_OUTOFMEMORY);
    EXPECT_FALSE(driverList->loadDriver("Alpha"));
    EXPECT_EQ(driverList->currentIndex, -1);
    EXPECT_EQ(currentDriver, nullptr);
    EXPECT_EQ(entry(0)->driver, nullptr);
    EXPECT_EQ(alpha->objectsCreated(), 1);
    EXPECT_EQ(alpha->objectsAlive(), 0);
}

// Alpha is released before Beta is tried, so restoring it means creating it again. The log
// therefore reads create, release, create, and the load still reports failure.
TEST_F(LoadRulesTest, aFailedCreationBringsThePreviousDriverBackAsAFreshObject)
{
    beta->failNext("CreateInstance", REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(driverList->loadDriver("Beta"));
    EXPECT_EQ(driverList->currentIndex, 0);
    ASSERT_NE(currentDriver, nullptr);
    EXPECT_EQ(entry(0)->driver, currentDriver);
    EXPECT_EQ(entry(1)->driver, nullptr);
    EXPECT_EQ(alpha->calls(), (std::vector<std::string>{"create", "release", "create"}));
    EXPECT_EQ(alpha->objectsAlive(), 1);
    EXPECT_EQ(beta->objectsCreated(), 0);
}

TEST_F(LoadRulesTest, whenTheRestoreFailsTooNothingIsLoaded)
{
    beta->failNext("CreateInstance", E_FAIL);
    // Alpha's creation in SetUp is already past, so this failure hits the restore attempt.
    alpha->failNext("CreateInstance", E_FAIL);
    EXPECT_FALSE(driverList->loadDriver("Beta"));
    EXPECT_EQ(driverList->currentIndex, -1);
    EXPECT_EQ(currentDriver, nullptr);
    EXPECT_EQ(alpha->objectsAlive(), 0);
    EXPECT_EQ(beta->objectsAlive(), 0);
}

TEST_F(LoadRulesTest, removingTheCurrentDriverReleasesItButLeavesTheEnginesHandle)
{
    driverList->removeCurrentDriver();
    EXPECT_EQ(driverList->currentIndex, -1);
    EXPECT_EQ(entry(0)->driver, nullptr);
    EXPECT_EQ(alpha->objectsAlive(), 0);
    // The list clears its own entry but not the global, which now points to a released object. The
    // test only compares it and then resets it.
    EXPECT_EQ(currentDriver, loaded);
    currentDriver = nullptr;
    // Removing again with nothing loaded is allowed and leaves the index at -1.
    driverList->removeCurrentDriver();
    EXPECT_EQ(driverList->currentIndex, -1);
}

#ifndef _WIN32

TEST_F(DriverListTest, registryFailuresWhileBuildingCostOnlyTheAffectedEntries)
{
    install(named("Alpha", "Alpha Interface"));
    install(named("Beta", "Beta Interface"));
    struct Row {
        const char *function;
        LONG code;
        // How many calls succeed before the failing one. With 2 for RegQueryValueExA, the first
        // driver's third read fails, which is its description, so "Alpha" stands in while Beta is
        // read normally.
        int callsToPass;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {"RegOpenKeyA", ERROR_ACCESS_DENIED, 0, {}},
        // The drivers' subkey 0, then subkey 1.
        {"RegEnumKeyA", ERROR_MORE_DATA, 1, {"Alpha Interface"}},
        {"RegEnumKeyA", ERROR_NO_MORE_ITEMS, 0, {}},
        // Alpha's driver key, then its class key under "clsid".
        {"RegOpenKeyExA", ERROR_ACCESS_DENIED, 0, {"Beta Interface"}},
        {"RegOpenKeyExA", ERROR_FILE_NOT_FOUND, 1, {"Beta Interface"}},
        // clsid, server path, then description of the first driver.
        {"RegQueryValueExA", ERROR_MORE_DATA, 2, {"Alpha", "Beta Interface"}},
        {"RegQueryValueExA", ERROR_MORE_DATA, 0, {"Beta Interface"}},
        {"OpenFile", ERROR_FILE_NOT_FOUND, 1, {"Alpha Interface"}},
        {"CLSIDFromString", CO_E_CLASSSTRING, 0, {"Alpha Interface", "Beta Interface"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.function << " after " << row.callsToPass);
        // Drops a failure the previous row may have left pending. The new one must be armed before
        // build(), because the registry is read there.
        platform::testing::clearFailures();
        platform::testing::failCall(row.function, row.code, row.callsToPass);
        build();
        EXPECT_EQ(names(), row.names);
        EXPECT_EQ(driverList->driverCount, static_cast<int32_t>(row.names.size()));
        // Surviving entries are still numbered from 0 without gaps when an earlier driver was
        // dropped.
        for (int32_t i = 0; i < driverList->driverCount; ++i)
            EXPECT_NE(entry(i), nullptr);
    }
    platform::testing::clearFailures();
}

#endif

} // namespace
