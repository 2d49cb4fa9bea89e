// The drivers a module can reach, and the way to each one. A module serves the drivers of its
// own width, in its process or through its own width's host; it reaches the other width's
// drivers through the other width's host, which is installed beside the other width's
// filter: the folder of the filter's InprocServer32 in the other registry view. So the other
// width's drivers are reachable only where that width's filter is registered and its folder
// holds the host program. A driver that both widths list under one name (or one key) is served
// by the listing module's own width, and is listed once.
#pragma once

#include "ASIOSource/asio/driver_catalogue.h"

#include <vector>

// The session host's file name, installed beside each width's filter module.
inline constexpr char kHostProgramFile[] = "ASIOSourceHost.exe";

struct DriverRoute {
    // The width whose module or host serves the driver.
    DriverWidth width;
    // The folder, with its final separator, that holds that width's host program: this
    // module's own folder for its own width, the other width's filter folder for the other.
    char hostFolder[kServerPathBytes];
    // The driver as the catalogue of that width's registry view describes it.
    CatalogueDriver driver;
};

// The drivers that a filter of `listingWidth` lists as capture devices, in that order: its own
// width's selectable drivers, then the other width's selectable drivers that it reaches,
// leaving out any whose display name or key name an earlier one carries (a key name is
// compared without case, as registry keys are). Each is tagged with its width. A module lists
// its own devices with kOwnWidth; the other width's list tells which of this width's drivers
// that width's filter lists. Throws std::bad_alloc.
std::vector<CatalogueDriver> reachableDrivers(DriverWidth listingWidth = kOwnWidth);

// Whether two driver key names name one key: registry keys compare without letter case.
bool sameKeyName(const char *a, const char *b);

// The route to the driver of reachableDrivers() whose display name is `driverName`. False,
// and `route` cleared, when no reachable driver carries it (or `driverName` is null), when the
// list cannot be made, or when `route` is null.
bool routeFor(const char *driverName, DriverRoute *route);

// The folder, with its final separator (kServerPathBytes), from which this module reaches the
// host of `width`: for its own width the module's own folder (its drivers are reachable in
// process too, so whether the host program is there is the caller's concern); for the other
// width the folder of that width's filter registration when it holds the host program. -1,
// and `folder` empty, otherwise.
int32_t findHostFolder(DriverWidth width, char *folder);
