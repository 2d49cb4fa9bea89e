#include "ASIOSource/host_client/host_capture_service.h"

#include "ASIOSource/asio/driver_routes.h"
#include "ASIOSource/host_client/host_link.h"
#include "ASIOSource/host_client/host_ring_size.h"
#include "ASIOSource/host_client/shared_ring_reader.h"
#include "ASIOSource/host_transport/host_launcher.h"
#include "ASIOSource/shared_ring/shared_ring_layout.h"

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

using namespace host_protocol;

namespace {

// How long a leave waits for the host to stop the driver of its last subscriber: far longer
// than a sound driver's stop takes, far shorter than the host's watchdog bound.
constexpr DWORD kLeaveWaitMs = 1000;

// The service's record of a subscriber; the engine's fields stay zero.
struct HostRecord : CaptureState {
    CaptureEvents *events = nullptr;
    std::shared_ptr<HostLink> link;  // of the last subscribe
    uint32_t subscription = 0;
    std::atomic<bool> subscribed{false};
    BufferRing *ring = nullptr;
    HANDLE mapping = nullptr;
    void *view = nullptr;
    SharedRingReader reader;
    std::atomic<int32_t> inputLatency{0};
    // The timing readers read the mapped ring while it is mapped, then what it last said.
    std::mutex timingLock;
    bool timingMapped = false;
    TimingEstimate lastEstimate{};
    bool lastTimedByRecords = false;
};

HostRecord *hostRecord(const CaptureState *record)
{
    return static_cast<HostRecord *>(const_cast<CaptureState *>(record));
}

class HostCaptureService final : public HostedCaptureService {
public:
    CaptureState *createRecord(IPLLiveAudioSource *sink, CaptureEvents *events) override
    {
        (void)sink;  // the host's buffers always go into the ring
        HostRecord *record = new (std::nothrow) HostRecord();
        if (record == nullptr)
            return nullptr;
        record->events = events;
        return record;
    }

    void destroyRecord(CaptureState *handle) override
    {
        if (handle == nullptr)
            return;
        unsubscribe(handle);
        releaseRing(handle);
        delete hostRecord(handle);
    }

    bool ensureDriverList() override { return true; }

    bool probe(const char *name, DriverInfo *info, HRESULT *creation) override
    {
        if (creation != nullptr)
            *creation = S_OK;
        std::string reason;
        std::shared_ptr<HostLink> link;
        DriverWidth width = kOwnWidth;
        ProbeReply reply;
        if (askLive(name, ProbeDriver{name}, &reply, &link, &width, &reason) != ProtocolResult::ok)
            return false;
        *info = reply.info;
        if (creation != nullptr)
            *creation = reply.creation;
        return reply.probed;
    }

    ControlPanelOutcome openControlPanel(const char *name) override
    {
        std::string reason;
        DriverWidth width = kOwnWidth;
        const std::shared_ptr<HostLink> link = linkFor(name, &width, &reason);
        ControlPanelReply reply;
        if (link == nullptr || link->ask(OpenControlPanel{name}, &reply) != ProtocolResult::ok)
            return ControlPanelOutcome::unavailable;
        return static_cast<ControlPanelOutcome>(reply.outcome);
    }

    CaptureError subscribe(CaptureState *handle, const char *driver, const CaptureRequest &request,
                           BufferRing *ring) override
    {
        HostRecord &record = *hostRecord(handle);
        if (record.subscribed.load())
            unsubscribe(handle);
        releaseRing(handle);
        if (ring == nullptr)
            return fail(record, CaptureError::buffersRefused, "This source's ring cannot be had");

        // Sized by the driver as the host holds it: a single-client driver would refuse a
        // probe from this process.
        ProbeReply probe;
        std::string reason;
        DriverWidth width = kOwnWidth;
        const ProtocolResult probed = askLive(driver, ProbeDriver{driver}, &probe, &record.link, &width, &reason);
        if (record.link == nullptr)
            return fail(record, CaptureError::hostEnded,
                        width == kOwnWidth ? "The ASIO session host cannot be reached: " + reason
                                           : otherWidthUnreachableText(width, reason));
        if (probed != ProtocolResult::ok)
            return fail(record, CaptureError::hostEnded, kHostEndedText);
        Subscribe asked;
        asked.driverName = driver;
        asked.firstInput = request.firstInput;
        asked.inputCount = request.inputCount;
        asked.outputFormat = request.outputFormat;
        asked.sampleRate = request.sampleRate;
        asked.formatRate = request.formatRate;
        asked.ringBuffers = hostRingBuffers(ring->configuredMilliseconds(), request,
                                            probe.probed ? probe.info.sampleRate : 0.0,
                                            probe.probed ? probe.info.preferredSize : 0);
        SubscribeReply reply;
        const ProtocolResult result = record.link->ask(asked, &reply);
        if (result != ProtocolResult::ok && reply.subscriptionId != 0)
            record.link->forget(reply.subscriptionId);  // what the host sent of a refused id
        if (result == ProtocolResult::captureFailed && reply.captureError != CaptureError::none)
            return fail(record, reply.captureError, reply.status.text);
        if (result != ProtocolResult::ok)
            return fail(record, CaptureError::hostEnded,
                        record.link->alive() ? "The ASIO session host refused this source: " +
                                                   (reply.status.text.empty() ? std::string(resultText(result))
                                                                              : reply.status.text)
                                             : std::string(kHostEndedText));
        record.subscription = reply.subscriptionId;
        if (!record.link->follow(record.subscription, record.events))
            return fail(record, CaptureError::hostEnded, kHostEndedText);
        record.subscribed.store(true);
        if (!mapRing(record, reply.ring)) {
            unsubscribe(handle);
            return fail(record, CaptureError::buffersRefused,
                        "The ring that the ASIO session host made for this source cannot be read");
        }
        record.inputLatency.store(reply.ring.inputLatency);
        record.ring = ring;
        ring->readFrom(&record.reader);
        return CaptureError::none;
    }

    bool deliversIntoRings() override { return true; }

    void unsubscribe(CaptureState *handle) override
    {
        HostRecord &record = *hostRecord(handle);
        if (!record.subscribed.exchange(false))
            return;
        record.link->forget(record.subscription);
        if (!record.link->alive())
            return;  // the host's end ended the subscription
        if (record.link->onReaderThread()) {
            record.link->tell(Unsubscribe{record.subscription});
        } else {
            // The host answers once the driver of a last subscriber has stopped. A driver that
            // hangs there holds the host, which its watchdog ends, not this Stop; a later
            // request of this process waits behind the leave.
            UnsubscribeReply reply;
            record.link->askWithin(Unsubscribe{record.subscription}, &reply, kLeaveWaitMs);
        }
    }

    bool subscribed(const CaptureState *handle) override { return hostRecord(handle)->subscribed.load(); }

    // The host's sessions serve every process; a rate conflict comes back from subscribe.
    double sessionRate(const char *driver) override
    {
        (void)driver;
        return 0.0;
    }

    TimingEstimate timingEstimate(const CaptureState *handle) override { return estimate(*hostRecord(handle), false); }
    TimingEstimate currentTimingEstimate(const CaptureState *handle) override
    {
        return estimate(*hostRecord(handle), true);
    }
    bool timedByRecords(const CaptureState *handle) override
    {
        HostRecord &record = *hostRecord(handle);
        std::lock_guard<std::mutex> lock(record.timingLock);
        return record.timingMapped ? record.reader.consumer().timing().timedByRecords() : record.lastTimedByRecords;
    }
    int32_t inputLatency(const CaptureState *handle) override { return hostRecord(handle)->inputLatency.load(); }

    // DllCanUnloadNow, no object left: the connection's reader thread ends before the module
    // may go.
    void endDriverApartment() override
    {
        std::shared_ptr<HostLink> ending[kWidths];
        std::vector<std::shared_ptr<HostLink>> ended;
        {
            std::lock_guard<std::mutex> lock(m_linkLock);
            for (int i = 0; i < kWidths; ++i)
                ending[i].swap(m_links[i]);
            ended.swap(m_ended);
        }
    }
    void freeDriverList() override {}

    bool reachHost(std::string *reason) override { return ownLink(reason) != nullptr; }

    bool servedByOtherWidth(const char *driver) override
    {
        DriverRoute route;
        return driver != nullptr && routeFor(driver, &route) && route.width != kOwnWidth;
    }

    void releaseRing(CaptureState *handle) override
    {
        HostRecord &record = *hostRecord(handle);
        if (record.view == nullptr)
            return;
        {
            std::lock_guard<std::mutex> lock(record.timingLock);
            record.lastEstimate = record.reader.consumer().timing().estimate(true);
            record.lastEstimate.live = false;
            record.lastTimedByRecords = record.reader.consumer().timing().timedByRecords();
            record.timingMapped = false;
        }
        record.reader.detach(record.ring);
        record.ring = nullptr;
        UnmapViewOfFile(record.view);
        CloseHandle(record.mapping);
        record.view = nullptr;
        record.mapping = nullptr;
    }

private:
    static constexpr int kWidths = 2;  // this width's link, then the other width's

    // The link to the host that serves `driver`, whose width goes to `*width`: the other
    // width's host for a driver that only that width reaches (it cannot run in this process),
    // else this width's.
    std::shared_ptr<HostLink> linkFor(const char *driver, DriverWidth *width, std::string *reason)
    {
        DriverRoute route;
        if (driver != nullptr && routeFor(driver, &route) && route.width != kOwnWidth) {
            *width = route.width;
            return liveLink(route.width, route.hostFolder, reason);
        }
        *width = kOwnWidth;
        return ownLink(reason);
    }

    std::shared_ptr<HostLink> ownLink(std::string *reason)
    {
        std::string folder;
        if (FAILED(host_transport::callingModuleFolder(&folder))) {
            *reason = "the filter's folder cannot be read";
            return nullptr;
        }
        return liveLink(kOwnWidth, folder, reason);
    }

    std::shared_ptr<HostLink> liveLink(DriverWidth width, const std::string &folder, std::string *reason)
    {
        std::lock_guard<std::mutex> lock(m_linkLock);
        std::shared_ptr<HostLink> &link = m_links[width == kOwnWidth ? 0 : 1];
        if (link != nullptr && !link->alive())
            m_ended.push_back(std::move(link));
        if (link == nullptr)
            link = HostLink::open(width, folder, reason);
        return link;
    }

    static std::string otherWidthUnreachableText(DriverWidth width, const std::string &reason)
    {
        const std::string bits = std::to_string(static_cast<int>(width));
        return "The " + bits + "-bit ASIO session host, the only place where this " + bits +
               "-bit driver runs, could not be started (" + reason + ")";
    }

    // Asks the live link to the host that serves `driver` (linkFor), in `used` (null when no host can be reached, and why in `reason`).
    // A host that ends while it serves the request may have been held by this process's last
    // leave (a driver that hung in its stop, ended by the host's watchdog): the next host is
    // asked once.
    template <class Request, class Reply>
    ProtocolResult askLive(const char *driver, const Request &request, Reply *reply, std::shared_ptr<HostLink> *used,
                           DriverWidth *width, std::string *reason)
    {
        ProtocolResult result = ProtocolResult::truncated;
        for (int attempt = 0; attempt < 2; ++attempt) {
            *used = linkFor(driver, width, reason);
            if (*used == nullptr)
                return ProtocolResult::truncated;
            result = (*used)->ask(request, reply);
            if (result == ProtocolResult::ok || (*used)->alive())
                break;
        }
        return result;
    }

    static CaptureError fail(HostRecord &record, CaptureError error, const std::string &text)
    {
        if (record.events != nullptr)
            record.events->captureFailed(error, text.c_str());
        return error;
    }

    // Opens the ring the reply names, its size checked against the geometry before a byte of
    // it is read.
    static bool mapRing(HostRecord &record, const RingGeometry &geometry)
    {
        const SharedRingLayout layout = sharedRingLayout(static_cast<int32_t>(geometry.slotCount),
                                                         static_cast<int32_t>(geometry.slotBytes));
        if (!layout.valid || geometry.slotCount > static_cast<uint32_t>(kSharedRingMaxSlots) ||
            geometry.mappingBytes < layout.blockBytes || geometry.mappingBytes > kSharedRingMaxBlockBytes ||
            geometry.mappingBytes > static_cast<uint64_t>(SIZE_MAX))
            return false;
        HANDLE mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, geometry.mappingName.c_str());
        if (mapping == nullptr)
            return false;
        void *view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(geometry.mappingBytes));
        if (view == nullptr || !record.reader.attach(view, geometry.mappingBytes, geometry.wakeEventName.c_str()) ||
            record.reader.consumer().slotCount() != static_cast<int32_t>(geometry.slotCount) ||
            record.reader.consumer().slotBytes() != static_cast<int32_t>(geometry.slotBytes) ||
            record.reader.consumer().format().bytesPerFrame != geometry.bytesPerFrame) {
            record.reader.detach(nullptr);
            if (view != nullptr)
                UnmapViewOfFile(view);
            CloseHandle(mapping);
            return false;
        }
        record.mapping = mapping;
        record.view = view;
        std::lock_guard<std::mutex> lock(record.timingLock);
        record.timingMapped = true;
        return true;
    }

    static TimingEstimate estimate(HostRecord &record, bool current)
    {
        std::lock_guard<std::mutex> lock(record.timingLock);
        return record.timingMapped ? record.reader.consumer().timing().estimate(current) : record.lastEstimate;
    }

    std::mutex m_linkLock;
    std::shared_ptr<HostLink> m_links[kWidths];
    // Links whose host ended. Their reader threads may still be inside an event, where a
    // filter may start again or let go of its record, so they are joined only once the module
    // has no object left.
    std::vector<std::shared_ptr<HostLink>> m_ended;
};

}  // namespace

HostedCaptureService &hostCaptureService()
{
    // Never destroyed: a process that ends with its connection open does not join its reader.
    static HostCaptureService *service = new HostCaptureService;
    return *service;
}
