// How the rules tests' watched thread calls the engine as a driver's thread does.
#pragma once

#include "ASIOSource/asio/asio_interface.h"
#include "tests/driver_thread_rules/watched_thread.h"

#include <cstdint>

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
