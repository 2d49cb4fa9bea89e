// Creating a driver's object in an apartment that fits its class.
//
// Most drivers register their class with "ThreadingModel" "Apartment". COM creates such an
// object directly only on a thread of a single-threaded apartment; from the multithreaded
// apartment it would hand out a proxy, and IASIO has none, so the creation fails. Hosts call
// the filter from threads of either kind. When the calling thread is not in a single-threaded
// apartment and the class asks for one, the object is created on the engine's apartment
// thread: a thread of its own that initialises a single-threaded apartment and stays until
// the module may unload, since an apartment-threaded object's apartment must outlive it. The
// object is then called from the engine's threads directly, as hosts call ASIO drivers.
//
// A class that names no threading model (or one COM does not know) lives in the process's main
// single-threaded apartment, the first one initialised, and COM creates it there from any other
// thread, by a call that the main thread must answer. No thread of the engine's own can stand in
// for that apartment, so such a class is created on the calling thread, as the host asked.
#pragma once

#include "platform/platform.h"

// How a driver's class binds its objects, from its InprocServer32 key's "ThreadingModel".
enum class DriverThreading {
    apartment,      // "Apartment": created in a single-threaded apartment
    mainApartment,  // no value, or one COM does not know: created on the calling thread
    any,            // "Both", "Free" or "Neutral": created on the calling thread
};
DriverThreading driverThreading(REFCLSID classId);

// Where a creation ran and what it gave.
struct DriverCreation {
    HRESULT result = S_OK;
    bool onApartmentThread = false;
};

// CoCreateInstance of `classId`, asking for the interface of the same identifier as ASIO
// drivers answer it, on this thread or on the engine's apartment thread. `object` is null on
// failure.
DriverCreation createDriverObject(REFCLSID classId, void **object);

// Ends the apartment thread. Only when no object created there is left: the module's unload.
void endDriverApartment();
// True while the apartment thread runs.
bool driverApartmentRunning();
