// What install.cmd checks after registering the filter in one width (64- or 32-bit, the
// registry view this program reads): that the filter's class is registered, and that every
// ASIO driver installed in that view is an audio capture device as hosts list them through
// the system device enumerator. A driver without its device comes with the reason, in words
// for the person installing.
#pragma once

#include "platform/platform.h"

#include <cstdio>
#include <string>
#include <vector>

struct DriverCheck {
    std::string name;    // as users select it: the display name, or the key name when unreadable
    bool hasDevice = false;
    std::string reason;  // why it has none
};

struct InstallationCheck {
    HRESULT status = S_OK;       // a failure to list the devices
    std::string filterProblem;   // empty when the filter's class is registered (for the file asked for)
    std::vector<DriverCheck> drivers;
};

// Reads the registry and the device enumerator; COM must be initialised on this thread.
// `filterPath`, when not null, is the file the filter's class must name.
InstallationCheck checkInstallation(const char *filterPath);

// Exit codes of the check, which install.cmd reads.
inline constexpr int kCheckPassed = 0;
inline constexpr int kCheckDeviceMissing = 1;
inline constexpr int kCheckFilterNotRegistered = 2;
inline constexpr int kCheckCannotList = 3;

// Prints one line per driver (and per problem), each starting with `width` and ": ", and
// returns the exit code.
int reportInstallation(const InstallationCheck &check, const char *width, std::FILE *out);

// Why registering `path` failed, for install.cmd to decide whether running as administrator
// can help: the module does not load or has no registration entry (kModuleUnusable), the
// registry refuses this process the writes registration makes (kModuleNeedsRights), or
// neither (kModuleRegistrationFailed). Prints the reason.
inline constexpr int kModuleUnusable = 4;
inline constexpr int kModuleNeedsRights = 5;
inline constexpr int kModuleRegistrationFailed = 6;
int explainRegistrationFailure(const char *path, const char *width, std::FILE *out);
