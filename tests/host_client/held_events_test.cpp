// The events the host sent before this process knew their subscription's id: kept, in order,
// for the subscribe that claims the id, dropped for one that is refused, and bounded.
#include "ASIOSource/host_client/held_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes both kinds of callback into one list of strings, so a single comparison checks the order
// across kinds as well as the contents.
class RecordingEvents final : public CaptureEvents {
public:
    void captureFailed(CaptureError error, const char *text) override
    {
        heard.push_back("failed " + std::to_string(static_cast<int>(error)) + " " + text);
    }
    void captureRestarted() override { heard.push_back("restarted"); }
    std::vector<std::string> heard;
};

// The false flag marks a failure; such an event reaches captureFailed with this error and text.
LinkEvent failed(uint32_t subscription, const char *text)
{
    return LinkEvent{subscription, false, CaptureError::buffersRefused, text};
}

LinkEvent restarted(uint32_t subscription) { return LinkEvent{subscription, true, CaptureError::none, {}}; }

TEST(HeldEvents, aSubscriptionTakesItsOwnEventsInTheOrderTheyCameAndNoOneElses)
{
    HeldEvents held;
    held.hold(restarted(7));
    held.hold(failed(8, "other"));
    held.hold(failed(7, "outgrown"));
    RecordingEvents events;
    for (const LinkEvent &event : held.take(7))
        event.deliverTo(events);
    // The error's number is computed from the enum, so the expected text holds if its values
    // change.
    const std::string refused = std::to_string(static_cast<int>(CaptureError::buffersRefused));
    EXPECT_EQ(events.heard, (std::vector<std::string>{"restarted", "failed " + refused + " outgrown"}));
    EXPECT_TRUE(held.take(7).empty()) << "taken once";
    // Three events were held and two taken for 7, so the one for 8 must remain.
    ASSERT_EQ(held.size(), 1u);
    held.drop(8);  // its subscribe was refused
    EXPECT_EQ(held.size(), 0u);
    EXPECT_TRUE(held.take(8).empty());
}

TEST(HeldEvents, theOldestGiveWayBeyondTheBound)
{
    HeldEvents held;
    // One event per id, two more than fit: holding the last two pushes out ids 1 and 2.
    for (uint32_t id = 1; id <= HeldEvents::kMostHeld + 2; ++id)
        held.hold(failed(id, "lost"));
    EXPECT_EQ(held.size(), HeldEvents::kMostHeld);
    EXPECT_TRUE(held.take(1).empty());
    EXPECT_TRUE(held.take(2).empty());
    // Id 3 is the oldest survivor and the last id the newest, so both ends of the kept range are
    // checked.
    EXPECT_EQ(held.take(3).size(), 1u);
    EXPECT_EQ(held.take(HeldEvents::kMostHeld + 2).size(), 1u);
}

}  // namespace
