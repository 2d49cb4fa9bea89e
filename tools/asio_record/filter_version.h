// What --version says of the filter: the registered ASIOSource.dll and the version its
// version resource carries, as Windows loads it for every host. Windows only: natively the
// recorder loads the modules built beside it.
#pragma once

#include <string>

// "ASIOSource.dll 1.2.3 (C:\...\ASIOSource.dll)", or why there is no version to tell.
std::string registeredFilterVersion();
