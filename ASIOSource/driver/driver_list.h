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
    // When the last loadDriver found its entry but could not create the driver's object: why,
    // in words with the creation's HRESULT, for `name`, and true. False otherwise.
    bool describeCreationFailure(const char *name, char *text, size_t bytes) const;
    // Reads the catalogue again. A loaded driver keeps its object under its new index; when
    // the catalogue no longer lists it, nothing changes and the result is false. The engine's
    // sessions hold references of their own, never entries, so they are not affected.
    bool refresh();
    // Releases the loaded driver, if any; currentDriver is left as it is.
    void removeCurrentDriver();

    DriverEntry *head;
    int32_t driverCount;
    int32_t currentIndex;  // -1 when nothing is loaded
    DriverCreation lastCreation;  // S_OK unless the last loadDriver's creation failed
};

// The process's list; created on first need and then kept.
extern DriverList *driverList;

// Creates the process's driver list when there is none; false when it cannot be created.
// Safe on any thread, with or without the engine's lock: filters are constructed on any
// thread, and only one list is ever made.
bool ensureDriverList();

// Appends an entry for `subkeyName` (a subkey of `key`) at the end of the list starting at
// `entry` and returns the list's head; an unusable subkey adds nothing.
DriverEntry *newDriverEntry(HKEY key, const char *subkeyName, int32_t index, DriverEntry *entry);
