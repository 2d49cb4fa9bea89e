#include "ASIOSource/host_client/routing_capture_service.h"

#include "ASIOSource/host_client/session_place.h"
#ifdef _WIN32
#include "ASIOSource/host_client/host_capture_service.h"
#endif

#include "platform/platform.h"

#include <atomic>
#include <new>

// Beside the record that the filter holds, which is the in-process service's own, so that
// a run in process is exactly the one a filter made on that service has.
struct RoutingCaptureService::Routed {
    IPLLiveAudioSource *sink;
    CaptureEvents *events;
    CaptureState *local;
    // The host's, made at the first subscribe there and kept until the record is destroyed, so
    // that a timing reader never meets a record that is gone.
    std::atomic<CaptureState *> hosted;
    std::atomic<bool> onHost;  // the last subscribe went to the host
    SessionPlace place;
};

RoutingCaptureService::RoutingCaptureService(CaptureService &inProcess, HostedCaptureService *host,
                                             SessionPlace (*userPlace)())
    : m_inProcess(inProcess), m_host(host), m_userPlace(userPlace)
{
}

RoutingCaptureService::Routed *RoutingCaptureService::routed(const CaptureState *record)
{
    return static_cast<Routed *>(record->serviceRecord);
}

RoutingCaptureService::Route RoutingCaptureService::routeOf(const CaptureState *record) const
{
    // One read of the place: a timing reader on another thread may meet a subscribe that moves.
    const Routed &r = *routed(record);
    if (r.onHost.load(std::memory_order_acquire))
        return {m_host, r.hosted.load(std::memory_order_acquire)};
    return {&m_inProcess, r.local};
}

bool RoutingCaptureService::hostServes(const char *driver)
{
    if (m_host == nullptr)
        return false;
    std::string reason;
    return m_host->servedByOtherWidth(driver) || (m_userPlace() == SessionPlace::host && m_host->reachHost(&reason));
}

CaptureState *RoutingCaptureService::createRecord(IPLLiveAudioSource *sink, CaptureEvents *events)
{
    Routed *routed = new (std::nothrow) Routed();
    if (routed == nullptr)
        return nullptr;
    routed->sink = sink;
    routed->events = events;
    routed->place = SessionPlace::registryDefault;
    routed->local = m_inProcess.createRecord(sink, events);
    if (routed->local == nullptr) {
        delete routed;
        return nullptr;
    }
    routed->local->serviceRecord = routed;
    return routed->local;
}

void RoutingCaptureService::destroyRecord(CaptureState *record)
{
    if (record == nullptr)
        return;
    Routed *r = routed(record);
    if (CaptureState *hosted = r->hosted.load())
        m_host->destroyRecord(hosted);
    m_inProcess.destroyRecord(r->local);
    delete r;
}

bool RoutingCaptureService::ensureDriverList() { return m_inProcess.ensureDriverList(); }

bool RoutingCaptureService::probe(const char *name, DriverInfo *info, HRESULT *creation)
{
    // A single-client driver that the host holds refuses a second instance in this process.
    return hostServes(name) ? m_host->probe(name, info, creation) : m_inProcess.probe(name, info, creation);
}

ControlPanelOutcome RoutingCaptureService::openControlPanel(const char *name)
{
    return hostServes(name) ? m_host->openControlPanel(name) : m_inProcess.openControlPanel(name);
}

void RoutingCaptureService::placeSessions(CaptureState *record, SessionPlace place) { routed(record)->place = place; }

CaptureError RoutingCaptureService::subscribe(CaptureState *record, const char *driver, const CaptureRequest &request,
                                              BufferRing *ring)
{
    Routed &r = *routed(record);
    const SessionPlace place = r.place == SessionPlace::registryDefault ? m_userPlace() : r.place;
    // The host's subscribe says why when the other width's host cannot be started.
    const bool otherWidth = m_host != nullptr && m_host->servedByOtherWidth(driver);
    if (otherWidth || (place == SessionPlace::host && m_host != nullptr)) {
        std::string reason;
        CaptureState *hosted = r.hosted.load();
        if ((otherWidth || m_host->reachHost(&reason)) && hosted == nullptr) {
            hosted = m_host->createRecord(r.sink, r.events);
            r.hosted.store(hosted);
            if (hosted == nullptr)
                reason = "out of memory";
        }
        if (hosted != nullptr && reason.empty()) {
            if (m_inProcess.subscribed(r.local))
                m_inProcess.unsubscribe(r.local);
            r.onHost.store(true, std::memory_order_release);
            return m_host->subscribe(hosted, driver, request, ring);
        }
        if (otherWidth) {
            if (r.events != nullptr)
                r.events->captureFailed(CaptureError::buffersRefused, "Out of memory for this source's session");
            return CaptureError::buffersRefused;
        }
        const std::string text = "the ASIO session host could not be started (" + reason +
                                 "); this source runs the driver in its own process";
        if (r.events != nullptr)
            r.events->captureMoved(text.c_str());
    }
    if (CaptureState *hosted = r.hosted.load()) {
        m_host->unsubscribe(hosted);
        m_host->releaseRing(hosted);
    }
    r.onHost.store(false, std::memory_order_release);
    return m_inProcess.subscribe(r.local, driver, request, ring);
}

bool RoutingCaptureService::deliversIntoRings()
{
    return m_inProcess.deliversIntoRings() && (m_host == nullptr || m_host->deliversIntoRings());
}

void RoutingCaptureService::unsubscribe(CaptureState *record)
{
    const Route route = routeOf(record);
    route.service->unsubscribe(route.record);
}

bool RoutingCaptureService::subscribed(const CaptureState *record)
{
    const Route route = routeOf(record);
    return route.service->subscribed(route.record);
}

double RoutingCaptureService::sessionRate(const char *driver) { return m_inProcess.sessionRate(driver); }

TimingEstimate RoutingCaptureService::timingEstimate(const CaptureState *record)
{
    const Route route = routeOf(record);
    return route.service->timingEstimate(route.record);
}

TimingEstimate RoutingCaptureService::currentTimingEstimate(const CaptureState *record)
{
    const Route route = routeOf(record);
    return route.service->currentTimingEstimate(route.record);
}

bool RoutingCaptureService::timedByRecords(const CaptureState *record)
{
    const Route route = routeOf(record);
    return route.service->timedByRecords(route.record);
}

int32_t RoutingCaptureService::inputLatency(const CaptureState *record)
{
    const Route route = routeOf(record);
    return route.service->inputLatency(route.record);
}

void RoutingCaptureService::endDriverApartment()
{
    m_inProcess.endDriverApartment();
    if (m_host != nullptr)
        m_host->endDriverApartment();
}

void RoutingCaptureService::freeDriverList() { m_inProcess.freeDriverList(); }

namespace {

#ifdef _WIN32
// The session host is the program beside the filter's DLL. A program that links the filter
// into itself has none beside it, and runs its sessions in process.
HostedCaptureService *hostBesideTheModule()
{
    HMODULE module = nullptr;
    const bool inLibrary =
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&hostBesideTheModule), &module) &&
        module != GetModuleHandleA(nullptr);
    return inLibrary ? &hostCaptureService() : nullptr;
}
#else
HostedCaptureService *hostBesideTheModule() { return nullptr; }
#endif

}  // namespace

CaptureService &routingCaptureService()
{
    static RoutingCaptureService service(captureService(), hostBesideTheModule(), userSessionPlace);
    return service;
}
