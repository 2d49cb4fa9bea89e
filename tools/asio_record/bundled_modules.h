// Natively a process has a registry of its own that starts empty, so the recorder registers
// the modules it ships with before it uses them: the simulated ASIO driver and the ASIO
// source filter, each loaded with LoadLibraryA and registered by its own DllRegisterServer.
// A module is looked for beside the executable first, then at the path it was built at.
// On Windows nothing is registered here: regsvr32 has done it.
#pragma once

#include <string>

// False with the module and the reason in `error` when a module cannot be found or refuses
// to register.
bool registerBundledModules(std::string *error);
