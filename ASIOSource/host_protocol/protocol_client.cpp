/*
 * Runs the client's half of the handshake and the checks that later host frames pass. hello puts
 * the agreed minor version back to this side's own, readHelloReply settles it, and checkFrame then
 * holds frames to exactly that version, so the hello's answer must be read before any other reply.
 */
#include "ASIOSource/host_protocol/protocol_client.h"

#include <algorithm>

namespace host_protocol {

std::vector<uint8_t> ProtocolClient::hello(uint32_t *requestId)
{
    m_minor = kMinorVersion;
    *requestId = nextRequestId();
    return encodeFrame(m_facts, *requestId, kMinorVersion);
}

ProtocolResult ProtocolClient::readHelloReply(const FrameHeader &header, const uint8_t *body, size_t size,
                                              HelloReply *reply)
{
    *reply = HelloReply{};
    // Hello replies and error replies read the same in every version; the header's version is
    // the host's, whatever it is.
    if (header.type == static_cast<uint16_t>(MessageType::errorReply))
        return readError(body, size, &reply->status);
    if (header.type != static_cast<uint16_t>(MessageType::helloReply))
        return ProtocolResult::unknownType;
    const ProtocolResult parsed =
        decodeBody(body, size, reply, header.major == kMajorVersion && header.minor > kMinorVersion);
    if (parsed != ProtocolResult::ok)
        return parsed;
    // A host of another major version may still answer ok; that becomes a refusal here, with its
    // version left in reply.
    if (reply->status.result == ProtocolResult::ok && reply->hostMajor != kMajorVersion)
        return ProtocolResult::versionRefused;
    // A host at minor 1 and a client at minor 3 settle on 1.
    if (reply->status.result == ProtocolResult::ok)
        m_minor = std::min(reply->hostMinor, kMinorVersion);
    return reply->status.result;
}

ProtocolResult ProtocolClient::checkFrame(const FrameHeader &header, uint32_t requestId, MessageType expected) const
{
    if (header.requestId != requestId)
        return ProtocolResult::outOfRange;
    if (header.major != kMajorVersion || header.minor != m_minor)
        return ProtocolResult::versionMismatch;
    // An error reply may replace the expected type, except for events, which answer no request.
    if (header.type != static_cast<uint16_t>(expected) &&
        !(requestId != 0 && header.type == static_cast<uint16_t>(MessageType::errorReply)))
        return ProtocolResult::unknownType;
    return ProtocolResult::ok;
}

ProtocolResult ProtocolClient::readError(const uint8_t *body, size_t size, ReplyStatus *status) const
{
    // An error reply is the same in every version; a newer host may append to it.
    ErrorReply error;
    const ProtocolResult parsed = decodeBody(body, size, &error, true);
    if (parsed != ProtocolResult::ok)
        return parsed;
    *status = error.status;
    // An error reply that says ok contradicts itself, so it must not pass as success.
    return error.status.result == ProtocolResult::ok ? ProtocolResult::malformed : error.status.result;
}

}  // namespace host_protocol
