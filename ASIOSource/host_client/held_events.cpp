/*
 * Queues events in arrival order, hands a subscription its own, and replays each as a restart or
 * failure callback.
 */
#include "ASIOSource/host_client/held_events.h"

#include <algorithm>
#include <utility>

void LinkEvent::deliverTo(CaptureEvents &events) const
{
    if (restarted)
        events.captureRestarted();
    else
        events.captureFailed(error, text.c_str());
}

void HeldEvents::hold(LinkEvent event)
{
    // A 17th event pushes out the oldest, whichever subscription that belongs to.
    if (m_events.size() == kMostHeld)
        m_events.pop_front();
    m_events.push_back(std::move(event));
}

std::vector<LinkEvent> HeldEvents::take(uint32_t subscription)
{
    std::vector<LinkEvent> taken;
    for (LinkEvent &event : m_events) {
        if (event.subscription == subscription)
            taken.push_back(std::move(event));
    }
    // Moving an event only copies its integer id, so drop still finds the emptied entries.
    drop(subscription);
    return taken;
}

void HeldEvents::drop(uint32_t subscription)
{
    m_events.erase(std::remove_if(m_events.begin(), m_events.end(),
                                  [&](const LinkEvent &event) { return event.subscription == subscription; }),
                   m_events.end());
}
