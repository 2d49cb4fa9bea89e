// Internal to the native platform: the failures that tests arm through
// platform::testing::failCall. Each instrumented function asks once per call.
#pragma once

#include "platform/native/types.h"

namespace platform::native {

// True when this call of `function` is to fail; `code` then holds the code.
bool injectedFailure(const char *function, LONG *code);

} // namespace platform::native
