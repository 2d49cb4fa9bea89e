/*
 * Answers the requests of one connection and keeps that connection's state: whether it was
 * greeted, the agreed minor version and the subscriptions it holds. dispatch checks a frame's
 * type, the greeting and the version before it passes the body to hello or request. hello compares
 * the client's claims with the identity given for its peer and settles the version; request
 * decodes the body, calls HostSessions and frames the reply. Subscription ids are recorded on
 * success, so that connectionEnded can release whatever the client left behind.
 */
#include "ASIOSource/host_protocol/host_dispatcher.h"

#include "ASIOSource/host_protocol/protocol_codec.h"

#include <algorithm>
#include <string>
#include <utility>

namespace host_protocol {

namespace {

// A range check, so it relies on the request types lying between hello and listSessions. A value
// in that range without a case of its own is still refused by the default branch in request.
bool isKnownRequest(uint16_t type)
{
    return type >= static_cast<uint16_t>(MessageType::hello) && type <= static_cast<uint16_t>(MessageType::listSessions);
}

// Whether the agreed version has the request: the types after 1.0's come with a minor version.
bool isInVersion(uint16_t type, uint16_t minor)
{
    return type != static_cast<uint16_t>(MessageType::listSessions) || minor >= kListSessionsMinor;
}

std::string versionText(uint16_t major, uint16_t minor)
{
    return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace

HostDispatcher::HostDispatcher(HostSessions &sessions, ProcessIdentity host, uint8_t hostPointerBits,
                               ProcessIdentity peer)
    : m_sessions(sessions), m_host(std::move(host)), m_hostPointerBits(hostPointerBits), m_peer(std::move(peer))
{
}

template <class Message>
std::vector<uint8_t> HostDispatcher::frame(const Message &message, uint32_t requestId) const
{
    // Encodes in m_minor, which hello sets before it frames its acceptance, so that reply is
    // already in the agreed version.
    return encodeFrame(message, requestId, m_minor);
}

DispatchOutcome HostDispatcher::error(ProtocolResult result, uint32_t requestId, bool endConnection) const
{
    ErrorReply reply;
    reply.status = {result, resultText(result)};
    return {frame(reply, requestId), endConnection};
}

DispatchOutcome HostDispatcher::streamBroken(ProtocolResult failure, uint32_t requestId)
{
    return error(failure, requestId, true);
}

bool HostDispatcher::holds(uint32_t subscriptionId) const
{
    return std::find(m_subscriptions.begin(), m_subscriptions.end(), subscriptionId) != m_subscriptions.end();
}

void HostDispatcher::connectionEnded()
{
    // Clearing the list after the loop makes further calls harmless, and HostConnection does call
    // this more than once.
    for (uint32_t id : m_subscriptions)
        m_sessions.unsubscribe(id);
    m_subscriptions.clear();
}

DispatchOutcome HostDispatcher::dispatch(const FrameHeader &header, const uint8_t *body, size_t size)
{
    const uint32_t id = header.requestId;
    // The order of the checks decides which error a client sees. A reply or event type is refused
    // before the lookup of known types, a second hello is reported as repeated whatever its
    // version, and a known request before the greeting gets helloFirst even if its version is
    // wrong too.
    if (header.type & (kReplyBit | kEventBit))
        return error(ProtocolResult::notARequest, id);
    if (!isKnownRequest(header.type))
        return error(ProtocolResult::unknownType, id);
    if (header.type == static_cast<uint16_t>(MessageType::hello))
        return m_greeted ? error(ProtocolResult::helloRepeated, id) : hello(header, body, size);
    if (!m_greeted)
        return error(ProtocolResult::helloFirst, id);
    // Later frames must carry the agreed minor exactly. If the host's minor is 1 and the client's
    // hello had 3, the agreement is 1, and a request still marked 3 is a mismatch.
    if (header.major != kMajorVersion || header.minor != m_minor)
        return error(ProtocolResult::versionMismatch, id);
    if (!isInVersion(header.type, m_minor))
        return error(ProtocolResult::unknownType, id);
    return request(header, body, size);
}

DispatchOutcome HostDispatcher::hello(const FrameHeader &header, const uint8_t *body, size_t size)
{
    HelloReply reply;  // a refused client learns nothing of the host but its version
    // Nothing of a hello of another major version is read but its header.
    if (header.major != kMajorVersion) {
        reply.status = {ProtocolResult::versionRefused,
                        std::string(resultText(ProtocolResult::versionRefused)) + ": the host speaks " +
                            versionText(kMajorVersion, kMinorVersion) + ", the client " +
                            versionText(header.major, header.minor)};
        return {frame(reply, header.requestId), true};
    }
    Hello hello;
    // The last argument is true just for a hello of a newer minor than the host's. The other
    // requests are decoded without it, since dispatch has already held them to the agreed minor.
    const ProtocolResult parsed = decodeBody(body, size, &hello, header.minor > kMinorVersion);
    if (parsed != ProtocolResult::ok)
        return error(parsed, header.requestId);

    // The host serves its own user's processes of its logon session, and believes the hello
    // only where the channel says the same of the process behind it.
    const bool sameAccount = m_peer.userSid == m_host.userSid && m_peer.logonSession == m_host.logonSession;
    const bool truthful = hello.processId == m_peer.processId && hello.userSid == m_peer.userSid &&
                          hello.logonSession == m_peer.logonSession;
    // Both tests must pass. If the account and logon session match the host's, the fault lies in
    // what the hello claimed, and the text says so; otherwise the general refusal text is used.
    // Either way m_greeted stays false and the connection ends.
    if (!sameAccount || !truthful) {
        reply.status = {ProtocolResult::clientRefused, sameAccount ? "the hello's facts are not those of the calling process"
                                                                    : resultText(ProtocolResult::clientRefused)};
        return {frame(reply, header.requestId), true};
    }
    m_greeted = true;
    // The lower of the two minors, so neither side is sent more than it knows. It must be set
    // before m_client is filled and the reply is framed, as both use it.
    m_minor = std::min(header.minor, kMinorVersion);
    reply.hostProcessId = m_host.processId;
    reply.hostPointerBits = m_hostPointerBits;
    m_client = {hello.processId, hello.pointerBits, m_minor};
    return {frame(reply, header.requestId), false};
}

DispatchOutcome HostDispatcher::request(const FrameHeader &header, const uint8_t *body, size_t size)
{
    const uint32_t id = header.requestId;
    ProtocolResult parsed = ProtocolResult::ok;
    // Each case decodes its body before it calls the sessions, so a malformed request has no
    // effect there. A decoding failure leaves the switch for the shared error at the end, while a
    // failure of the work itself travels in the reply's own fields.
    switch (static_cast<MessageType>(header.type)) {
    case MessageType::listDrivers: {
        ListDrivers request;
        if ((parsed = decodeBody(body, size, &request)) != ProtocolResult::ok)
            break;
        DriverListReply reply;
        if (!m_sessions.listDrivers(&reply.drivers)) {
            // Drops entries that may have been added before the failure, so a failed reply carries
            // no partial list.
            reply.drivers.clear();
            reply.status = {ProtocolResult::captureFailed, "the driver list cannot be read"};
        }
        return {frame(reply, id), false};
    }
    case MessageType::probeDriver: {
        ProbeDriver request;
        if ((parsed = decodeBody(body, size, &request)) != ProtocolResult::ok)
            break;
        ProbeReply reply;
        reply.probed = m_sessions.probeDriver(request.driverName, &reply.info, &reply.creation);
        return {frame(reply, id), false};
    }
    case MessageType::subscribe: {
        Subscribe request;
        if ((parsed = decodeBody(body, size, &request)) != ProtocolResult::ok)
            break;
        // Checked before the sessions are asked, so a refusal leaves nothing to undo. A connection
        // that holds exactly the maximum is already full.
        if (m_subscriptions.size() >= kMaxSubscriptionsPerConnection)
            return error(ProtocolResult::tooManySubscriptions, id);
        SubscribeReply reply;
        reply.captureError = m_sessions.subscribe(m_client, request, &reply);
        if (reply.captureError == CaptureError::none) {
            // From here on the connection owns the subscription: unsubscribe and statistics accept
            // the id, and connectionEnded gives it up.
            m_subscriptions.push_back(reply.subscriptionId);
        } else {
            // The error and the text are saved first because the reset below wipes them. The reset
            // discards whatever else subscribe had filled in before it failed, so the client
            // receives no half-made subscription.
            const CaptureError failure = reply.captureError;
            std::string text = reply.status.text.empty() ? resultText(ProtocolResult::captureFailed) : reply.status.text;
            reply = SubscribeReply{};
            reply.captureError = failure;
            reply.status = {ProtocolResult::captureFailed, std::move(text)};
        }
        return {frame(reply, id), false};
    }
    case MessageType::unsubscribe: {
        Unsubscribe request;
        if ((parsed = decodeBody(body, size, &request)) != ProtocolResult::ok)
            break;
        // An id that belongs to another connection gets the same answer as one that does not
        // exist, so a client can end only its own subscriptions. The check also guarantees that
        // the find below hits, as erasing at end() would be undefined.
        if (!holds(request.subscriptionId))
            return error(ProtocolResult::unknownSubscription, id);
        m_sessions.unsubscribe(request.subscriptionId);
        m_subscriptions.erase(std::find(m_subscriptions.begin(), m_subscriptions.end(), request.subscriptionId));
        return {frame(UnsubscribeReply{}, id), false};
    }
    case MessageType::openControlPanel: {
        OpenControlPanel request;
        if ((parsed = decodeBody(body, size, &request)) != ProtocolResult::ok)
            break;
        ControlPanelReply reply;
        reply.outcome = m_sessions.openControlPanel(request.driverName);
        return {frame(reply, id), false};
    }
    case MessageType::statistics: {
        StatisticsRequest request;
        if ((parsed = decodeBody(body, size, &request)) != ProtocolResult::ok)
            break;
        StatisticsReply reply;
        // The ownership test comes first and stops the expression, so the sessions are not asked
        // about an id this connection does not hold. A held id for which they have no figures gets
        // the same error.
        if (!holds(request.subscriptionId) || !m_sessions.statistics(request.subscriptionId, &reply.statistics))
            return error(ProtocolResult::unknownSubscription, id);
        return {frame(reply, id), false};
    }
    case MessageType::listSessions: {
        ListSessions request;
        if ((parsed = decodeBody(body, size, &request)) != ProtocolResult::ok)
            break;
        SessionListReply reply;
        if (!m_sessions.listSessions(&reply.sessions)) {
            reply.sessions.clear();
            reply.status = {ProtocolResult::captureFailed, "the session list cannot be made"};
        }
        return {frame(reply, id), false};
    }
    default:
        parsed = ProtocolResult::unknownType;
        break;
    }
    // Reached after a failed decoding or an unhandled type; parsed holds the reason in both cases.
    return error(parsed, id);
}

}  // namespace host_protocol
