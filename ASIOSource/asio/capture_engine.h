// What the filter uses of the capture engine. All of it runs on the host's or the graph's
// threads; the driver's callbacks are the engine's own business.
#pragma once

#include "ASIOSource/asio/buffer_timing.h"
#include "ASIOSource/asio/capture_events.h"
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/frame_sink.h"

#include <cstdint>

// A run belongs to the record whose start opened it (its owner) from that start, successful
// or not, until the owner's stop or destruction. Only the owner ends or restarts it; while it
// is open, no other record starts a run and no probe touches the driver.

// A zeroed record; it becomes currentCaptureState unless a run is open, so that another
// filter's construction does not take the callbacks away from a running capture.
// Null when it cannot be allocated.
CaptureState *createCaptureState();

// Ends the run first if the record owns it, clears currentCaptureState if it names the
// record, frees its conversion buffers and deletes it. Accepts null.
void destroyCaptureState(CaptureState *capture);

// Creates the process's driver list when there is none; false when it cannot be created.
bool ensureDriverList();

// Loads the named driver, fills `info` with its facts and releases it again: the static data,
// then the standard rates it accepts, its latencies and its inputs' sample types. True when the
// static data were read. While an open run holds a driver it returns false at once and touches
// nothing.
bool probeDriver(const char *name, DriverInfo *info);

// Opens the driver's own control panel. While a run is active it asks the running driver,
// whatever the name; otherwise it loads the named driver, asks it and releases it again.
// ASE_OK, the driver's own code, or ASE_NotPresent when the driver cannot be loaded.
ASIOError openDriverControlPanel(const char *name);

// Opens a run of `capture` and starts capture from the named driver into it; the record
// becomes current, so the run's frames go to the record that started it. The record's request
// says which rate to ask the driver for and which inputs to capture. When `capture` already
// owns the open run, that run is ended first; when another record owns it, nothing is touched
// and the result is driverInUse. Every failure is also passed to capture->events. An
// unsupported sample type is reported although the driver runs.
CaptureError startCaptureRun(CaptureState *capture, const char *name);
// startCaptureRun without its result: returns 0.
int32_t startCapture(CaptureState *capture, const char *name);

// When `capture` owns the open run (or no run is open): stops, disposes of and releases the
// process's driver and ends the run. In any case resets `capture`. Returns 0.
int32_t stopCapture(CaptureState *capture);

// True from a successful driver start until the owner's stop.
bool captureIsRunning();
// The owner of the open run; null while none is open.
CaptureState *captureOwner();
