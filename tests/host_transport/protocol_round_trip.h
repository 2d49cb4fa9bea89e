// A client's requests to the session host over a pipe, one at a time, each waiting for its
// reply: what the tests' client processes ask. Events that come while a reply is awaited are
// kept, in order, for the test to read.
#pragma once

#include "ASIOSource/host_protocol/frame_reader.h"
#include "ASIOSource/host_protocol/protocol_client.h"
#include "ASIOSource/host_transport/pipe_channel.h"

#include <vector>

namespace host_transport_testing {

// An event as it came: its type and the subscription it names (0 for the host's end).
struct ReceivedEvent {
    host_protocol::MessageType type = host_protocol::MessageType::errorReply;
    uint32_t subscriptionId = 0;
    int32_t error = 0;
    std::string text;
};

class ProtocolRoundTrip {
public:
    // Takes the pipe that connectToHost gave.
    explicit ProtocolRoundTrip(HANDLE pipe);

    HRESULT open() { return m_channel.open(); }
    host_protocol::ProtocolResult hello(host_protocol::HelloReply *reply);
    host_protocol::ProtocolResult listDrivers(host_protocol::DriverListReply *reply);

    // Sends `request` and reads frames until its reply.
    template <class Request, class Reply>
    host_protocol::ProtocolResult ask(const Request &request, Reply *reply);
    // Sends bytes as they are and reads the next reply's result: what a hostile client does.
    host_protocol::ProtocolResult sendRaw(const std::vector<uint8_t> &bytes);
    // Reads frames until the pipe ends, keeping the events; false when a reply came instead.
    bool readUntilEnd();

    const std::vector<ReceivedEvent> &events() const { return m_events; }
    HANDLE pipe() const { return m_channel.pipe(); }

private:
    // The next frame from the host that is not an event; false when the channel ended first.
    bool readReplyFrame();
    bool readFrame();
    void keepEvent();

    host_transport::PipeChannel m_channel;
    host_protocol::ProtocolClient m_client;
    host_protocol::FrameReader m_frames;
    std::vector<ReceivedEvent> m_events;
};

template <class Request, class Reply>
host_protocol::ProtocolResult ProtocolRoundTrip::ask(const Request &request, Reply *reply)
{
    uint32_t id = 0;
    const std::vector<uint8_t> frame = m_client.request(request, &id);
    if (!m_channel.write(frame.data(), frame.size()) || !readReplyFrame())
        return host_protocol::ProtocolResult::truncated;
    return m_client.readReply(m_frames.header(), m_frames.body(), m_frames.bodySize(), id, reply);
}

}  // namespace host_transport_testing
