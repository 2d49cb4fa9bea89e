/*
 * Carries requests and events over one pipe to the host. A caller registers a Pending, writes its
 * frame and sleeps on m_replied; the reader thread cuts the pipe's bytes into frames and either
 * completes that Pending or calls the follower of an event. m_mutex guards the tables and
 * m_delivering is held across the calls to followers. Where both are held, m_delivering is taken
 * first, and new code must keep that order or the threads can deadlock.
 */
#include "ASIOSource/host_client/host_link.h"

#include "ASIOSource/host_transport/host_launcher.h"
#include "ASIOSource/host_transport/process_identity.h"

#include <new>
#include <utility>

using namespace host_protocol;

namespace {

Hello ownFacts(const host_transport::ProcessIdentity &identity)
{
    Hello hello;
    hello.processId = GetCurrentProcessId();
    hello.pointerBits = host_transport::kOwnPointerBits;
    hello.userSid = identity.userSid;
    hello.logonSession = identity.logonSession;
    return hello;
}

}  // namespace

std::shared_ptr<HostLink> HostLink::open(DriverWidth width, const std::string &folder, std::string *reason)
{
    reason->clear();
    host_transport::ProcessIdentity identity;
    if (FAILED(host_transport::currentProcessIdentity(&identity))) {
        *reason = "this process's user cannot be read";
        return nullptr;
    }
    host_transport::HostPipe pipe;
    if (FAILED(host_transport::connectToHost(static_cast<uint8_t>(width), folder, host_transport::kHostStartWaitMs,
                                             &pipe, reason)))
        return nullptr;
    // The host's end ends the reads at once, even where its pipe is slow to break.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pipe.hostProcessId);
    // Until the link exists the two handles belong to this function, which is why the failure
    // below closes them by hand. A null process handle is accepted.
    std::shared_ptr<HostLink> link(new (std::nothrow) HostLink(pipe.pipe, process, ownFacts(identity)));
    if (link == nullptr) {
        CloseHandle(pipe.pipe);
        if (process != nullptr)
            CloseHandle(process);
        *reason = "out of memory";
        return nullptr;
    }
    // From here an early return drops the last reference, and the destructor closes the channel
    // and joins the reader if it was started.
    if (FAILED(link->m_channel.open())) {
        *reason = "the session host's channel cannot be set up";
        return nullptr;
    }
    try {
        // The thread gets a plain pointer: a shared_ptr held by it would keep the link from being
        // destroyed while it reads.
        link->m_reader = std::thread(&HostLink::read, link.get());
    } catch (const std::system_error &) {
        *reason = "no thread can be started for the session host's channel";
        return nullptr;
    }
    // Greeting comes after the thread's start because the reply reaches greet only through read
    // and handle.
    if (!link->greet(reason))
        return nullptr;
    return link;
}

HostLink::HostLink(HANDLE pipe, HANDLE hostProcess, Hello facts)
    : m_hostProcess(hostProcess), m_channel(pipe, hostProcess), m_client(std::move(facts))
{
}

HostLink::~HostLink()
{
    // Closing first ends the reader's blocked read; without it the join below could wait for as
    // long as the host stays silent.
    close();
    if (m_reader.joinable()) {
        // The last filter let go of the link from inside one of its events.
        if (onReaderThread())
            m_reader.detach();
        else
            m_reader.join();
    }
    if (m_hostProcess != nullptr)
        CloseHandle(m_hostProcess);
}

// m_readerId is 0 until read stores its own id, and no Windows thread has the id 0, so other
// threads get false even before the reader runs.
bool HostLink::onReaderThread() const { return m_readerId.load() == GetCurrentThreadId(); }

bool HostLink::greet(std::string *reason)
{
    uint32_t id = 0;
    std::vector<uint8_t> frame;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        frame = m_client.hello(&id);
    }
    Pending pending;
    if (!exchange(frame, id, &pending, kReplyWaitMs, true)) {
        *reason = "the session host did not answer its greeting";
        return false;
    }
    HelloReply reply;
    const ProtocolResult result = m_client.readHelloReply(pending.header, pending.body.data(), pending.body.size(), &reply);
    if (result == ProtocolResult::ok)
        return true;
    *reason = "the session host refused this process: " + (reply.status.text.empty() ? std::string(resultText(result))
                                                                                  : reply.status.text);
    return false;
}

bool HostLink::exchange(const std::vector<uint8_t> &frame, uint32_t id, Pending *pending, DWORD waitMs,
                        bool silenceEnds)
{
    if (onReaderThread() || !alive())
        return false;
    pending->id = id;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Listed before the write, since the reply may arrive before write returns and handle drops a
    // reply that has no Pending.
    m_pending.push_back(pending);
    // The lock is let go for the write, so that a slow pipe does not keep the reader from handing
    // out other replies.
    lock.unlock();
    const bool written = m_channel.write(frame.data(), frame.size());
    lock.lock();
    // The wait also ends when the link dies, so done is tested once more to tell a reply from an
    // end. A reply that came just before the end still counts.
    const bool answered = written && m_replied.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
        return pending->done || !alive();
    }) && pending->done;
    // The Pending is on the caller's stack: it must leave the list under the lock before this
    // returns, or the reader could write into a dead frame.
    m_pending.remove(pending);
    lock.unlock();
    if (!answered && written && silenceEnds && alive())
        close();  // a host that does not answer is taken as ended
    return answered;
}

bool HostLink::follow(uint32_t subscription, CaptureEvents *events)
{
    // Delivering, so that the events held are delivered before any the reader meets next.
    std::lock_guard<std::mutex> delivering(m_delivering);
    std::vector<LinkEvent> held;
    {
        // ended() marks the link dead under this mutex before it takes the followers: a
        // follower added while it lives is told of its end.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!alive())
            return false;
        m_followers[subscription] = events;
        held = m_held.take(subscription);
    }
    for (const LinkEvent &event : held)
        event.deliverTo(*events);
    return true;
}

void HostLink::forget(uint32_t subscription)
{
    {
        // Once erased here, the follower is found by no later lookup. Taking m_delivering
        // afterwards waits out a delivery that had already picked up the pointer. On the reader
        // thread, inside an event, that mutex is already held by the same thread, and locking it
        // again would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_followers.erase(subscription);
        m_held.drop(subscription);
    }
    if (!onReaderThread()) {
        std::lock_guard<std::mutex> waited(m_delivering);
    }
}

void HostLink::read()
{
    m_readerId.store(GetCurrentThreadId());
    uint8_t bytes[4096];
    for (;;) {
        const int64_t count = m_channel.read(bytes, sizeof bytes);
        if (count <= 0)
            break;
        size_t used = 0;
        // One read may bring several frames or part of one. With a frame and a half, the first is
        // handled and the half stays in m_frames until the next read completes it.
        while (used < static_cast<size_t>(count) && m_frames.state() != FrameReader::State::broken) {
            used += m_frames.accept(bytes + used, static_cast<size_t>(count) - used);
            if (m_frames.state() == FrameReader::State::frameReady) {
                handle(m_frames.header(), m_frames.body(), m_frames.bodySize());
                m_frames.next();
            }
        }
        // A broken stream is not searched for the next frame: the link ends.
        if (m_frames.state() == FrameReader::State::broken)
            break;
    }
    ended();
}

void HostLink::handle(const FrameHeader &header, const uint8_t *body, size_t size)
{
    if (header.requestId != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Pending *pending : m_pending) {
            // A second reply with the same id is ignored, so a body that its waiter may be reading
            // is not overwritten.
            if (pending->id == header.requestId && !pending->done) {
                pending->header = header;
                pending->body.assign(body, body + size);
                pending->done = true;
                // All requests share m_replied, so each waiter is woken and checks its own done;
                // waking just one could pick the wrong request.
                m_replied.notify_all();
                break;
            }
        }
        return;
    }
    switch (static_cast<MessageType>(header.type)) {
    case MessageType::runFailed: {
        RunFailed event;
        // An event that does not parse is dropped, and the link goes on.
        if (m_client.readEvent(header, body, size, &event) == ProtocolResult::ok)
            deliverEvent(LinkEvent{event.subscriptionId, false, event.error, std::move(event.text)});
        break;
    }
    case MessageType::streamRestarted: {
        StreamRestarted event;
        if (m_client.readEvent(header, body, size, &event) == ProtocolResult::ok)
            deliverEvent(LinkEvent{event.subscriptionId, true, CaptureError::none, {}});
        break;
    }
    default:
        break;  // hostEnding: the channel's end follows, and tells every subscription
    }
}

void HostLink::deliverEvent(LinkEvent event)
{
    // Taken before the lookup: otherwise forget could erase the follower and return between the
    // lookup and the call, and the event would reach an object already gone.
    std::lock_guard<std::mutex> delivering(m_delivering);
    CaptureEvents *events = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_followers.find(event.subscription);
        if (found == m_followers.end()) {
            m_held.hold(std::move(event));
            return;
        }
        events = found->second;
    }
    // Called without m_mutex, because a follower may call forget or tell from here and both lock
    // it.
    event.deliverTo(*events);
}

void HostLink::ended()
{
    std::map<uint32_t, CaptureEvents *> followers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under m_mutex, so that a waiter in exchange cannot test alive, miss the notify and
        // then sleep out its whole time.
        m_alive.store(false);
        m_replied.notify_all();
    }
    std::lock_guard<std::mutex> delivering(m_delivering);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The followers are moved out so that they are called without m_mutex. A forget on another
        // thread still waits for the whole loop, through m_delivering.
        followers.swap(m_followers);
    }
    for (const auto &follower : followers)
        follower.second->captureFailed(CaptureError::hostEnded, kHostEndedText);
}
