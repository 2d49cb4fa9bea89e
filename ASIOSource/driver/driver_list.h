// The process's list of installed ASIO drivers, read from the driver catalogue, and the
// loading and releasing of one driver at a time by its display name. A name the list does not
// carry makes it read the catalogue again, so that drivers installed while the host runs load. The list owns the
// only reference to a loaded driver; currentDriver is the engine's handle to it.
#pragma once

#include "ASIOSource/asio/asio_interface.h"
#include "ASIOSource/driver/driver_apartment.h"
#include "ASIOSource/asio/driver_catalogue.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

struct DriverEntry {
    int32_t index;     // position in the list, from 0
    GUID classId;      // all zero when the registry text does not parse
    char name[128];    // the description, else the registry key name
    IASIO *driver;     // non-null only while this entry is the loaded one
    DriverEntry *next;
};

struct DriverList {
    // Builds the list from HKEY_LOCAL_MACHINE "software\asio".
    DriverList();
    // Releases a loaded driver and frees the entries; the engine itself never destroys its list.
    ~DriverList();
    DriverList(const DriverList &) = delete;
    DriverList &operator=(const DriverList &) = delete;

    // Makes the first entry whose display name is exactly `name` the loaded driver and points
    // currentDriver at it; a name no entry carries refreshes the list first. On a failed
    // creation the previously loaded driver is brought back. Drivers are created in an
    // apartment that fits their class, whatever the calling thread's (driver_apartment.h).
    bool loadDriver(const char *name);
    // The class of the first entry whose display name is exactly `name`, refreshing the list
    // first when no entry carries it; false when none does. A driver session creates its own
    // object of that class (createDriver) and leaves the list's loaded driver alone.
    bool findDriverClass(const char *name, GUID *classId);
    // Reads the catalogue again. A loaded driver keeps its object under its new index; when
    // the catalogue no longer lists it, nothing changes and the result is false. The engine's
    // sessions hold references of their own, never entries, so they are not affected.
    bool refresh();
    // Releases the loaded driver, if any; currentDriver is left as it is.
    void removeCurrentDriver();
    // Hands the loaded driver's reference to the caller, who releases it (a probe does so
    // without the engine's lock, since a driver's Release may take long); nothing is loaded
    // then. Null when nothing was; currentDriver is left as it is.
    IASIO *takeCurrentDriver();

    DriverEntry *head;
    int32_t driverCount;
    int32_t currentIndex;  // -1 when nothing is loaded
    DriverCreation lastCreation;  // S_OK unless the last loadDriver's creation failed

private:
    DriverEntry *entryFor(const char *name);
};

// Creates an object of the driver class `classId` (createDriverObject): S_OK and `*driver` set,
// or the failure and `*driver` null. Any thread, without the engine's lock.
DriverCreation createDriver(REFCLSID classId, IASIO **driver);
// When `creation` failed: why, in words with its HRESULT, for the driver `name`, and true.
// False otherwise.
bool describeCreationFailure(const DriverCreation &creation, const char *name, char *text, size_t bytes);

// The process's list; created on first need and then kept.
extern DriverList *driverList;
// Creates the process's driver list when there is none; false when it cannot be created.
// Safe on any thread, with or without the engine's lock: filters are constructed on any
// thread, and only one list is ever made.
bool ensureDriverList();

// The driver that the list loaded last and that the lifecycle steps of a probe talk to
// (driver_lifecycle.h); null when there is none. Only the probe that loaded it uses it, and
// probes run one at a time (capture_engine.cpp).
extern IASIO *currentDriver;
