// CaptureService: the filter's one way to driver sessions, and the server's to what the module
// holds of them. captureService() names the process's implementation; a filter is given one
// when it is made and reaches sessions through nothing else.
//
// A subscriber is a capture record that the service makes and frees. The filter treats it as a
// handle: it reads and writes none of its fields, so the session behind it may live anywhere.
// What crosses the interface is plain data (names, the request, facts, timing estimates,
// errors) and the subscriber's ring. Events come back through the record's CaptureEvents, on
// the threads that capture_events.h names.
//
// Threads: every call comes from a host or graph thread, never from the driver's; the timing
// readers from any thread but the driver's.
#pragma once

#include "ASIOSource/asio/buffer_ring.h"
#include "ASIOSource/asio/capture_events.h"
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/driver_timing.h"
#include "platform/platform.h"

#include <cstdint>

// What became of a request for a driver's control panel.
enum class ControlPanelOutcome {
    shown,        // the driver showed its panel (controlPanel answered ASE_OK)
    noPanel,      // the driver has none (controlPanel answered ASE_NotPresent)
    refused,      // controlPanel answered another error
    unavailable,  // the driver could not be loaded or refused to initialise
};

// Where a record's sessions run: in the session host, which serves every process of the user,
// or in the filter's own process; by default as the user's registry setting says.
enum class SessionPlace : int32_t { registryDefault = 0, host = 1, inProcess = 2 };

class CaptureService {
public:
    // A new subscriber that pushes buffers to `sink` (while it has no ring) and tells `events`
    // of its runs; neither is reference counted, both outlive the record. Null when it cannot
    // be made.
    virtual CaptureState *createRecord(IPLLiveAudioSource *sink, CaptureEvents *events) = 0;
    // Ends the record's subscription first, then frees it. Accepts null.
    virtual void destroyRecord(CaptureState *record) = 0;

    // Makes the process's driver list when there is none; false when it cannot be made.
    virtual bool ensureDriverList() = 0;
    // The named driver's facts (probeDriver): true when its static data were read. While a
    // session runs on it, the session's facts, the driver untouched. `creation`, when given,
    // is the failure of creating an installed driver's object, else S_OK.
    virtual bool probe(const char *name, DriverInfo *info, HRESULT *creation) = 0;
    // Shows the named driver's control panel, the running session's driver when there is one.
    // It may stay open for long; other subscribers' calls go on meanwhile.
    virtual ControlPanelOutcome openControlPanel(const char *name) = 0;

    // Subscribes the record to the session on the named driver, opening it when none runs:
    // `request` names the range of inputs, the output format and the rate; `ring` (not owned,
    // may be null) receives the converted buffers, else buffers go to the record's sink. A
    // record that subscribes already leaves its session first. Every failure is also told to
    // the record's events; none on success. The ring is the pin's, handed over before its
    // delivery thread starts: the service shapes its slots here, and an implementation whose
    // sessions live in another process places them in memory shared with that process.
    virtual CaptureError subscribe(CaptureState *record, const char *driver, const CaptureRequest &request,
                                   BufferRing *ring) = 0;
    // Whether the service puts its subscribers' buffers into the rings handed to subscribe.
    // When it does not, it pushes them to each record's sink on the driver's thread, and a
    // subscriber's Stop must refuse deliveries before it unsubscribes, so that the driver's
    // stop never waits for a delivery that waits for downstream.
    virtual bool deliversIntoRings() = 0;
    // Leaves the record's session (the last subscriber's leave stops and releases the driver)
    // and resets the record. When it returns, no buffer and no event of the session reaches the
    // record's sink, ring or events any more.
    virtual void unsubscribe(CaptureState *record) = 0;
    // Where the record's next subscribe places its session; a service with one place ignores
    // it. Host thread, while the record does not subscribe.
    virtual void placeSessions(CaptureState *record, SessionPlace place)
    {
        (void)record;
        (void)place;
    }
    // From the record's subscribe, successful or not while it holds a session, until its
    // unsubscribe.
    virtual bool subscribed(const CaptureState *record) = 0;
    // The rate of the session running on the named driver; 0 when none runs on it.
    virtual double sessionRate(const char *driver) = 0;

    // The driver's timing of the session the record joined last, kept after it leaves until it
    // joins another, so that every subscriber of one session offers a clock on the same
    // timing; a record that never joined one reads an estimate that is not valid, latency 0.
    // The current estimate includes every pair the driver reported so far.
    virtual TimingEstimate timingEstimate(const CaptureState *record) = 0;
    virtual TimingEstimate currentTimingEstimate(const CaptureState *record) = 0;
    // Whether that timing comes from the driver's time records rather than the switch instants.
    virtual bool timedByRecords(const CaptureState *record) = 0;
    // Frames from a frame's capture to the buffer switch that hands it over.
    virtual int32_t inputLatency(const CaptureState *record) = 0;

    // The module's end. DllCanUnloadNow, once no object is left: ends the thread on which
    // apartment-threaded drivers are created. The unload itself: frees the driver list unless a
    // driver is loaded from it.
    virtual void endDriverApartment() = 0;
    virtual void freeDriverList() = 0;

protected:
    ~CaptureService() = default;
};

// The process's implementation: sessions in this process (in_process_capture_service.cpp).
CaptureService &captureService();
