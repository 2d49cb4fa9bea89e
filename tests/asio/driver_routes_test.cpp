// The drivers a module reaches in both widths, and the route to each: drivers of the other
// width only where that width's filter is registered beside its host program, a driver of
// both widths once and served by the listing width.
#include "ASIOSource/asio/driver_routes.h"

#include "asiosource/asiosource.h"
#include "tests/support/registry_views.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Checks which drivers a module of one width can reach and which route serves each of them. The
// fixture registers test drivers in both registry views, with clashes in key and in display name,
// and installFilter adds a width's filter with or without its host program. The tests then compare
// the sorted lists from listed(), or the fields routeFor fills in. Registrations and host files
// change between calls within a test, so the results must follow the current state.
constexpr DriverWidth kOther = otherWidth(kOwnWidth);

const char *classOf(DriverWidth width)
{
    return width == DriverWidth::bits64 ? kClassOf64 : kClassOf32;
}

// "name:width" of each test driver that `listingWidth` reaches, sorted.
std::vector<std::string> listed(DriverWidth listingWidth)
{
    std::vector<std::string> names;
    // Drivers outside the test classes, such as those really installed on the machine, are left
    // out so that they cannot disturb the expected lists.
    for (const CatalogueDriver &driver : reachableDrivers(listingWidth))
        if (ofTestClass(driver))
            names.push_back(std::string(driver.displayName) + ":" + std::to_string(static_cast<int>(driver.width)));
    std::sort(names.begin(), names.end());
    return names;
}

std::string realPath(const std::string &path)
{
#ifdef _WIN32
    return lower(path);
#else
    // With a null buffer realpath allocates the result, which is freed below. When the path cannot
    // be resolved the result is null, the text falls back to the path as given, and freeing null
    // does nothing.
    char *resolved = realpath(path.c_str(), nullptr);
    std::string text = resolved != nullptr ? resolved : path;
    std::free(resolved);
    return text;
#endif
}

// Drivers of both widths: one only in each, one in both, and two of the other width that a
// driver of the own width shadows, by its key and by its display name.
class DriverRoutesTest : public ::testing::Test, protected RegistryWrites {
protected:
    // Without a second registry view the skip leaves SetUp at once, and the test body does not
    // run.
    void SetUp() override
    {
        if (!hasRegistryView(kOther))
            GTEST_SKIP() << "a 32-bit system has one registry view";
        const std::string server = selfPath();
        // Both views get the shared class and the same "Both Widths" entry, so that driver exists
        // twice and must be listed once.
        for (DriverWidth width : {kOwnWidth, kOther}) {
            registerClass(width, classOf(width), server);
            registerClass(width, kClassOfBoth, server);
            registerDriver(width, "Both Widths", kClassOfBoth, "Both Widths");
        }
        registerDriver(kOwnWidth, "Route Own", classOf(kOwnWidth), "Only Own");
        registerDriver(kOther, "Route Other", classOf(kOther), "Only Other");
        registerDriver(kOwnWidth, "Route Same Key", classOf(kOwnWidth), "Own Under The Key");
        // Shares its key with the own width's entry but not its display name, so only the key can
        // shadow it.
        registerDriver(kOther, "Route Same Key", classOf(kOther), "Other Under The Key");
        // The reverse case: a key of its own, but the display name "Only Own", so only the name
        // can shadow it.
        registerDriver(kOther, "Route Own Name", classOf(kOther), "Only Own");
    }

    // Registers `width`'s filter in `folder` of the scratch directory, with the host program
    // there or not.
    std::string installFilter(DriverWidth width, const std::string &folder, bool withHost)
    {
        const std::string path = scratch.path(folder);
        std::filesystem::create_directories(path);
        // The temporary stream closes at the end of the statement, so the file exists before the
        // registration points to it. Its content is plain text, not a real module.
        std::ofstream(path + "/ASIOSource.dll") << "module";
        if (withHost)
            std::ofstream(path + "/" + kHostProgramFile) << "host";
        // A later call for the same width registers its new path under the same class id, which
        // lets a test move from a folder without a host to one with it.
        registerClass(width, guidText(CLSID_ASIOSource), path + "/ASIOSource.dll");
        return path;
    }

    ScratchDirectory scratch;
};

// Written in sorted order, as listed() returns its names.
const std::vector<std::string> kOwnOnly = {"Both Widths:" + std::to_string(static_cast<int>(kOwnWidth)),
                                           "Only Own:" + std::to_string(static_cast<int>(kOwnWidth)),
                                           "Own Under The Key:" + std::to_string(static_cast<int>(kOwnWidth))};

// Takes the other width through four states: no filter, a filter without its host, a filter with
// its host, and the host removed again. Only the third adds a driver, and only "Only Other", since
// the other three are shadowed by key or name.
TEST_F(DriverRoutesTest, theOtherWidthsDriversAreReachedOnlyWhereItsFilterIsRegisteredBesideItsHost)
{
    EXPECT_EQ(listed(kOwnWidth), kOwnOnly) << "no filter of the other width is registered";
    installFilter(kOther, "without-host", false);
    EXPECT_EQ(listed(kOwnWidth), kOwnOnly) << "the other width's filter folder holds no host";

    const std::string folder = installFilter(kOther, "with-host", true);
    std::vector<std::string> expected = kOwnOnly;
    expected.push_back("Only Other:" + std::to_string(static_cast<int>(kOther)));
    // Needed because "Only Other" sorts before "Only Own" but was appended at the end.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed(kOwnWidth), expected) << "each driver once, a shared name or key served by the own width";

    // The registration stays in place, so this shows that the host file is looked for at each
    // listing.
    std::filesystem::remove(folder + "/" + kHostProgramFile);
    EXPECT_EQ(listed(kOwnWidth), kOwnOnly) << "the host program was removed";
}

// The mirror case, where the listing width wins every clash. "Only Own" appears here with the
// other width because that view has its own driver of that name.
TEST_F(DriverRoutesTest, theOtherWidthListsThisWidthsDriversOnlyWhereThisWidthsFilterIsBesideItsHost)
{
    const std::vector<std::string> otherOnly = {"Both Widths:" + std::to_string(static_cast<int>(kOther)),
                                                "Only Other:" + std::to_string(static_cast<int>(kOther)),
                                                "Only Own:" + std::to_string(static_cast<int>(kOther)),
                                                "Other Under The Key:" + std::to_string(static_cast<int>(kOther))};
    EXPECT_EQ(listed(kOther), otherOnly);
    installFilter(kOwnWidth, "own", true);
    EXPECT_EQ(listed(kOther), otherOnly) << "every driver of this width is shadowed there";
    // New in both key and display name, so nothing shadows it and it is the one driver reached
    // across widths.
    registerDriver(kOwnWidth, "Route Own Two", classOf(kOwnWidth), "Second Own");
    std::vector<std::string> expected = otherOnly;
    expected.push_back("Second Own:" + std::to_string(static_cast<int>(kOwnWidth)));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed(kOther), expected);
}

TEST_F(DriverRoutesTest, aRouteNamesTheServingWidthItsHostFolderAndTheCatalogueEntry)
{
    const std::string otherFolder = installFilter(kOther, "other", true);
    const std::string ownModule = realPath(selfPath());
    const struct {
        const char *name;
        DriverWidth width;
        const char *key;
    } rows[] = {
        {"Only Own", kOwnWidth, "Route Own"},
        {"Both Widths", kOwnWidth, "Both Widths"},
        {"Own Under The Key", kOwnWidth, "Route Same Key"},
        {"Only Other", kOther, "Route Other"},
    };
    // Lookup goes by display name, while the route also carries the registry key, which differs in
    // three of the four rows.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        DriverRoute route;
        ASSERT_TRUE(routeFor(row.name, &route));
        EXPECT_EQ(route.width, row.width);
        EXPECT_EQ(route.driver.width, row.width);
        EXPECT_STREQ(route.driver.keyName, row.key);
        EXPECT_STREQ(route.driver.displayName, row.name);
        const std::string folder = route.hostFolder;
        ASSERT_FALSE(folder.empty());
        EXPECT_TRUE(folder.back() == '\\' || folder.back() == '/') << folder;
        if (row.width == kOther) {
            // The route's folder ends with a separator, so a file name can be appended directly.
            // It is removed here because installFilter returns the path without one.
            EXPECT_EQ(folder.substr(0, folder.size() - 1), otherFolder);
            EXPECT_TRUE(std::filesystem::exists(folder + kHostProgramFile));
        } else {
            EXPECT_EQ(realPath(folder.substr(0, folder.size() - 1)),
                      ownModule.substr(0, ownModule.find_last_of("\\/")))
                << "the folder of the module that holds the code";
        }
    }

    DriverRoute route;
    // Fills the route with non-zero bytes, so the empty strings below prove that a failed lookup
    // clears them.
    std::memset(&route, 0x5a, sizeof route);
    EXPECT_FALSE(routeFor("Other Under The Key", &route)) << "shadowed by the own width's driver of that key";
    EXPECT_EQ(route.hostFolder[0], '\0');
    EXPECT_EQ(route.driver.name[0], '\0');
    EXPECT_FALSE(routeFor("No Such Driver", &route));
    EXPECT_FALSE(routeFor(nullptr, &route));
    // A null route is refused even for a name that can be reached.
    EXPECT_FALSE(routeFor("Only Own", nullptr));

    std::filesystem::remove(otherFolder + "/" + kHostProgramFile);
    EXPECT_FALSE(routeFor("Only Other", &route)) << "the other width's host program is gone";
    // The own width's route does not depend on the other width's host program.
    EXPECT_TRUE(routeFor("Only Own", &route));
}

} // namespace
