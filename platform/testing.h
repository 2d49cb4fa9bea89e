// Hooks for tests into the native platform layer: reset the registry, make a
// platform call fail on demand, and watch message boxes. Native builds only.
#pragma once

#ifdef _WIN32
#error "platform/testing.h exists only in native builds; mark such tests NATIVE_ONLY"
#endif

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::testing {

// Removes every key and value below all the root keys. Handles still open
// afterwards refer to deleted keys (ERROR_KEY_DELETED), as on Windows.
PLATFORM_API void clearRegistry();

// Makes the call of `function` (its Windows name, e.g. "RegOpenKeyA",
// "CoCreateInstance", "GetModuleFileNameA") that follows `callsToPass` calls
// fail once with `code`. Functions that return an error code or an HRESULT
// return `code`; functions that return a handle, a count or a BOOL return
// their failure value and set `code` as the thread's last error.
PLATFORM_API void failCall(const std::string &function, LONG code, int callsToPass = 0);
// Forgets every pending failure.
PLATFORM_API void clearFailures();

struct MessageBoxCall {
    std::string text;
    std::string caption;
    UINT type;
};

// Every MessageBoxA call since the last clear, in order.
PLATFORM_API std::vector<MessageBoxCall> messageBoxCalls();
PLATFORM_API void clearMessageBoxCalls();

// Called in place of writing to standard error (after the call is recorded);
// its result is MessageBoxA's. An empty function restores the default.
using MessageBoxHandler = std::function<int(const MessageBoxCall &)>;
PLATFORM_API void setMessageBoxHandler(MessageBoxHandler handler);

} // namespace platform::testing
