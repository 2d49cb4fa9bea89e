// The CaptureService of sessions in the filter's own process: each call forwards to the
// capture engine's entry points (capture_engine.h), and the record is the engine's own.
#include "ASIOSource/asio/capture_service.h"

#include "ASIOSource/driver/driver_apartment.h"
#include "ASIOSource/driver/driver_list.h"
#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/session/driver_session.h"

namespace {

class InProcessCaptureService final : public CaptureService {
public:
    CaptureState *createRecord(IPLLiveAudioSource *sink, CaptureEvents *events) override
    {
        CaptureState *record = createCaptureState();
        if (record != nullptr) {
            record->sink = sink;
            record->events = events;
        }
        return record;
    }

    void destroyRecord(CaptureState *record) override { destroyCaptureState(record); }

    bool ensureDriverList() override { return ::ensureDriverList(); }

    bool probe(const char *name, DriverInfo *info, HRESULT *creation) override
    {
        return probeDriver(name, info, creation);
    }

    ControlPanelOutcome openControlPanel(const char *name) override { return openDriverControlPanel(name); }

    CaptureError subscribe(CaptureState *record, const char *driver, const CaptureRequest &request,
                           BufferRing *ring) override
    {
        // Written while no run of the record is active: a subscription left from a Pause that
        // failed ends first.
        if (captureSubscribed(record))
            stopCapture(record);
        record->request = request;
        record->ring = ring;
        return startCapture(record, driver);
    }

    bool deliversIntoRings() override { return true; }

    void unsubscribe(CaptureState *record) override { stopCapture(record); }

    bool subscribed(const CaptureState *record) override { return captureSubscribed(record); }

    double sessionRate(const char *driver) override { return ::sessionRate(driver); }

    TimingEstimate timingEstimate(const CaptureState *record) override
    {
        BufferTiming *timing = timingFollowedBy(record);
        return timing != nullptr ? timing->estimate() : TimingEstimate{};
    }

    TimingEstimate currentTimingEstimate(const CaptureState *record) override
    {
        BufferTiming *timing = timingFollowedBy(record);
        return timing != nullptr ? timing->currentEstimate() : TimingEstimate{};
    }

    bool timedByRecords(const CaptureState *record) override
    {
        BufferTiming *timing = timingFollowedBy(record);
        return timing != nullptr && timing->timedByRecords();
    }

    int32_t inputLatency(const CaptureState *record) override
    {
        BufferTiming *timing = timingFollowedBy(record);
        return timing != nullptr ? timing->inputLatency() : 0;
    }

    void endDriverApartment() override { ::endDriverApartment(); }

    // Nothing may call a driver while the loader unloads the module, so a list with a loaded
    // driver is left to the process's end.
    void freeDriverList() override
    {
        if (driverList != nullptr && driverList->currentIndex == -1) {
            delete driverList;
            driverList = nullptr;
        }
    }

private:
    // Which session's timing a record's clock reads: the one it joined last, which the engine
    // keeps after the record leaves until it joins another. Any thread.
    static BufferTiming *timingFollowedBy(const CaptureState *record)
    {
        SessionStream *stream = record != nullptr ? record->timingSession.load() : nullptr;
        return stream != nullptr ? &stream->timing : nullptr;
    }
};

}  // namespace

CaptureService &captureService()
{
    // No state of its own: it is usable from the module's load to its unload.
    static InProcessCaptureService service;
    return service;
}
