/*
 * Derives the pipe and object names from one stem of pointer width, logon session and hashed user
 * SID, so processes with equal values arrive at equal names without exchanging them.
 */
#include "ASIOSource/host_transport/host_names.h"

#include <cstdio>

namespace host_transport {

namespace {

uint64_t fnv1a(const std::string &text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string stem(uint8_t pointerBits, const ProcessIdentity &identity)
{
    // The longest stem is 48 characters (11 of prefix, 3 of width, two dashes, 16 for each
    // hexadecimal value) plus the terminator, so nothing is cut.
    char text[64];
    std::snprintf(text, sizeof text, "ASIOSource-%u-%llx-%016llx", static_cast<unsigned>(pointerBits),
                  static_cast<unsigned long long>(identity.logonSession),
                  static_cast<unsigned long long>(fnv1a(identity.userSid)));
    return text;
}

}  // namespace

std::string hostPipeName(uint8_t pointerBits, const ProcessIdentity &identity)
{
    return "\\\\.\\pipe\\" + stem(pointerBits, identity);
}

std::string hostObjectName(uint8_t pointerBits, const ProcessIdentity &identity, const std::string &what)
{
    return "Local\\" + stem(pointerBits, identity) + "-" + what;
}

}  // namespace host_transport
