// The process's capture service, except that its subscribers get no ring: the engine pushes
// each buffer to the record's sink (the pin's PushFrame) on the driver's thread, the path of
// the engine's other callers. A filter made with it (CLiveSource::Create) takes that path.
#pragma once

#include "ASIOSource/asio/capture_service.h"

class RinglessCaptureService final : public CaptureService {
public:
    CaptureState *createRecord(IPLLiveAudioSource *sink, CaptureEvents *events) override
    {
        return inner().createRecord(sink, events);
    }
    void destroyRecord(CaptureState *record) override { inner().destroyRecord(record); }
    bool ensureDriverList() override { return inner().ensureDriverList(); }
    bool probe(const char *name, DriverInfo *info, HRESULT *creation) override
    {
        return inner().probe(name, info, creation);
    }
    ControlPanelOutcome openControlPanel(const char *name) override { return inner().openControlPanel(name); }
    CaptureError subscribe(CaptureState *record, const char *driver, const CaptureRequest &request,
                           BufferRing *) override
    {
        return inner().subscribe(record, driver, request, nullptr);
    }
    bool deliversIntoRings() override { return false; }
    void unsubscribe(CaptureState *record) override { inner().unsubscribe(record); }
    bool subscribed(const CaptureState *record) override { return inner().subscribed(record); }
    double sessionRate(const char *driver) override { return inner().sessionRate(driver); }
    TimingEstimate timingEstimate(const CaptureState *record) override { return inner().timingEstimate(record); }
    TimingEstimate currentTimingEstimate(const CaptureState *record) override
    {
        return inner().currentTimingEstimate(record);
    }
    bool timedByRecords(const CaptureState *record) override { return inner().timedByRecords(record); }
    int32_t inputLatency(const CaptureState *record) override { return inner().inputLatency(record); }
    void endDriverApartment() override { inner().endDriverApartment(); }
    void freeDriverList() override { inner().freeDriverList(); }

private:
    static CaptureService &inner() { return captureService(); }
};
