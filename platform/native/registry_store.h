// Internal to the native platform: reads of the registry tree that bypass the
// public functions (and so the failures tests inject into them), for the
// platform's own use, as Windows' COM reads the registry beneath the API.
#pragma once

#include <string>

#include "platform/native/types.h"

namespace platform::native {

// The default value of `root`\`path` as narrow text, if it is a string.
bool readDefaultString(HKEY root, const std::string &path, std::string *value);
// The value `name` of `root`\`path` as narrow text, if it is a string.
bool readString(HKEY root, const std::string &path, const char *name, std::string *value);

} // namespace platform::native
