// Opening, joining, leaving, restarting and ending driver sessions (driver_session.h). Only
// the capture engine's entry points (capture_engine.cpp) and the sessions' monitors call
// these.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/driver/driver_lifecycle.h"

#include <mutex>

class DriverSession;

// Without any of the engine's locks. Makes `capture` a subscriber of the session on the named
// driver, opening and starting one when none runs on it. A failure leaves the record
// subscribed to nothing, except for unsupportedSampleType, which it stays subscribed with.
RunFailure subscribe(CaptureState *capture, const char *name);
// Without any of the engine's locks. Takes `capture` out of its session and resets it; the
// last subscriber's leave stops, disposes of and releases the driver. Returns the session
// whose monitor the caller must then end (closeMonitor), or null.
DriverSession *unsubscribe(CaptureState *capture);
// Without the engine's lock: ends the monitor of a session that unsubscribe closed. On the
// monitor's own thread (a host that stops inside a failure report) it lets the monitor end
// by itself instead.
void closeMonitor(DriverSession *session);
// True while this thread reports a failure of `session` to its subscribers: a subscriber's
// leave from inside the report does not wait for the report to end.
bool reportingOnThisThread(const DriverSession *session);

// The session that holds or is taking the named driver; null otherwise. Engine lock held.
DriverSession *sessionOn(const char *name);
// Without the engine's lock: the session on the named driver once no step of it is under
// way, with its mutex held in `own`; null (and `own` empty) when none holds the driver then.
DriverSession *settledSessionOn(const char *name, std::unique_lock<std::mutex> &own);

// Called by a session's monitor thread without any lock; both take the session's mutex and
// report a failure to every subscriber after releasing it. restartSession restarts the driver at its
// new preferred buffer size and asks it for the session's rate; each subscriber's stream
// times go on from its last buffer's end and each hears of the break. recoverSilentSession
// does the same for a driver that stopped calling back when `restart` is true, and otherwise
// ends the session's run as silent. Both return true while the run goes on.
bool restartSession(DriverSession &session);
bool recoverSilentSession(DriverSession &session, bool restart);
