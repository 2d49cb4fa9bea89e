// HeldEvents: the host's events for subscriptions this process does not know yet. The host
// writes its events apart from its replies, so a run-failed event of a subscription may come
// just before the subscribe reply that grants its id; the link keeps such an event until the
// subscription is followed (then it is delivered, in the order the events came) or forgotten
// (a refused or abandoned id). At most kMostHeld are kept, the oldest giving way: an event of
// an id that no subscribe ever claims, such as one that came after its subscription was
// forgotten, goes that way.
//
// Not thread-safe: the link keeps it under its own mutex.
#pragma once

#include "ASIOSource/asio/capture_events.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct LinkEvent {
    uint32_t subscription = 0;
    bool restarted = false;  // stream restarted; otherwise run failed with error and text
    CaptureError error = CaptureError::none;
    std::string text;

    // Hands the event to `events` as the reader thread does.
    void deliverTo(CaptureEvents &events) const;
};

class HeldEvents {
public:
    static constexpr size_t kMostHeld = 16;

    void hold(LinkEvent event);
    // The subscription's held events in the order they came; they are no longer held.
    std::vector<LinkEvent> take(uint32_t subscription);
    void drop(uint32_t subscription);
    size_t size() const { return m_events.size(); }

private:
    std::deque<LinkEvent> m_events;
};
