// Both widths' registrations as install.cmd leaves them, read from a process of either width:
// each registry view's drivers tagged with its width, each width's filter folder, and the
// route to each driver: the width that serves it and the folder of that width's host.
#include "ASIOSource/asio/driver_catalogue.h"
#include "ASIOSource/asio/driver_routes.h"
#include "asiosource/asiosource.h"
#include "tests/e2e/host/check_log.h"

#include <algorithm>

namespace {

const char *widthName(DriverWidth width) { return width == DriverWidth::bits64 ? "64-bit" : "32-bit"; }

// Cuts at the last separator of either kind and drops it: "C:\a\b.ax" gives "C:\a". A path with no
// separator gives an empty string.
std::string folderOf(const std::string &path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

// Takes entries of the form "64:Name" or "32:Name" and compares each view's whole list with the
// entries of that width, so an unexpected driver fails the check as a missing one does.
int checkCatalogueViews(CheckLog &log, const std::string &filter64, const std::string &filter32,
                        const std::vector<std::string> &widthDrivers) {
    log.expect(hasRegistryView(DriverWidth::bits64) && hasRegistryView(DriverWidth::bits32),
               "a 64-bit system has a registry view for each width");
    for (DriverWidth width : {DriverWidth::bits64, DriverWidth::bits32}) {
        struct Seen {
            DriverWidth width;
            std::vector<std::string> names;
            bool tagged = true;
        } seen{width, {}, true};
        // The visitor captures nothing and reaches `seen` through the context pointer.
        visitDriverCatalogueOfWidth(
            width,
            [](const CatalogueDriver &driver, void *context) {
                auto &into = *static_cast<Seen *>(context);
                into.names.push_back(driver.name);
                // One driver with the wrong width turns this false for the rest of the visit.
                into.tagged = into.tagged && driver.width == into.width;
            },
            &seen);
        const std::string prefix = width == DriverWidth::bits64 ? "64:" : "32:";
        std::vector<std::string> expected;
        // An entry starting with "-" matches neither prefix, so it adds nothing to the expected
        // names.
        for (const std::string &entry : widthDrivers)
            if (entry.compare(0, prefix.size(), prefix) == 0) expected.push_back(entry.substr(prefix.size()));
        // Both lists are sorted so that registry order does not matter. Duplicates still count: a
        // name listed twice but expected once fails.
        std::sort(expected.begin(), expected.end());
        std::sort(seen.names.begin(), seen.names.end());
        std::string listed;
        for (const std::string &name : seen.names) listed += " \"" + name + "\"";
        log.expect(seen.names == expected, std::string("the ") + widthName(width) + " catalogue lists" + listed);
        log.expect(seen.tagged, std::string("each driver of the ") + widthName(width) + " view is tagged with it");

        char folder[kServerPathBytes];
        const std::string wanted = folderOf(width == DriverWidth::bits64 ? filter64 : filter32);
        // A result of 0 counts as success, and the folder is compared only then, as it has no
        // initial value.
        log.expect(findServerFolder(width, CLSID_ASIOSource, folder) == 0 && sameFilePath(folder, wanted),
                   std::string("the ") + widthName(width) + " filter's folder is " + wanted);
    }
    return log.failures();
}

// Besides the width prefixes, an entry may be "-Name", for a driver that must have no route.
int checkRoutes(CheckLog &log, const std::string &filter64, const std::string &filter32,
                const std::vector<std::string> &widthDrivers) {
    char own[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, own, MAX_PATH);
    for (const std::string &entry : widthDrivers) {
        const bool absent = entry[0] == '-';
        // Drops one character for "-Name" and three for "64:Name". An entry without the dash needs
        // at least three characters, or substr throws.
        const std::string name = absent ? entry.substr(1) : entry.substr(3);
        DriverRoute route;
        const bool routed = routeFor(name.c_str(), &route);
        if (absent) {
            log.expect(!routed, "no route to \"" + name + "\"");
            continue;
        }
        const DriverWidth width = entry.compare(0, 3, "64:") == 0 ? DriverWidth::bits64 : DriverWidth::bits32;
        if (!log.expect(routed, "a route to \"" + name + "\"")) continue;
        log.expect(route.width == width && route.driver.width == width,
                   "the " + std::string(widthName(width)) + " side serves \"" + name + "\"");
        const std::string folder = route.hostFolder;
        // For this process's own width the host is expected beside the running program, otherwise
        // beside the other width's filter. A 64-bit process given "32:Name" therefore expects the
        // folder of filter32.
        const std::string wanted = width == kOwnWidth ? folderOf(own)
                                                      : folderOf(width == DriverWidth::bits64 ? filter64 : filter32);
        // The route's folder must end in a separator because the host's file name is appended to
        // it directly below. That separator is cut before comparing, since folderOf leaves none.
        // Emptiness is tested first because back() needs a character.
        log.expect(!folder.empty() && (folder.back() == '\\' || folder.back() == '/') &&
                       sameFilePath(folder.substr(0, folder.size() - 1), wanted),
                   "its host's folder " + folder + " is " + wanted);
        if (width != kOwnWidth)
            log.expect(GetFileAttributesA((folder + kHostProgramFile).c_str()) != INVALID_FILE_ATTRIBUTES,
                       "the other width's host program is there");
    }
    return log.failures();
}
