// What the filter tests share: the filter created as its class object would create it and a
// watchdog for calls that must not deadlock. resetCaptureEngine (engine_reset.h) puts the
// engine's module-wide state back between tests.
#pragma once

#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/session/driver_session.h"
#include "ASIOSource/filter/live_source.h"
#include "platform/platform.h"
#include "tests/support/com_ref.h"
#include "tests/support/engine_reset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

// A new filter holding one reference, made by the creation function of the factory table.
CLiveSource *newLiveSource();

// The reference count of `object` (an AddRef and a Release, reading the Release's answer).
ULONG referenceCount(IUnknown *object);

// Runs `work` on a thread of its own and expects it to return. A call that is still running
// after a generous limit is taken for a deadlock: the test fails and the process ends, since
// the thread could never be joined.
void expectReturns(const char *what, const std::function<void()> &work,
                   std::chrono::seconds limit = std::chrono::seconds(30));

// The filter's pin as IPLLiveAudioSource, the way the capture path reaches it.
inline IPLLiveAudioSource *bufferSink(CLiveSource *filter) { return filter->captureState()->sink; }

// A buffer of `byteCount` bytes counting up from `firstByte`, on the C heap as the engine makes it.
AudioFrame makeBuffer(int32_t byteCount, int64_t start, int64_t stop, uint8_t firstByte = 0);
