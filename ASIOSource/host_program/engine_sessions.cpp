/*
 * Turns a client's subscribe request into a capture record of the engine that fills a shared ring,
 * and replies with the names and sizes the client needs to open that ring. subscribe builds a
 * Subscription, starts its record and then enters it in the table; unsubscribe takes it out of the
 * table first and then destroys the record under the watchdog. In between, the engine reports
 * failures and restarts to the Subscription, which posts them to its connection's outlet. Lookups
 * copy a shared pointer under the table's lock, so a subscription can be used after the lock is
 * released.
 */
#include "ASIOSource/host_program/engine_sessions.h"

#include "ASIOSource/asio/buffer_sink.h"
#include "ASIOSource/asio/driver_catalogue.h"
#include "ASIOSource/host_program/shared_capture_ring.h"
#include "ASIOSource/host_protocol/protocol_codec.h"
#include "ASIOSource/host_transport/host_names.h"
#include "ASIOSource/host_transport/process_identity.h"
#include "ASIOSource/realtime/session_stream.h"
#include "ASIOSource/session/capture_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <utility>

namespace host_program {

using namespace host_protocol;

namespace {

// The engine produces a subscriber's buffers only while its record has a sink; with a ring
// every buffer goes into the ring, and this sink is never handed one.
struct RingOnlySink final : IPLLiveAudioSource {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The one instance is a static object, so the counts are constants and Release never deletes
    // anything.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE PushFrame(AudioFrame *buffer) override { return dropped(buffer); }
    HRESULT STDMETHODCALLTYPE PushFrameAlt(AudioFrame *buffer) override { return dropped(buffer); }
    HRESULT STDMETHODCALLTYPE SetFormat(int, int, int, int) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved() override { return E_NOTIMPL; }

private:
    static HRESULT dropped(AudioFrame *buffer)
    {
        // Only the sample data is freed here, not the frame itself; the cleared pointer keeps the
        // data from being freed a second time through the frame.
        std::free(buffer->data);
        buffer->data = nullptr;
        return S_FALSE;
    }
};

RingOnlySink g_ringOnlySink;

}  // namespace

// One subscription from its start to its end: the ring, the record that fills it and the receiver
// of that record's events. The client's facts and the request are copies, but the outlet is a
// reference and must outlive the subscription.
class EngineSessions::Subscription final : public CaptureEvents {
public:
    Subscription(uint32_t id, const ClientFacts &client, const Subscribe &request, EventOutlet &events,
                 std::string mappingName, std::string wakeName, SECURITY_ATTRIBUTES *security)
        : id(id), client(client), request(request), events(events),
          ring(std::move(mappingName), std::move(wakeName), security, request.ringBuffers, request.outputFormat)
    {
    }

    void captureFailed(CaptureError error, const char *text) override
    {
        // A start's failure is the subscribe reply's.
        if (!granted.load()) {
            // Copied into a string, because subscribe reads it only after startCapture has
            // returned.
            startFailure = text;
            return;
        }
        events.post(encodeFrame(RunFailed{id, error, text}, 0, client.minor));
    }

    void captureRestarted() override
    {
        // fetch_add returns the old value, so the first restart is reported as 1. A restart that
        // outgrows the ring is counted too.
        const uint32_t count = restarts.fetch_add(1) + 1;
        ring.markNextPublished();
        // The client was given the ring's size in its subscribe reply, so larger buffers end the
        // run for it instead of being announced as a restart. The subscription stays in the table
        // until unsubscribe is called.
        if (ring.outgrown()) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "After a reset the ASIO driver \"%s\" delivers buffers of %d frames, larger than the shared "
                          "ring of this subscription holds; subscribe again for a ring of the new size",
                          request.driverName.c_str(), static_cast<int>(ring.bufferFrames()));
            events.post(encodeFrame(RunFailed{id, CaptureError::buffersRefused, text}, 0, client.minor));
            return;
        }
        events.post(encodeFrame(StreamRestarted{id, count}, 0, client.minor));
    }

    const uint32_t id;
    const ClientFacts client;
    const Subscribe request;
    EventOutlet &events;
    SharedCaptureRing ring;
    // Set by subscribe before the start; null again once unsubscribe has destroyed the record.
    CaptureState *record = nullptr;
    // False until the start has succeeded; it decides whether a failure is kept in startFailure or
    // posted as an event.
    std::atomic<bool> granted{false};
    std::atomic<uint32_t> restarts{0};
    std::string startFailure;
};

EngineSessions::EngineSessions(ProcessIdentity host, SECURITY_ATTRIBUTES *security, DriverWatchdog &watchdog)
    : m_host(std::move(host)), m_security(security), m_watchdog(watchdog)
{
}

EngineSessions::~EngineSessions()
{
    // The ids are copied first because unsubscribe takes m_lock itself and erases from the map;
    // calling it inside the loop would lock the mutex twice and break the iteration.
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto &entry : m_subscriptions)
            ids.push_back(entry.first);
    }
    for (uint32_t id : ids)
        unsubscribe(id);
}

bool EngineSessions::listDrivers(std::vector<host_protocol::DriverEntry> *drivers)
{
    try {
        for (const CatalogueDriver &driver : selectableDrivers()) {
            // A longer catalogue is cut off at kMaxDrivers and still counts as success.
            if (drivers->size() == kMaxDrivers)
                break;
            drivers->push_back({driver.keyName, driver.name, driver.displayName, driver.classId});
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool EngineSessions::probeDriver(const std::string &name, DriverInfo *info, int32_t *creation)
{
    // HRESULT is a long on Windows, a different type from int32_t, so the result goes through a
    // local instead of the caller's pointer.
    HRESULT created = S_OK;
    // The leading :: picks the free function; without it the name would find this method.
    const bool probed = ::probeDriver(name.c_str(), info, &created);
    *creation = created;
    return probed;
}

CaptureError EngineSessions::subscribe(const ClientFacts &client, const Subscribe &request, SubscribeReply *reply,
                                       EventOutlet &events)
{
    // Ids start at 1, and a refused start uses one up as well. In process 4120 the third call gets
    // the suffix "4120-3", so its names are built from "ring-4120-3" and "wake-4120-3".
    const uint32_t id = m_lastId.fetch_add(1) + 1;
    // The host's process id keeps the names of a host that just ended apart from this one's.
    const std::string suffix = std::to_string(m_host.processId) + "-" + std::to_string(id);
    std::shared_ptr<Subscription> subscription;
    CaptureState *record = createCaptureState();
    try {
        if (record != nullptr)
            subscription = std::make_shared<Subscription>(
                id, client, request, events, host_transport::hostObjectName(host_transport::kOwnPointerBits, m_host, "ring-" + suffix),
                host_transport::hostObjectName(host_transport::kOwnPointerBits, m_host, "wake-" + suffix), m_security);
    } catch (const std::bad_alloc &) {
    }
    // Both a null record and an allocation that threw arrive here with no subscription.
    if (subscription == nullptr) {
        destroyCaptureState(record);
        reply->status.text = "the session host is out of memory";
        return CaptureError::startRefused;
    }
    record->sink = &g_ringOnlySink;
    // The record holds plain pointers to the subscription and its ring, so it has to be destroyed
    // before the last shared pointer to them goes. They are set before startCapture because a
    // failure during the start is already reported through events.
    record->events = subscription.get();
    record->ring = &subscription->ring;
    record->request = captureRequestOf(request);
    subscription->record = record;

    CaptureError failure = startCapture(record, request.driverName.c_str());
    // The engine may have started although the ring is not usable. That is treated as a failed
    // start, with the ring's own text for the reply, and the record is ended below.
    if (failure == CaptureError::none && !subscription->ring.ready()) {
        failure = CaptureError::buffersRefused;
        subscription->startFailure = subscription->ring.failure();
    }
    if (failure != CaptureError::none) {
        {
            // Destroying the record can stop and release the driver, which may hang. The inner
            // block disarms the guard as soon as that is done.
            DriverWatchdog::Guard guard(m_watchdog, "ending a subscription whose start failed");
            destroyCaptureState(record);
        }
        subscription->ring.close();
        reply->status.text = subscription->startFailure;
        return failure;
    }
    // From here on captureFailed posts events. The table entry follows only now, so find and
    // listSessions never see a subscription whose start failed.
    subscription->granted.store(true);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_subscriptions[id] = subscription;
    }

    const SharedCaptureRing &ring = subscription->ring;
    reply->subscriptionId = id;
    RingGeometry &geometry = reply->ring;
    geometry.mappingName = ring.mappingName();
    geometry.wakeEventName = ring.wakeName();
    geometry.mappingBytes = ring.mappingBytes();
    geometry.slotCount = static_cast<uint32_t>(ring.slotCount());
    geometry.slotBytes = static_cast<uint32_t>(ring.slotBytes());
    geometry.bufferFrames = ring.bufferFrames();
    geometry.bytesPerFrame = ring.bytesPerFrame();
    geometry.channelCount = ring.channels();
    geometry.sampleRate = sessionRate(request.driverName.c_str());
    const SessionStream *stream = record->timingSession.load();
    // Without a timing session the latency is reported as 0, which the client cannot tell from a
    // measured 0.
    geometry.inputLatency = stream != nullptr ? stream->timing.inputLatency() : 0;
    return CaptureError::none;
}

void EngineSessions::unsubscribe(uint32_t subscriptionId)
{
    std::shared_ptr<Subscription> subscription;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_subscriptions.find(subscriptionId);
        if (found == m_subscriptions.end())
            return;
        // Whoever erases the entry does the teardown; a repeated or unknown id returns above. The
        // local pointer keeps the subscription alive while the driver stops, with m_lock free for
        // the other connections.
        subscription = found->second;
        m_subscriptions.erase(found);
    }
    {
        // The last subscriber's leave stops the driver and releases it.
        DriverWatchdog::Guard guard(m_watchdog, "stopping the driver of a subscription that ended");
        destroyCaptureState(subscription->record);
        subscription->record = nullptr;
    }
    // The ring is closed only after the record that points to it is gone.
    subscription->ring.close();
}

PanelOutcome EngineSessions::openControlPanel(const std::string &name)
{
    switch (openDriverControlPanel(name.c_str())) {
    case ControlPanelOutcome::shown:
        return PanelOutcome::shown;
    case ControlPanelOutcome::noPanel:
        return PanelOutcome::noPanel;
    case ControlPanelOutcome::refused:
        return PanelOutcome::refused;
    case ControlPanelOutcome::unavailable:
        // unavailable, like a value not listed here, ends in the return below the switch.
        break;
    }
    return PanelOutcome::unavailable;
}

std::shared_ptr<EngineSessions::Subscription> EngineSessions::find(uint32_t subscriptionId)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_subscriptions.find(subscriptionId);
    // The copy keeps the subscription alive even if another thread unsubscribes it right after the
    // lock is released.
    return found != m_subscriptions.end() ? found->second : nullptr;
}

bool EngineSessions::statistics(uint32_t subscriptionId, SubscriptionStatistics *statistics)
{
    const std::shared_ptr<Subscription> subscription = find(subscriptionId);
    if (subscription == nullptr)
        return false;
    const RingStatistics ring = subscription->ring.statistics();
    *statistics = SubscriptionStatistics{ring.captured,  ring.delivered,
                                         ring.dropped,   ring.driverLost,
                                         subscription->restarts.load(), ring.slots,
                                         ring.highWater};
    return true;
}

bool EngineSessions::listSessions(std::vector<SessionEntry> *sessions)
{
    // The table is copied under the lock, so that the calls into the engine and the rings below
    // run without it.
    std::vector<std::shared_ptr<Subscription>> all;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto &entry : m_subscriptions)
            all.push_back(entry.second);
    }
    try {
        for (const std::shared_ptr<Subscription> &subscription : all) {
            const std::string &driver = subscription->request.driverName;
            // Subscriptions are grouped by driver name: three on drivers A, B and A give two
            // entries, A with two subscribers and B with one.
            auto session = std::find_if(sessions->begin(), sessions->end(),
                                        [&driver](const SessionEntry &entry) { return entry.driverName == driver; });
            if (session == sessions->end()) {
                // This skips rather than ends the loop, since a later subscription may belong to a
                // session that is already listed.
                if (sessions->size() == kMaxListedSessions)
                    continue;
                sessions->push_back({driver, sessionRate(driver.c_str()), subscription->ring.bufferFrames(), {}});
                // push_back may have moved the entries, so the iterator is taken anew.
                session = sessions->end() - 1;
            }
            if (session->subscribers.size() == kMaxListedSubscribers)
                continue;
            const RingStatistics counts = subscription->ring.statistics();
            session->subscribers.push_back({subscription->client.processId, subscription->client.pointerBits,
                                            subscription->request.firstInput, subscription->ring.channels(),
                                            subscription->request.outputFormat, counts.captured, counts.delivered,
                                            counts.dropped});
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void EngineSessions::hostEnding(const char *text, uint32_t milliseconds)
{
    // Under the table's lock, so that no connection ends and frees its outlet meanwhile; the
    // host ends right after.
    std::lock_guard<std::mutex> hold(m_lock);
    std::set<EventOutlet *> told;
    for (const auto &entry : m_subscriptions) {
        const Subscription &subscription = *entry.second;
        // Subscriptions of one connection share its outlet; the set lets each outlet get the
        // message once.
        if (told.insert(&subscription.events).second)
            subscription.events.post(encodeFrame(HostEnding{text}, 0, subscription.client.minor));
    }
    // Draining starts only after every outlet has its message, so one slow client does not delay
    // the posting to the others.
    for (EventOutlet *outlet : told)
        outlet->drain(milliseconds);
}

}  // namespace host_program
