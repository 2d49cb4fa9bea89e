// Who a process is, read from its token: the user's SID as text and the logon session. The host
// knows itself this way and learns its peer's through the pipe (pipe_channel.h); a process's
// own hello claims the same facts, which the host checks against these.
#pragma once

#include "ASIOSource/host_protocol/host_dispatcher.h"
#include "platform/platform.h"

#include <cstdint>

namespace host_transport {

using host_protocol::ProcessIdentity;

// The identity in `token` (opened with TOKEN_QUERY); `processId` is left as it is.
HRESULT readTokenIdentity(HANDLE token, ProcessIdentity *identity);
// The identity of this process.
HRESULT currentProcessIdentity(ProcessIdentity *identity);
// The identity of process `processId`, through its token.
HRESULT processIdentity(DWORD processId, ProcessIdentity *identity);

// The pointer width of this process's code, 32 or 64.
constexpr uint8_t kOwnPointerBits = sizeof(void *) * 8;

}  // namespace host_transport
