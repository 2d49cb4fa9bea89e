// The host callbacks of each driver session. A driver's callbacks carry no context, so each
// entry of the session table (driver_session.h) has sets of its own, one per generation: four
// plain functions that name their session and generation by template arguments and forward
// to the buffer-switch path (realtime/buffer_switch.h) with the session's stream while their
// generation is the session's current one.
#pragma once

#include "ASIOSource/asio/asio_interface.h"
#include "ASIOSource/asio/capture_records.h"

#include <atomic>
#include <cstdint>

// The callbacks of session `tableIndex`, 0 .. kMaxSessions-1, generation 0 .. kCallbackGenerations-1.
ASIOCallbacks sessionCallbacks(int32_t tableIndex, int32_t generation);

// The first session's callbacks of its first generation, as plain functions: the host
// callbacks of a driver's first session, which make the same generation check.
void bufferSwitch(int32_t index, ASIOBool directProcess);
ASIOTime *bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool directProcess);
void sampleRateDidChange(ASIOSampleRate rate);
int32_t asioMessage(int32_t selector, int32_t value, void *message, double *opt);

// The first session's state (sessionAt(0)) that these callbacks act on: its driver's facts and
// buffers, the record in its first subscriber place, and which callback family owns its
// stream (0 undecided, 1 bufferSwitchTimeInfo, 2 bufferSwitch). They are that session's own
// fields under the names the rest of the module and its tools know them by.
extern DriverInfo &activeDriverInfo;
extern std::atomic<CaptureState *> &currentCaptureState;
extern int32_t &callbackMode;
