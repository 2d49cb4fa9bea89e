// CatalogueSessions: what this host serves for now. It answers the driver list from the
// registry's catalogue of the host's own width and refuses every other request with the text
// kNotServedYet: driver sessions are not served by this host yet. The real sessions come
// through the engine's seam between the filter and its sessions; until then a filter that
// reaches this host runs its sessions in its own process.
#pragma once

#include "ASIOSource/host_protocol/host_sessions.h"

namespace host_program {

inline constexpr const char kNotServedYet[] = "driver sessions are not served by this host yet";

class CatalogueSessions final : public host_protocol::HostSessions {
public:
    bool listDrivers(std::vector<host_protocol::DriverEntry> *drivers) override;
    bool probeDriver(const std::string &name, DriverInfo *info, int32_t *creation) override;
    CaptureError subscribe(const host_protocol::ClientFacts &client, const host_protocol::Subscribe &request,
                           host_protocol::SubscribeReply *reply) override;
    void unsubscribe(uint32_t subscriptionId) override;
    host_protocol::PanelOutcome openControlPanel(const std::string &name) override;
    bool statistics(uint32_t subscriptionId, host_protocol::SubscriptionStatistics *statistics) override;
};

}  // namespace host_program
