// How the recorder writes an HRESULT in its messages: 0x and eight hexadecimal digits.
#pragma once

#include "platform/platform.h"

#include <cstdio>
#include <string>

inline std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}
