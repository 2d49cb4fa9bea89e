// A client's requests to the session host over a pipe, one at a time, each waiting for its
// reply: what the tests' client processes ask.
#pragma once

#include "ASIOSource/host_protocol/frame_reader.h"
#include "ASIOSource/host_protocol/protocol_client.h"
#include "ASIOSource/host_transport/pipe_channel.h"

namespace host_transport_testing {

class ProtocolRoundTrip {
public:
    // Takes the pipe that connectToHost gave.
    explicit ProtocolRoundTrip(HANDLE pipe);

    HRESULT open() { return m_channel.open(); }
    host_protocol::ProtocolResult hello(host_protocol::HelloReply *reply);
    host_protocol::ProtocolResult listDrivers(host_protocol::DriverListReply *reply);
    host_protocol::ProtocolResult subscribe(host_protocol::SubscribeReply *reply);

    HANDLE pipe() const { return m_channel.pipe(); }

private:
    // The next frame from the host; false when the channel ended first.
    bool readFrame();
    template <class Request, class Reply>
    host_protocol::ProtocolResult ask(const Request &request, Reply *reply);

    host_transport::PipeChannel m_channel;
    host_protocol::ProtocolClient m_client;
    host_protocol::FrameReader m_frames;
};

}  // namespace host_transport_testing
