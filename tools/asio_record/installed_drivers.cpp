/*
 * Copies the catalogue of reachable drivers, in its order, into the recorder's own records, and
 * offers the catalogue's display-name conversion as a function on strings.
 */
#include "tools/asio_record/installed_drivers.h"

#include "ASIOSource/asio/driver_routes.h"

std::string asioDisplayName(const std::string &name) {
    char shown[kDisplayNameBytes];
    displayName(name.c_str(), shown);
    return shown;
}

std::vector<InstalledDriver> listInstalledDrivers() {
    std::vector<InstalledDriver> drivers;
    for (const CatalogueDriver &driver : reachableDrivers())
        drivers.push_back({driver.displayName, driver.keyName, driver.classIdText, static_cast<int>(driver.width)});
    return drivers;
}
