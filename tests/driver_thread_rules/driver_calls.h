// What the rules tests share: a fresh engine for each case, the fake driver's shape, the
// records' starts, and the watched thread's calls into the engine as a driver's thread makes
// them.
#pragma once

#include "ASIOSource/asio/asio_interface.h"
#include "ASIOSource/session/capture_engine.h"
#include "platform/testing.h"
#include "tests/driver_thread_rules/watched_thread.h"
#include "tests/support/engine_reset.h"
#include "tests/support/fake_asio_driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// The engine as a fresh module's, before and after each case.
template <class Case> class EngineRulesTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        platform::testing::clearRegistry();
        platform::testing::clearFailures();
        platform::testing::clearMessageBoxCalls();
        resetCaptureEngine();
    }
    void TearDown() override { resetCaptureEngine(); }
};

// A driver of `inputs` inputs of `type` and `outputs` outputs, buffers of `frames` at `rate`.
inline void scriptRulesDriver(FakeAsioScript &script, int32_t inputs, int32_t outputs, int32_t frames, double rate,
                              ASIOSampleType type)
{
    script.inputChannels = inputs;
    script.outputChannels = outputs;
    script.preferredSize = frames;
    script.sampleRate = rate;
    script.acceptedRates = {rate};
    script.inputType = type;
}

// Starts `record` on the named driver; the engine's diagnostics of the start, shown only when
// it fails.
inline ::testing::AssertionResult startsQuietly(CaptureState *record, const char *driver)
{
    ::testing::internal::CaptureStderr();
    const CaptureError started = startCapture(record, driver);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    if (started == CaptureError::none)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "start failed with " << static_cast<int>(started) << "\n" << diagnostics;
}

// Which callback the driver calls: bufferSwitchTimeInfo with its time information, or the
// plain bufferSwitch.
enum class Family { timeInfo, plain };

// The sample position of the driver's buffer `buffer`: one after another, or with one buffer
// skipped in two, as a driver that lost buffers reports them.
inline int64_t positionOf(int buffer, bool skipping, int32_t frames)
{
    return (buffer + (skipping ? buffer / 2 : 0)) * int64_t{frames};
}

// One buffer switch into `half`, counted as a section of the watched thread; the
// time-information family carries a valid sample position.
inline void countedBufferSwitch(WatchedThread &driver, const ASIOCallbacks &callbacks, Family family, int32_t half,
                                int64_t position)
{
    ASIOTime time = {};
    time.timeInfo.samplePosition.hi = static_cast<uint32_t>(static_cast<uint64_t>(position) >> 32);
    time.timeInfo.samplePosition.lo = static_cast<uint32_t>(position);
    time.timeInfo.flags = 0x2;  // the sample position is valid
    if (family == Family::timeInfo)
        driver.inside([&] { callbacks.bufferSwitchTimeInfo(&time, half, ASIOTrue); });
    else
        driver.inside([&] { callbacks.bufferSwitch(half, ASIOTrue); });
}

// The rules every case holds the driver's thread to; the wakes each case counts itself.
inline void expectNoHeapLockOrSystemCallButWakes(const RuleCounts &counts)
{
    EXPECT_EQ(counts.heapCalls, 0) << "heap calls on the driver's thread";
    EXPECT_EQ(counts.lockCalls, 0) << "lock calls and futex waits on the driver's thread";
    EXPECT_EQ(counts.otherSystemCalls, 0) << "system calls on the driver's thread, by number:"
                                          << systemCallNumbers(counts.otherNumbers);
}
