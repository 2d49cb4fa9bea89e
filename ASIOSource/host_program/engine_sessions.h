// EngineSessions: the session host's driver sessions, run by the capture engine of this
// process (session/capture_engine.h) exactly as a filter's sessions run in its own process.
//
// A subscription is one capture record of the engine whose ring is a SharedCaptureRing (named
// "ring-<host process>-<id>" and "wake-<host process>-<id>" among the host's objects), so that
// several clients' subscriptions on one driver are subscribers of one session: the driver is
// created and started once, each subscriber converts its own range and format into its own
// ring. The engine stops the driver when the last subscriber leaves.
//
// Events. The record's CaptureEvents become the protocol's events on the subscription's
// connection, through its EventOutlet: a failure of the run (run failed), a restart (stream
// restarted; run failed instead when the restarted driver's buffers outgrew the ring). A
// failure inside subscribe is the reply's, not an event.
//
// Faults. Every stop of a subscription runs under the driver watchdog: a driver that hangs in
// its stop, disposeBuffers or release past the bound ends the host (hostEnding first tells
// every connection with subscriptions, as far as its pipe takes it at once).
//
// Threads. Every call comes from a connection's thread; subscriptions of one connection are
// subscribed and unsubscribed by that thread only. The table of subscriptions is under one
// lock, which no one holds while calling the engine or writing to a pipe.
#pragma once

#include "ASIOSource/host_program/driver_watchdog.h"
#include "ASIOSource/host_program/event_outlet.h"
#include "ASIOSource/host_protocol/host_dispatcher.h"
#include "ASIOSource/host_protocol/host_sessions.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host_program {

class EngineSessions {
public:
    // `host` names the host's objects; `security` (not owned) is their access list.
    EngineSessions(host_protocol::ProcessIdentity host, SECURITY_ATTRIBUTES *security, DriverWatchdog &watchdog);
    ~EngineSessions();
    EngineSessions(const EngineSessions &) = delete;
    EngineSessions &operator=(const EngineSessions &) = delete;

    bool listDrivers(std::vector<host_protocol::DriverEntry> *drivers);
    bool probeDriver(const std::string &name, DriverInfo *info, int32_t *creation);
    CaptureError subscribe(const host_protocol::ClientFacts &client, const host_protocol::Subscribe &request,
                           host_protocol::SubscribeReply *reply, EventOutlet &events);
    void unsubscribe(uint32_t subscriptionId);
    host_protocol::PanelOutcome openControlPanel(const std::string &name);
    bool statistics(uint32_t subscriptionId, host_protocol::SubscriptionStatistics *statistics);
    bool listSessions(std::vector<host_protocol::SessionEntry> *sessions);

    // Tells every connection that holds subscriptions that the host ends, waiting at most
    // `milliseconds` for their pipes to take it.
    void hostEnding(const char *text, uint32_t milliseconds);

private:
    class Subscription;

    std::shared_ptr<Subscription> find(uint32_t subscriptionId);

    const host_protocol::ProcessIdentity m_host;
    SECURITY_ATTRIBUTES *const m_security;
    DriverWatchdog &m_watchdog;
    std::atomic<uint32_t> m_lastId{0};
    std::mutex m_lock;
    std::map<uint32_t, std::shared_ptr<Subscription>> m_subscriptions;
};

// The sessions as one connection's dispatcher sees them: EngineSessions with the connection's
// event outlet.
class ConnectionSessions final : public host_protocol::HostSessions {
public:
    ConnectionSessions(EngineSessions &sessions, EventOutlet &events) : m_sessions(sessions), m_events(events) {}

    bool listDrivers(std::vector<host_protocol::DriverEntry> *drivers) override { return m_sessions.listDrivers(drivers); }
    bool probeDriver(const std::string &name, DriverInfo *info, int32_t *creation) override
    {
        return m_sessions.probeDriver(name, info, creation);
    }
    CaptureError subscribe(const host_protocol::ClientFacts &client, const host_protocol::Subscribe &request,
                           host_protocol::SubscribeReply *reply) override
    {
        return m_sessions.subscribe(client, request, reply, m_events);
    }
    void unsubscribe(uint32_t subscriptionId) override { m_sessions.unsubscribe(subscriptionId); }
    host_protocol::PanelOutcome openControlPanel(const std::string &name) override
    {
        return m_sessions.openControlPanel(name);
    }
    bool statistics(uint32_t subscriptionId, host_protocol::SubscriptionStatistics *statistics) override
    {
        return m_sessions.statistics(subscriptionId, statistics);
    }
    bool listSessions(std::vector<host_protocol::SessionEntry> *sessions) override
    {
        return m_sessions.listSessions(sessions);
    }

private:
    EngineSessions &m_sessions;
    EventOutlet &m_events;
};

}  // namespace host_program
