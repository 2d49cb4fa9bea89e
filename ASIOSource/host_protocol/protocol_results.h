// The result code that every reply of the host protocol carries first. The values are part of
// the wire format: they are never renumbered, and new ones are only appended.
#pragma once

#include <cstdint>

namespace host_protocol {

enum class ProtocolResult : uint32_t {
    ok = 0,
    truncated = 1,            // the body ends before its fields do
    malformed = 2,            // a field's bytes do not parse, or bytes follow the last field
    outOfRange = 3,           // a field parses but holds a value the message does not allow
    oversized = 4,            // the header announces a body over the size cap
    badMagic = 5,             // the bytes are no frame of this protocol
    badHeader = 6,            // a reserved header field is not zero
    unknownType = 7,          // no message of this type exists in the version spoken
    notARequest = 8,          // a reply or an event sent to the host
    helloFirst = 9,           // a request before the hello
    helloRepeated = 10,       // a second hello on one connection
    versionRefused = 11,      // the host speaks no version of the client's major version
    versionMismatch = 12,     // a frame after the hello carries another version than agreed
    clientRefused = 13,       // the client is another user's, or of another logon session
    unknownSubscription = 14, // the id names no subscription of this connection
    tooManySubscriptions = 15,
    captureFailed = 16,       // the host's sessions refused: the reply's capture error says why
};

// A sentence for each result, for error texts and logs; "unknown result" for other values.
const char *resultText(ProtocolResult result);

}  // namespace host_protocol
