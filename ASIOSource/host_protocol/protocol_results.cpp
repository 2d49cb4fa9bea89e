#include "ASIOSource/host_protocol/protocol_results.h"

namespace host_protocol {

const char *resultText(ProtocolResult result)
{
    switch (result) {
    case ProtocolResult::ok: return "success";
    case ProtocolResult::truncated: return "the message ends before its fields do";
    case ProtocolResult::malformed: return "the message's fields do not parse";
    case ProtocolResult::outOfRange: return "a field of the message holds a value it does not allow";
    case ProtocolResult::oversized: return "the message is larger than the protocol allows";
    case ProtocolResult::badMagic: return "the bytes are no message of the host protocol";
    case ProtocolResult::badHeader: return "the message's header sets reserved bits";
    case ProtocolResult::unknownType: return "the host knows no message of this type";
    case ProtocolResult::notARequest: return "the host takes only requests";
    case ProtocolResult::helloFirst: return "the client sent a request before its hello";
    case ProtocolResult::helloRepeated: return "the client sent a second hello";
    case ProtocolResult::versionRefused: return "the host does not speak the client's protocol version";
    case ProtocolResult::versionMismatch: return "the message carries another protocol version than the hello agreed";
    case ProtocolResult::clientRefused: return "the host serves only its own user's processes of its own logon session";
    case ProtocolResult::unknownSubscription: return "the connection holds no subscription of that id";
    case ProtocolResult::tooManySubscriptions: return "the connection holds as many subscriptions as the host allows";
    case ProtocolResult::captureFailed: return "the driver's session refused the request";
    }
    return "unknown result";
}

}  // namespace host_protocol
