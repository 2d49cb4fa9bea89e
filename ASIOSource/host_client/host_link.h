// HostLink: this process's connection to the session host of one width, shared by all of its
// filters (one per width: the other width's drivers run only in that width's host). open()
// reaches the host (starting it from the given folder when none runs) and greets it; a reader
// thread then reads the pipe, hands each reply to the request that waits for it and each event
// to the CaptureEvents that follow its subscription (an event of an id not followed yet is
// held until it is: HeldEvents).
//
// A request waits for its reply at most kReplyWaitMs; a host that does not answer in that time
// is taken as ended (askWithin waits less, for a reply that may be late). When the channel ends (the host was killed, faulted or closed the pipe,
// or close() was called) every waiting request fails at once, every followed subscription
// hears captureFailed(hostEnded), and the link stays dead: the next subscribe opens another.
//
// Threads: open, ask, askWithin, tell, follow, forget and close from any of the filters' threads;
// events reach their CaptureEvents on the reader thread, one at a time. From inside an event
// a filter may stop (forget and tell return at once there) but not ask: a request on the
// reader thread fails, since no other thread reads its reply.
#pragma once

#include "ASIOSource/asio/capture_events.h"
#include "ASIOSource/asio/driver_catalogue.h"
#include "ASIOSource/host_client/held_events.h"
#include "ASIOSource/host_protocol/frame_reader.h"
#include "ASIOSource/host_protocol/protocol_client.h"
#include "ASIOSource/host_transport/pipe_channel.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a filter's run error says when its host ended.
inline constexpr char kHostEndedText[] =
    "Capture stopped because the ASIO driver's host process ended (ASIOSourceHost.exe: a driver fault, "
    "or the process was ended); the next start runs a new one";

class HostLink {
public:
    static constexpr DWORD kReplyWaitMs = 15000;

    // The host of `width`, started from `folder` (with its final separator) when none runs.
    // Null, with the reason in words, when the host cannot be reached or refuses this process.
    static std::shared_ptr<HostLink> open(DriverWidth width, const std::string &folder, std::string *reason);
    ~HostLink();
    HostLink(const HostLink &) = delete;
    HostLink &operator=(const HostLink &) = delete;

    bool alive() const { return m_alive.load(); }
    bool onReaderThread() const;

    // Sends `request` and reads its reply: the reply's result, or truncated when the channel
    // ended or the reply did not come in time.
    template <class Request, class Reply>
    host_protocol::ProtocolResult ask(const Request &request, Reply *reply)
    {
        return askFor(request, reply, kReplyWaitMs, true);
    }
    // As ask, but waits at most `waitMs`, and a host that is still busy with the request then
    // is not taken as ended: its reply is dropped when it comes.
    template <class Request, class Reply>
    host_protocol::ProtocolResult askWithin(const Request &request, Reply *reply, DWORD waitMs)
    {
        return askFor(request, reply, waitMs, false);
    }
    // Sends `request` without waiting for its reply.
    template <class Request>
    bool tell(const Request &request)
    {
        uint32_t id = 0;
        const std::vector<uint8_t> frame = numbered(request, &id);
        return m_channel.write(frame.data(), frame.size());
    }

    // The subscription's events go to `events` from now on, those that came before its id was
    // known first, on this thread; false when the link has ended (then nothing will tell it
    // so).
    bool follow(uint32_t subscription, CaptureEvents *events);
    // No event of the subscription reaches its events once this returns (inside one of its
    // events, once that returns), and none held for it is kept.
    void forget(uint32_t subscription);
    // Ends the channel; the reader tells every followed subscription that the host ended.
    void close() { m_channel.close(); }

private:
    struct Pending {
        uint32_t id = 0;
        bool done = false;
        host_protocol::FrameHeader header;
        std::vector<uint8_t> body;
    };

    HostLink(HANDLE pipe, HANDLE hostProcess, host_protocol::Hello facts);
    template <class Request, class Reply>
    host_protocol::ProtocolResult askFor(const Request &request, Reply *reply, DWORD waitMs, bool silenceEnds)
    {
        *reply = Reply{};
        uint32_t id = 0;
        const std::vector<uint8_t> frame = numbered(request, &id);
        Pending pending;
        if (!exchange(frame, id, &pending, waitMs, silenceEnds))
            return host_protocol::ProtocolResult::truncated;
        return m_client.readReply(pending.header, pending.body.data(), pending.body.size(), id, reply);
    }
    template <class Request>
    std::vector<uint8_t> numbered(const Request &request, uint32_t *id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_client.request(request, id);
    }
    // Writes the frame and waits up to `waitMs` for the reply to `id`; false when none came,
    // and then, with `silenceEnds`, the link is taken as ended.
    bool exchange(const std::vector<uint8_t> &frame, uint32_t id, Pending *pending, DWORD waitMs, bool silenceEnds);
    bool greet(std::string *reason);
    void read();
    void handle(const host_protocol::FrameHeader &header, const uint8_t *body, size_t size);
    void deliverEvent(LinkEvent event);
    void ended();

    HANDLE m_hostProcess;
    host_transport::PipeChannel m_channel;
    host_protocol::ProtocolClient m_client;
    host_protocol::FrameReader m_frames;  // the reader thread's
    std::atomic<bool> m_alive{true};
    std::atomic<DWORD> m_readerId{0};
    std::thread m_reader;

    std::mutex m_mutex;  // the pending requests, the followers, the held events, the client's numbering
    std::condition_variable m_replied;
    std::list<Pending *> m_pending;
    std::map<uint32_t, CaptureEvents *> m_followers;
    HeldEvents m_held;
    // Held while an event is delivered, so that forget can wait for one in progress.
    std::mutex m_delivering;
};
