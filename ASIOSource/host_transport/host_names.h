// The names of the session host's objects, local to one user in one logon session, so that
// every process of that user and session finds the same host of a width and no other user's:
//   pipe      \\.\pipe\ASIOSource-<width>-<logon session>-<hash of the user's SID>
//   mappings  Local\ASIOSource-<width>-<logon session>-<hash>-<what>  (and events alike)
// The logon session is hexadecimal; the hash is the 64-bit FNV-1a of the SID's text, in
// hexadecimal. "Local\" keeps mappings and events in the session's own namespace; the access
// lists (owner_security.h) keep out other users who share it.
#pragma once

#include "ASIOSource/host_transport/process_identity.h"

#include <cstdint>
#include <string>

namespace host_transport {

// The host's pipe for processes of `identity` and code of `pointerBits`.
std::string hostPipeName(uint8_t pointerBits, const ProcessIdentity &identity);
// A mapping's or event's name of that host; `what` tells the objects apart (no backslash).
std::string hostObjectName(uint8_t pointerBits, const ProcessIdentity &identity, const std::string &what);

}  // namespace host_transport
