// The steps from which a probe and a session's opening are built. Each talks to the driver
// it is given (a session's own driver) and reports what the driver said on standard error;
// the forms without a driver talk to currentDriver, the one the driver list loaded last, as a
// probe does. Results follow the ASIO manner: 0 success, ASE_NotPresent without a driver,
// small negative codes for the settings that could not be read, or the driver's own code.
// They run on the thread of the step that owns the driver: a probe with the probes' own mutex
// held (capture_engine.cpp), a session with its own mutex held (driver_session.h), or a test
// alone; neither holds the engine's lock for them.
#pragma once

#include "ASIOSource/asio/capture_events.h"
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/driver/driver_list.h"

#include <cstdint>

// Initialises the driver and reads its identity; -1000 when it refuses or there is none. The
// form on currentDriver also clears currentDriver then (the list entry keeps the driver).
int32_t initDriver(IASIO *driver, DriverInfo *info);
int32_t initDriver(DriverInfo *info);

// Reads channels, buffer sizes and rate (forcing 44100 Hz when the rate is not in
// (0, 96000] and is not a `keptRate` above 0) and whether outputReady is supported. 0, or -1, -2, -3,
// -5, -6.
int32_t queryStaticData(IASIO *driver, DriverInfo *info, double keptRate = 0.0);
int32_t queryStaticData(DriverInfo *info, double keptRate = 0.0);

// Creates the driver's double buffers with `callbacks`, for `inputCount` inputs from
// `firstInput` on (0: all from there; at most 256; a first input beyond the driver's starts at
// 0) and up to 32 outputs, then reads each channel's format and the latencies.
ASIOError createDriverBuffers(IASIO *driver, ASIOCallbacks *callbacks, DriverInfo *info, int32_t firstInput = 0,
                              int32_t inputCount = 0);
ASIOError createDriverBuffers(ASIOCallbacks *callbacks, DriverInfo *info, int32_t firstInput = 0,
                              int32_t inputCount = 0);

// Asks for `rate` whenever the driver says it can run at it; a rate of 0 stands for 44100 Hz.
void requestRate(IASIO *driver, double rate);
void requestRate(double rate);
// What a probe reads beyond the static data: the standard rates the driver accepts, its
// latencies and each input's sample type. A driver that cannot answer one of them leaves that
// fact zero; none of them fails the probe.
void readOfferedFacts(IASIO *driver, DriverInfo *info);
void readOfferedFacts(DriverInfo *info);
ASIOError readSampleRate(IASIO *driver, DriverInfo *info);
ASIOError readSampleRate(DriverInfo *info);
// Why queryStaticData's result `result` makes the driver unusable, in words.
const char *settingsProblem(int32_t result);

// Diagnostics go to the C runtime's standard error at once, line by line, and on Windows to
// the debugger's output as well; never to standard output, which a host may use for its data.
// A line is cut at 1023 bytes.
__attribute__((format(printf, 1, 2))) void printLine(const char *format, ...);
void printIdentity(const ASIODriverInfo &identity);

// Clears the record's stream fields and frees its conversion buffer; sink and request stay.
void resetCaptureState(CaptureState *capture);

// Why a start failed or a run ended, for the records it concerns.
struct RunFailure {
    CaptureError error = CaptureError::none;
    char text[256] = "";
};
__attribute__((format(printf, 2, 3))) RunFailure failure(CaptureError error, const char *format, ...);
