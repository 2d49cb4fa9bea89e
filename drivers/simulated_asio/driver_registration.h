// Registry entries of the simulated driver, as ASIO hosts look for drivers:
//   HKEY_CLASSES_ROOT\CLSID\{class}                 default value: the driver's name
//   HKEY_CLASSES_ROOT\CLSID\{class}\InprocServer32  default value: the module's path,
//                                                   "ThreadingModel" = "Both"
//   HKEY_LOCAL_MACHINE\software\asio\<name>         "clsid" = "{class}", "description" = <name>
// The threading model is "Both" because the driver is used from whatever apartment the host's
// thread is in and has no proxy: an "Apartment" class created from another apartment would
// need one. Unregistering deletes both trees, the driver's settings under its asio key
// included.
#pragma once

#include "platform/platform.h"

// For the driver entry `entry` of kSimulatedDriverEntries (simulated_asio_ids.h).
HRESULT registerSimulatedDriver(int entry, const char *modulePath);
HRESULT unregisterSimulatedDriver(int entry);

// Deletes `subkey` of `parent` with everything below it; ERROR_SUCCESS also when it is absent.
LONG deleteRegistryTree(HKEY parent, const char *subkey);
