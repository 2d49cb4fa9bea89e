// Registry entries of the simulated driver, as ASIO hosts look for drivers:
//   HKEY_CLASSES_ROOT\CLSID\{class}                 default value: the driver's name
//   HKEY_CLASSES_ROOT\CLSID\{class}\InprocServer32  default value: the module's path,
//                                                   "ThreadingModel" = "Both"
//   HKEY_LOCAL_MACHINE\software\asio\<name>         "clsid" = "{class}", "description" = <name>
// The threading model is "Both" by default: the driver is used from whatever apartment the host's
// thread is in and has no proxy. setSimulatedThreadingModel registers it "Apartment" instead, as
// most real drivers are, which a host must create in a single-threaded apartment. Unregistering
// deletes both trees, the driver's settings under its asio key included.
#pragma once

#include "platform/platform.h"

// For the driver entry `entry` of kSimulatedDriverEntries (simulated_asio_ids.h).
HRESULT registerSimulatedDriver(int entry, const char *modulePath);
HRESULT unregisterSimulatedDriver(int entry);
// Rewrites the "ThreadingModel" of the entry's class ("Apartment" or "Both"); S_FALSE when the
// entry is not registered.
HRESULT setSimulatedThreadingModel(int entry, const char *model);

// Deletes `subkey` of `parent` with everything below it; ERROR_SUCCESS also when it is absent.
LONG deleteRegistryTree(HKEY parent, const char *subkey);
