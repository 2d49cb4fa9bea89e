// What the filter uses of the capture engine. All of it runs on the host's or the graph's
// threads; the driver's callbacks are the engine's own business.
#pragma once

#include "ASIOSource/asio/buffer_timing.h"
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/frame_sink.h"

#include <cstdint>

// A zeroed record; it becomes currentCaptureState unless a run is active, so that another
// filter's construction does not take the callbacks away from a running capture.
// Null when it cannot be allocated.
CaptureState *createCaptureState();

// Stops the run first if it is this record's, clears currentCaptureState if it names the
// record, frees its conversion buffers and deletes it. Accepts null.
void destroyCaptureState(CaptureState *capture);

// Creates the process's driver list when there is none; false when it cannot be created.
bool ensureDriverList();

// Loads the named driver, fills `info` with its facts and releases it again: the static data,
// then the standard rates it accepts, its latencies and its inputs' sample types. True when the
// static data were read. While a run is active it returns false at once and touches nothing.
bool probeDriver(const char *name, DriverInfo *info);

// Opens the driver's own control panel. While a run is active it asks the running driver,
// whatever the name; otherwise it loads the named driver, asks it and releases it again.
// ASE_OK, the driver's own code, or ASE_NotPresent when the driver cannot be loaded.
ASIOError openDriverControlPanel(const char *name);

// Starts capture from the named driver into `capture`, which becomes current, so the run's
// frames go to the record that started it. The record's request says which rate to ask the
// driver for and which inputs to capture. An active run is stopped first. Returns 0.
int32_t startCapture(CaptureState *capture, const char *name);

// Stops, disposes of and releases the process's driver, then resets `capture`. Returns 0.
int32_t stopCapture(CaptureState *capture);

// True from a successful driver start until the next stop.
bool captureIsRunning();
