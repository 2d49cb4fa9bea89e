// RoutingCaptureService: the CaptureService that the module's filters are made with. Each
// record's sessions run where its filter's configuration asks (placeSessions), by default
// where the user's registry setting says (session_place.h): in the session host, or in this
// process through the in-process service, exactly as a filter made on that service runs them.
// When the host cannot be had for a subscribe, that run goes in process, and the record's
// events hear why (captureMoved). A driver that only the other width reaches runs in that
// width's host whatever the place says, its probe and control panel too: it cannot be loaded
// in this process, so a host that cannot be started fails its run.
//
// The record a filter holds is the in-process service's own, made with it; beside it
// (CaptureState::serviceRecord) the routing keeps the record's place and a record of the
// host's, made at its first subscribe there. The timing readers follow the service of the last
// subscribe. Calls that name no record (the probe, the control panel) go to the user's default
// place.
#pragma once

#include "ASIOSource/asio/capture_service.h"

#include <string>

// The service of sessions in the session host, as the routing needs it.
class HostedCaptureService : public CaptureService {
public:
    // Connects to the host when no connection is open; false, with the reason in words, when
    // it cannot be started or refuses this process.
    virtual bool reachHost(std::string *reason) = 0;
    // Whether `driver` is one that only the other width's host can run.
    virtual bool servedByOtherWidth(const char *driver) = 0;
    // Host thread, the record unsubscribed and its ring's delivery thread joined: the ring
    // handed to the record's last subscribe reads its own slots again, for a run in process.
    virtual void releaseRing(CaptureState *record) = 0;

protected:
    ~HostedCaptureService() = default;
};

class RoutingCaptureService final : public CaptureService {
public:
    // `host` may be null (a platform without the session host): every session is in process.
    // `userPlace` reads the user's default place at each subscribe.
    RoutingCaptureService(CaptureService &inProcess, HostedCaptureService *host, SessionPlace (*userPlace)());

    CaptureState *createRecord(IPLLiveAudioSource *sink, CaptureEvents *events) override;
    void destroyRecord(CaptureState *record) override;
    bool ensureDriverList() override;
    bool probe(const char *name, DriverInfo *info, HRESULT *creation) override;
    ControlPanelOutcome openControlPanel(const char *name) override;
    void placeSessions(CaptureState *record, SessionPlace place) override;
    CaptureError subscribe(CaptureState *record, const char *driver, const CaptureRequest &request,
                           BufferRing *ring) override;
    bool deliversIntoRings() override;
    void unsubscribe(CaptureState *record) override;
    bool subscribed(const CaptureState *record) override;
    double sessionRate(const char *driver) override;
    TimingEstimate timingEstimate(const CaptureState *record) override;
    TimingEstimate currentTimingEstimate(const CaptureState *record) override;
    bool timedByRecords(const CaptureState *record) override;
    int32_t inputLatency(const CaptureState *record) override;
    void endDriverApartment() override;
    void freeDriverList() override;

private:
    struct Routed;
    static Routed *routed(const CaptureState *record);
    // The service and its record that the record's last subscribe went to.
    struct Route {
        CaptureService *service;
        CaptureState *record;
    };
    Route routeOf(const CaptureState *record) const;
    // Whether the probe and control panel of `driver` go to the host: the other width's driver
    // always, another when the default place is the host and the host can be had now.
    bool hostServes(const char *driver);

    CaptureService &m_inProcess;
    HostedCaptureService *m_host;
    SessionPlace (*m_userPlace)();
};

// The module's service: the session host where the platform has one and the filter is a DLL
// beside it, else in process.
CaptureService &routingCaptureService();
