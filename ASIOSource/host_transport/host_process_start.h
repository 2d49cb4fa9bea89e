// Starting ASIOSourceHost.exe for a client: no shell, the path quoted, in the program's own
// folder, with no window, out of the caller's job where the job allows it, and with nothing of
// the caller but the null device as its standard input, output and error. A client whose own
// output is a pipe (a recorder writing to standard output) must not find the host's lines in
// it, nor its pipe kept open by the host after the client has ended.
#pragma once

#include "platform/platform.h"

#include <string>

namespace host_transport {

// Starts `path`; on failure `*reason` says why (the program is missing, or the system's error).
HRESULT startHostProcess(const std::string &path, PROCESS_INFORMATION *process, std::string *reason);

// "error N: the system's message" for a Win32 error code.
std::string systemErrorText(DWORD error);

}  // namespace host_transport
