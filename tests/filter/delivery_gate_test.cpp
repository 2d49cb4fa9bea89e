#include "ASIOSource/filter/delivery_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

TEST(DeliveryGate, AClosedGateRefusesAndAnOpenGateAdmitsWithoutWaiting)
{
    DeliveryGate gate;
    EXPECT_FALSE(gate.admit()) << "a new gate is closed";
    gate.open();
    EXPECT_TRUE(gate.admit());
    gate.close();
    EXPECT_FALSE(gate.admit());
}

// A delivery that arrives while Pause is between starting capture and activating the pin
// waits for Pause's outcome: admitted when the pin became active, refused when Pause failed.
TEST(DeliveryGate, ADeliveryWaitingWhileTheGateOpensFollowsTheOutcome)
{
    for (bool pauseSucceeds : {true, false}) {
        SCOPED_TRACE(pauseSucceeds ? "pin activated" : "pause failed");
        DeliveryGate gate;
        gate.beginOpening();
        std::atomic<bool> returned{false};
        auto admitted = std::async(std::launch::async, [&] {
            bool result = gate.admit();
            returned = true;
            return result;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(returned.load()) << "admit returned before Pause decided";
        if (pauseSucceeds)
            gate.open();
        else
            gate.close();
        EXPECT_EQ(admitted.get(), pauseSucceeds);
    }
}

}  // namespace
