// The ASIO drivers installed on this machine that the ASIO source filter of this width reaches
// (ASIOSource/asio/driver_routes.h): its own width's, and the other width's where that width's
// filter is installed with its host. Each by the display name that selects it; a driver whose
// display name or key an earlier one already carries is left out, since selecting that name
// selects the earlier driver.
#pragma once

#include <string>
#include <vector>

struct InstalledDriver {
    std::string displayName;
    std::string keyName;
    std::string classId;
    int width;  // 32 or 64: the width whose filter or host serves it
};

std::vector<InstalledDriver> listInstalledDrivers();

std::string asioDisplayName(const std::string &name);
