// The steps from which the capture engine's probe, start and stop are built. Each talks to
// currentDriver and reports what the driver said on standard output. Results follow the
// ASIO manner: 0 success, ASE_NotPresent without a driver, small negative codes for the
// settings that could not be read, or the driver's own code.
#pragma once

#include "ASIOSource/asio/capture_records.h"

#include <cstdint>

// Initialises currentDriver and reads its identity; -1000 (and currentDriver cleared) when
// it refuses or there is none.
int32_t initDriver(DriverInfo *info);

// Reads channels, buffer sizes and rate (forcing 44100 Hz when the rate is not in
// (0, 96000] and is not a `keptRate` above 0) and whether outputReady is supported. 0, or -1, -2, -3,
// -5, -6.
int32_t queryStaticData(DriverInfo *info, double keptRate = 0.0);

// Creates the driver's double buffers with `capture`'s callbacks, for the inputs its request
// names (from its first input on, at most 64; at most 32 when it names no count) and up to 32
// outputs, then reads each channel's format and the latencies.
ASIOError createDriverBuffers(CaptureState *capture, DriverInfo *info);

// Clears the record's stream fields and frees its conversion buffers; callbacks and sink stay.
void resetCaptureState(CaptureState *capture);

// Called by the run's monitor thread (capture_monitor.h) without the engine lock; both take it
// and report a failure to the run's owner after releasing it. restartCaptureRun restarts the
// driver at its new preferred buffer size and asks it for the run's rate; the stream's times
// go on from the last frame's end and the owner hears of the break. recoverSilentDriver does
// the same for a driver that stopped calling back when `restart` is true, and otherwise ends
// the run as silent. Both return true while the run goes on.
bool restartCaptureRun();
bool recoverSilentDriver(bool restart);
