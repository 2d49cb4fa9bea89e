// The client's launcher: a pipe to the session host of a width for this process's user and
// logon session, started from a given folder when none answers.
//
// The host's end is checked before the pipe is handed out: a pipe of that name held by a
// process of another user or logon session is refused, never spoken to. The client allows
// the host to identify it but not to act as it (SECURITY_IDENTIFICATION).
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>

namespace host_transport {

// How long a started host may take until its pipe answers: a process start under load (or
// under Wine) takes a second or two; past this the filter gives up and runs in process.
inline constexpr DWORD kHostStartWaitMs = 5000;

// The folder, with its final backslash, of the module that holds this code (the filter's DLL
// or the program it is linked into).
HRESULT callingModuleFolder(std::string *folder);

struct HostPipe {
    HANDLE pipe = INVALID_HANDLE_VALUE;  // overlapped, byte mode; the caller closes it
    DWORD hostProcessId = 0;
    bool started = false;  // this call started the host
};

// Connects to the running host of `pointerBits`, or starts `folder`ASIOSourceHost.exe (as
// host_process_start.h says) and connects within `startWaitMs`. On failure
// `*reason` says why in words (the program is missing, could not be started, ended at once,
// did not answer in time, or the pipe is another user's) and `*link` is empty.
HRESULT connectToHost(uint8_t pointerBits, const std::string &folder, DWORD startWaitMs, HostPipe *link,
                      std::string *reason);

}  // namespace host_transport
