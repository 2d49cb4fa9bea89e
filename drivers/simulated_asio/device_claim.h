// The claim that makes a simulated card single-client: at most one driver object holds the
// claim on a driver name at a time, in this process and in every other process of the same
// user and logon session.
//
// On Windows the claim is a named mutex, "Local\SimulatedAsioDriver <driver name>", local to
// the logon session; it exists while a handle to it is open, so the claim ends with its
// holder's handle or process, and a second creation of the name (in any process) is told it
// already exists. Natively, with no named objects, it is an advisory lock (flock) on a file in
// the temporary directory ($TMPDIR, else /tmp) named after the user, the driver name and the
// module's own path (so that modules of separate build trees are separate cards): locks
// of separate opens of one file exclude each other within a process as across processes,
// and the system drops them with the holder's descriptor or process.
#pragma once

struct DeviceClaim {
#ifdef _WIN32
    void *object = nullptr;
#else
    int lockFile = -1;
#endif
};

// Takes the claim on `driverName` into `claim`; true at once when `claim` already holds it.
// False while anyone else holds it (or the claim cannot be made), `claim` left empty.
bool claimDevice(const char *driverName, DeviceClaim *claim);

// Gives up the claim `claim` holds, if any.
void releaseDevice(DeviceClaim *claim);
