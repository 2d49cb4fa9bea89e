// What the host's dispatcher asks of the driver sessions it serves. The session host implements
// it with the process's real sessions; tests and the fuzz target use fakes. Every call comes
// from the thread that serves one client connection, after the dispatcher has validated the
// request, so an implementation sees only values the protocol allows.
#pragma once

#include "ASIOSource/host_protocol/protocol_messages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host_protocol {

// A client as its hello and its channel describe it; passed with each subscription.
struct ClientFacts {
    uint32_t processId = 0;
    uint8_t pointerBits = 0;
    uint16_t minor = 0;  // the protocol version agreed with it
};

class HostSessions {
public:
    // The drivers of the host's width; false when the catalogue cannot be read.
    virtual bool listDrivers(std::vector<DriverEntry> *drivers) = 0;
    // As the engine's probe: true when the static data were read; `creation` is the failure
    // of creating an installed driver's object, else S_OK.
    virtual bool probeDriver(const std::string &name, DriverInfo *info, int32_t *creation) = 0;
    // Joins or opens the driver's session. On success fills the reply's subscription id (not
    // zero, never reused while the host runs) and ring; on failure its status text says why.
    virtual CaptureError subscribe(const ClientFacts &client, const Subscribe &request, SubscribeReply *reply) = 0;
    // Ends a subscription that subscribe granted to this connection.
    virtual void unsubscribe(uint32_t subscriptionId) = 0;
    // May return before the panel closes.
    virtual PanelOutcome openControlPanel(const std::string &name) = 0;
    // False when the subscription no longer exists.
    virtual bool statistics(uint32_t subscriptionId, SubscriptionStatistics *statistics) = 0;
    // Every session the host runs and its subscribers, of every connection; false when the
    // list cannot be made.
    virtual bool listSessions(std::vector<SessionEntry> *sessions) = 0;

protected:
    ~HostSessions() = default;
};

}  // namespace host_protocol
