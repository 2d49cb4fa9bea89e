// A fake of the host's sessions for the protocol's tests and fuzz target: it grants
// subscriptions with ids of its own, answers from programmable facts, and logs what reached it.
#pragma once

#include "ASIOSource/host_protocol/host_sessions.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Answers each call at once from public fields, so a test sets the answers before a request and
// reads the logs after it. An id granted by subscribe goes into live and leaves it through
// unsubscribe; statistics and listSessions go by live, so their answers follow those two calls.
// Only the last client and the last request are kept, not one per id. One object may stand behind
// several connections, which then share its ids and logs. Nothing here locks, so calls must not
// overlap.
class FakeHostSessions : public host_protocol::HostSessions {
public:
    FakeHostSessions()
    {
        drivers.push_back({"Card A key", "Card A", "Card A", {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}}});
        drivers.push_back({"Card B key", "Card B with a much longer name", "Card B with a much long...", GUID_NULL});
        facts = DriverInfo{};
        facts.numInputChannels = 2;
        facts.preferredSize = 256;
        facts.sampleRate = 48000.0;
        facts.channelInfos[0].type = ASIOSTInt32LSB;
        facts.channelInfos[1].type = ASIOSTInt24LSB;
    }

    bool listDrivers(std::vector<host_protocol::DriverEntry> *list) override
    {
        *list = drivers;
        // The list is filled even when this returns false, so a caller that must show no drivers
        // on failure has to drop them itself.
        return listReadable;
    }

    bool probeDriver(const std::string &name, DriverInfo *info, int32_t *creation) override
    {
        probed.push_back(name);
        *info = facts;
        *creation = 0;
        return probeSucceeds;
    }

    CaptureError subscribe(const host_protocol::ClientFacts &client, const host_protocol::Subscribe &request,
                           host_protocol::SubscribeReply *reply) override
    {
        lastClient = client;
        lastRequest = request;
        // A refusal is logged above but takes no id, so lastId and live stay as they were.
        if (subscribeFailure != CaptureError::none) {
            reply->status.text = "the driver runs at another rate";
            return subscribeFailure;
        }
        // Counting up before use makes the first id 1, which leaves 0 to mean that nothing was
        // granted.
        reply->subscriptionId = ++lastId;
        reply->ring.mappingName = "Local\\ASIOSource-ring-" + std::to_string(lastId);
        reply->ring.wakeEventName = "Local\\ASIOSource-wake-" + std::to_string(lastId);
        reply->ring.slotCount = request.ringBuffers;
        live.push_back(lastId);
        return CaptureError::none;
    }

    void unsubscribe(uint32_t subscriptionId) override
    {
        // Logged whether or not the id is live, so a call that should never have arrived still
        // shows.
        unsubscribed.push_back(subscriptionId);
        live.erase(std::remove(live.begin(), live.end(), subscriptionId), live.end());
    }

    host_protocol::PanelOutcome openControlPanel(const std::string &name) override
    {
        panels.push_back(name);
        return host_protocol::PanelOutcome::noPanel;
    }

    bool statistics(uint32_t subscriptionId, host_protocol::SubscriptionStatistics *statistics) override
    {
        if (std::find(live.begin(), live.end(), subscriptionId) == live.end())
            return false;
        *statistics = {1000, 990, 7, -1, 2, 64, 12};
        return true;
    }

    // One session on the last subscription's driver, with a subscriber per live subscription.
    bool listSessions(std::vector<host_protocol::SessionEntry> *sessions) override
    {
        if (!live.empty()) {
            host_protocol::SessionEntry session{lastRequest.driverName, 48000.0, 256, {}};
            // Counts grow with the id to tell subscribers apart: id 2 gives 200 and 180.
            for (uint32_t id : live)
                session.subscribers.push_back({lastClient.processId, lastClient.pointerBits, lastRequest.firstInput,
                                               lastRequest.inputCount, lastRequest.outputFormat, 100 * id, 90 * id, id});
            sessions->push_back(session);
        }
        return listReadable;
    }

    std::vector<host_protocol::DriverEntry> drivers;
    DriverInfo facts;
    bool listReadable = true;
    bool probeSucceeds = true;
    CaptureError subscribeFailure = CaptureError::none;

    std::vector<std::string> probed;
    std::vector<std::string> panels;
    host_protocol::ClientFacts lastClient;
    host_protocol::Subscribe lastRequest;
    uint32_t lastId = 0;
    std::vector<uint32_t> live;
    std::vector<uint32_t> unsubscribed;
};
