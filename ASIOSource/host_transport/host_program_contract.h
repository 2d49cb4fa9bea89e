// What the client's launcher and ASIOSourceHost.exe agree on: the linger and the exit codes by
// which a host that does not serve says why (the program's file name is kHostProgramFile,
// asio/driver_routes.h, which the device list also reads).
#pragma once

namespace host_transport {

// How long a host stays once its last client has gone (or, at its start, until the first one
// comes): a graph that is rebuilt at once finds its driver's session still there.
inline constexpr unsigned kHostLingerMs = 2000;

// How long a driver may take to stop, dispose of its buffers and be released before the
// host's watchdog ends the host.
inline constexpr unsigned kDriverStopBoundMs = 5000;

enum HostExitCode : int {
    kHostExitLingered = 0,        // served until the last client had gone for the linger time
    kHostExitFailed = 1,          // its pipe, its access list or its identity could not be set up
    kHostExitAnotherInstance = 2, // another host already serves this user, logon session and width
    kHostExitDriverHung = 3,      // a driver held a host thread in its stop or release too long
    kHostExitDriverFault = 4,     // a driver (or the host) faulted: an exception nobody handled
};

}  // namespace host_transport
