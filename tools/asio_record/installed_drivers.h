// The ASIO drivers installed on this machine, found as the ASIO source filter finds them:
// one subkey per driver under HKEY_LOCAL_MACHINE\software\asio with a "clsid" value whose
// class has an InprocServer32 file that exists. A driver's name is its "description", else
// its key name; hosts select it by its display name, which is the name cut to 28 characters
// and "..." when it has 32 characters or more.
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
