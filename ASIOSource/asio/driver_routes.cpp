#include "ASIOSource/asio/driver_routes.h"

#include "asiosource/asiosource.h"

#include <cctype>
#include <cstring>
#include <new>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace {

// Ends `folder` with a separator of the kind its path uses; false when that does not fit.
bool endWithSeparator(char *folder)
{
    const size_t length = std::strlen(folder);
    if (length + 2 > static_cast<size_t>(kServerPathBytes))
        return false;
    const bool slashes = std::strchr(folder, '/') != nullptr && std::strchr(folder, '\\') == nullptr;
    folder[length] = slashes ? '/' : '\\';
    folder[length + 1] = '\0';
    return true;
}

// Cuts `path` after its last separator; false when it has none.
bool keepFolder(char *path)
{
    char *cut = std::strrchr(path, '\\');
    if (char *slash = std::strrchr(path, '/'); slash != nullptr && (cut == nullptr || slash > cut))
        cut = slash;
    if (cut == nullptr)
        return false;
    cut[1] = '\0';
    return true;
}

int32_t moduleFolder(char *folder)
{
    char path[kServerPathBytes] = "";
#ifdef _WIN32
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&moduleFolder), &module))
        return -1;
    const DWORD length = GetModuleFileNameA(module, path, kServerPathBytes);
    if (length == 0 || length >= static_cast<DWORD>(kServerPathBytes))
        return -1;
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&moduleFolder), &info) == 0 || info.dli_fname == nullptr ||
        std::strlen(info.dli_fname) >= static_cast<size_t>(kServerPathBytes))
        return -1;
    std::strcpy(path, info.dli_fname);
#endif
    if (!keepFolder(path))
        return -1;
    std::strcpy(folder, path);
    return 0;
}

// The folder of `width`'s filter registration, with its separator, when it holds the host.
int32_t registeredHostFolder(DriverWidth width, char *folder)
{
    if (findServerFolder(width, CLSID_ASIOSource, folder) == 0 && endWithSeparator(folder) &&
        std::strlen(folder) + sizeof kHostProgramFile <= static_cast<size_t>(kServerPathBytes)) {
        char program[kServerPathBytes];
        std::strcpy(program, folder);
        std::strcat(program, kHostProgramFile);
        OFSTRUCT file;
        std::memset(&file, 0, sizeof file);
        file.cBytes = sizeof file;
        if (OpenFile(program, &file, OF_EXIST) != HFILE_ERROR)
            return 0;
    }
    folder[0] = '\0';
    return -1;
}

struct Collected {
    std::vector<CatalogueDriver> drivers;
    bool outOfMemory = false;
};

// Adds `driver` unless an earlier one carries its display name or its key name: the loader
// selects by display name, the device entries by key name.
void collect(const CatalogueDriver &driver, void *context)
{
    auto &into = *static_cast<Collected *>(context);
    for (const CatalogueDriver &earlier : into.drivers)
        if (std::strcmp(earlier.displayName, driver.displayName) == 0 || sameKeyName(earlier.keyName, driver.keyName))
            return;
    try {
        into.drivers.push_back(driver);
    } catch (const std::bad_alloc &) {
        into.outOfMemory = true;
    }
}

} // namespace

bool sameKeyName(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

int32_t findHostFolder(DriverWidth width, char *folder)
{
    folder[0] = '\0';
    return width == kOwnWidth ? moduleFolder(folder) : registeredHostFolder(width, folder);
}

std::vector<CatalogueDriver> reachableDrivers(DriverWidth listingWidth)
{
    Collected collected;
    // The registry walks are not unwound through, so a failure waits until they are done.
    if (listingWidth == kOwnWidth)
        visitDriverCatalogue(collect, &collected);  // the view the loader reads
    else
        visitDriverCatalogueOfWidth(listingWidth, collect, &collected);
    char folder[kServerPathBytes];
    if (hasRegistryView(listingWidth) && registeredHostFolder(otherWidth(listingWidth), folder) == 0)
        visitDriverCatalogueOfWidth(otherWidth(listingWidth), collect, &collected);
    if (collected.outOfMemory)
        throw std::bad_alloc();
    return std::move(collected.drivers);
}

bool routeFor(const char *driverName, DriverRoute *route)
{
    if (route == nullptr)
        return false;
    std::memset(route, 0, sizeof *route);
    if (driverName == nullptr)
        return false;
    try {
        for (const CatalogueDriver &driver : reachableDrivers()) {
            if (std::strcmp(driver.displayName, driverName) != 0)
                continue;
            // The own width's module serves its drivers in process even where its folder is
            // unknown; the other width's host must still be where the list found it.
            if (findHostFolder(driver.width, route->hostFolder) != 0 && driver.width != kOwnWidth)
                break;
            route->width = driver.width;
            route->driver = driver;
            return true;
        }
    } catch (const std::bad_alloc &) {
    }
    std::memset(route, 0, sizeof *route);
    return false;
}
