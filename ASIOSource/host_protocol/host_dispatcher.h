// HostDispatcher: the host's side of one client connection. It takes one frame at a time,
// checks it against the protocol and the connection's state, asks the sessions (HostSessions)
// to act on what is valid, and answers every frame with exactly one reply. A frame that does
// not parse, comes out of order or names what the connection does not hold gets an error
// reply and changes nothing; nothing a client sends makes it allocate more than the frame's
// own fields, wait, or reach another connection's subscriptions.
//
// Order: the hello comes first and once. A hello of another major version is answered with a
// hello reply that refuses it, and so is a client of another user or logon session, or one
// whose hello claims facts its channel contradicts; the connection ends after either.
#pragma once

#include "ASIOSource/host_protocol/host_sessions.h"
#include "ASIOSource/host_protocol/protocol_messages.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host_protocol {

// Who a process is, as the host knows itself and as the channel reports its peer (the pipe's
// client process and its token), never as a message claims.
struct ProcessIdentity {
    uint32_t processId = 0;
    std::string userSid;
    uint64_t logonSession = 0;
};

struct DispatchOutcome {
    std::vector<uint8_t> reply;  // one whole frame
    bool endConnection = false;  // after the reply is sent
};

class HostDispatcher {
public:
    HostDispatcher(HostSessions &sessions, ProcessIdentity host, uint8_t hostPointerBits, ProcessIdentity peer);
    HostDispatcher(const HostDispatcher &) = delete;
    HostDispatcher &operator=(const HostDispatcher &) = delete;

    // Serves one frame whose header readHeader accepted.
    DispatchOutcome dispatch(const FrameHeader &header, const uint8_t *body, size_t size);
    // Answers a stream that can no longer be framed; the connection ends.
    DispatchOutcome streamBroken(ProtocolResult failure, uint32_t requestId);
    // Ends every subscription the connection still holds: it closed, failed, or was refused.
    void connectionEnded();

    bool greeted() const { return m_greeted; }
    uint16_t agreedMinor() const { return m_minor; }
    const std::vector<uint32_t> &subscriptions() const { return m_subscriptions; }

private:
    DispatchOutcome hello(const FrameHeader &header, const uint8_t *body, size_t size);
    DispatchOutcome request(const FrameHeader &header, const uint8_t *body, size_t size);
    template <class Message>
    std::vector<uint8_t> frame(const Message &message, uint32_t requestId) const;
    DispatchOutcome error(ProtocolResult result, uint32_t requestId, bool endConnection = false) const;
    bool holds(uint32_t subscriptionId) const;

    HostSessions &m_sessions;
    const ProcessIdentity m_host;
    const uint8_t m_hostPointerBits;
    const ProcessIdentity m_peer;
    bool m_greeted = false;
    uint16_t m_minor = kMinorVersion;
    ClientFacts m_client;
    std::vector<uint32_t> m_subscriptions;
};

}  // namespace host_protocol
