// The user's default place for driver sessions: HKEY_CURRENT_USER\Software\ASIOSource, DWORD
// value "SessionHost": 0 runs them in each filter's own process, 1 in the session host. An
// absent or unreadable value means the host.
#pragma once

#include "ASIOSource/asio/capture_service.h"

inline constexpr char kSessionHostKey[] = "Software\\ASIOSource";
inline constexpr char kSessionHostValue[] = "SessionHost";

// host or inProcess, read now.
SessionPlace userSessionPlace();
