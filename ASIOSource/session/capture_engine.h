// The capture engine's entry points: the in-process CaptureService forwards to them, and tests,
// fuzz targets and benchmarks call them directly. All of it runs on the host's or the graph's
// threads; the driver's callbacks are the engine's own business.
#pragma once

#include "ASIOSource/asio/capture_events.h"
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/capture_service.h"
#include "ASIOSource/asio/buffer_sink.h"
#include "ASIOSource/driver/driver_list.h"  // ensureDriverList

#include <cstdint>

// Records capture through driver sessions (driver_session.h): one per driver and process. A
// record's start joins the session on its driver, opening it when there is none; its stop
// leaves it, and the last record to leave ends the session and releases the driver. Only a
// record's own stop or destruction ends its subscription.

// A zeroed record, subscribed to nothing. Null when it cannot be allocated.
CaptureState *createCaptureState();

// Leaves the record's session first, frees its conversion buffers and deletes it. Accepts null.
void destroyCaptureState(CaptureState *capture);

// Loads the named driver, fills `info` with its facts and releases it again: the static data,
// then the standard rates it accepts, its latencies and its inputs' sample types. True when the
// static data were read. While a session runs on the named driver the driver is not touched:
// the facts are the session's, with the rates the last probe found and the session's own.
// `creation`, when given, is the failure of creating an installed driver's object, else S_OK.
bool probeDriver(const char *name, DriverInfo *info, HRESULT *creation = nullptr);

// Opens the driver's own control panel. While a session runs on the named driver it asks that
// driver; otherwise it loads the named driver, initialises it, asks it and releases it again.
// The panel may stay open for long: it is asked without the engine's lock, so other sources'
// starts, stops and probes go on meanwhile.
ControlPanelOutcome openDriverControlPanel(const char *name);

// Starts capture into `capture` from the named driver: joins the session running on it, or
// opens one (load, init, the request's rate, buffers for every input, start). The record's
// request says which rate it needs and which inputs and output format it takes. A record that
// subscribes already leaves its session first. A rate other than a running session's is
// refused with rateInUse. Every failure is also passed to capture->events. An unsupported
// sample type is reported although the record stays subscribed. Returns the failure, or
// CaptureError::none (0).
CaptureError startCapture(CaptureState *capture, const char *name);

// Leaves the record's session (the last subscriber's leave stops, disposes of and releases the
// driver) and resets `capture` in any case. Returns 0.
int32_t stopCapture(CaptureState *capture);

// True while some session's driver runs; with a record, while that record's session's does.
bool captureIsRunning();
bool captureIsRunning(const CaptureState *capture);
// True from the record's start, successful or not while it holds a session, until its stop.
bool captureSubscribed(const CaptureState *capture);
// The rate of the session running on the named driver; 0 when none runs on it.
double sessionRate(const char *name);
// Ends every record's subscription and every session (tests and the module's end).
void stopEveryCapture();
