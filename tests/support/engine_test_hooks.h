// Entry points into the capture engine that only tests, fuzz targets and benchmarks use: the
// first session's buffer-switch path driven by hand (the free callbacks of
// callback_trampolines.h are that session's), what a test reads of a session, and the
// buffer creation for a record's request as one step.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/conversion/sample_types.h"

#include <cstdint>

// The first session's run (sessionAt(0)), for tests driving its callbacks by hand:
// beginCaptureRun opens it, prepareBufferPlans prepares its buffers from `info` and plans its
// first subscriber place for every input in `output`, endCaptureRun closes it.
void beginCaptureRun();
void prepareBufferPlans(const DriverInfo &info, OutputSampleFormat output = OutputSampleFormat::int16);
void endCaptureRun();
// The first session's processBuffer, takeUnsupportedFormatNotice and restartRequested.
void processBuffer(int32_t index);
bool takeUnsupportedFormatNotice();
bool restartRequested();

// What a test can read of the session on the named driver: how many subscribers it has, and
// how often it created and started the driver since it opened. All zero when no session is
// open on that driver.
struct SessionCounts {
    int32_t subscribers;
    int64_t driverCreations;
    int64_t driverStarts;
    bool running;
};
SessionCounts sessionCounts(const char *driverName);
// Sessions with a driver now.
int32_t openSessionCount();

// Creates currentDriver's buffers for the inputs that `capture`'s request names (from its
// first input on, at most 64; at most 32 when it names no count), with the first session's
// current callbacks.
ASIOError createDriverBuffers(CaptureState *capture, DriverInfo *info);
