// The ASIO drivers installed on this machine, as the ASIO source filter's driver catalogue
// reads them (ASIOSource/asio/driver_catalogue.h): each by the display name that selects it.
// A driver whose display name an earlier one already carries is left out, since selecting
// that name loads the earlier driver.
#pragma once

#include <string>
#include <vector>

struct InstalledDriver {
    std::string displayName;
    std::string keyName;
    std::string classId;
};

std::vector<InstalledDriver> listInstalledDrivers();

std::string asioDisplayName(const std::string &name);
