// What the capture engine tells the owner of a run about it: why a start failed, why a run
// ended on its own, and that the stream was restarted. The owner is whoever set the record's
// `events` (the filter); the engine knows it only through this interface.
//
// Threads: the calls come from the thread that started capture (inside the start) or from the
// run's monitor thread (capture_monitor.h), never from the driver's callback thread, and never
// while the engine's own lock is held, so an owner may call into the graph from them. They
// must not wait for the filter lock: Stop holds it while it waits for the monitor thread.
#pragma once

#include <cstdint>

// Why capture could not start, or why a run ended. The values are stable: the filter turns
// them into HRESULTs of the same number (asio_source_interfaces.h).
enum class CaptureError : int32_t {
    none = 0,
    noDriverSelected = 1,   // the filter was started without a driver name
    driverListUnavailable = 2,
    driverNotFound = 3,     // no installed driver carries the name, or it could not be created
    initRefused = 4,        // init answered false
    settingsUnreadable = 5, // channels, buffer sizes or rate could not be read or set
    buffersRefused = 6,     // createBuffers, getChannelInfo or getLatencies failed
    startRefused = 7,
    unsupportedSampleType = 8,
    driverInUse = 9,        // every place for a driver session, or every subscriber place of this driver, is taken
    rateRefused = 10,       // the driver would not run at the format's rate (at the start or after a restart)
    formatChanged = 11,     // the driver lacks the inputs the format takes (at the start or after a restart)
    driverSilent = 12,      // no buffer switch came for too long, even after a restart
    rateInUse = 13,         // the driver runs for other records at another rate than asked
    notBesideOthers = 14,   // the driver failed to start while another driver's session runs
    tooManyRestarts = 15,   // the driver asked for more restarts in a short time than a run takes
    hostEnded = 16,         // the session host process that ran the driver ended, or its channel broke
};

class CaptureEvents {
public:
    // A start failed, or a running stream ended because of `error`; `text` says why in words.
    virtual void captureFailed(CaptureError error, const char *text) = 0;
    // The driver was restarted inside the run: the next buffer does not follow the last one
    // seamlessly. Called before the restarted driver starts.
    virtual void captureRestarted() = 0;
    // The run's session runs in another place than the record asked for (the session host
    // could not be had, so the driver runs in this process); `text` says why. Called inside
    // the subscribe, before it starts the session.
    virtual void captureMoved(const char *text) { (void)text; }

protected:
    ~CaptureEvents() = default;
};
