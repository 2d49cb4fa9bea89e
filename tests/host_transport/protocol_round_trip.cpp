#include "protocol_round_trip.h"

namespace host_transport_testing {

using namespace host_protocol;

namespace {

Hello ownHello()
{
    host_transport::ProcessIdentity identity;
    host_transport::currentProcessIdentity(&identity);
    return {identity.processId, host_transport::kOwnPointerBits, identity.userSid, identity.logonSession};
}

}  // namespace

ProtocolRoundTrip::ProtocolRoundTrip(HANDLE pipe) : m_channel(pipe, nullptr), m_client(ownHello()) {}

bool ProtocolRoundTrip::readFrame()
{
    if (m_frames.state() == FrameReader::State::frameReady)
        m_frames.next();
    uint8_t byte = 0;
    // One byte at a time: a reply never runs into the bytes of the next frame.
    while (m_frames.state() == FrameReader::State::needMore) {
        if (m_channel.read(&byte, 1) != 1)
            return false;
        m_frames.accept(&byte, 1);
    }
    return m_frames.state() == FrameReader::State::frameReady;
}

ProtocolResult ProtocolRoundTrip::hello(HelloReply *reply)
{
    uint32_t id = 0;
    const std::vector<uint8_t> frame = m_client.hello(&id);
    if (!m_channel.write(frame.data(), frame.size()) || !readFrame())
        return ProtocolResult::truncated;
    return m_client.readHelloReply(m_frames.header(), m_frames.body(), m_frames.bodySize(), reply);
}

template <class Request, class Reply>
ProtocolResult ProtocolRoundTrip::ask(const Request &request, Reply *reply)
{
    uint32_t id = 0;
    const std::vector<uint8_t> frame = m_client.request(request, &id);
    if (!m_channel.write(frame.data(), frame.size()) || !readFrame())
        return ProtocolResult::truncated;
    return m_client.readReply(m_frames.header(), m_frames.body(), m_frames.bodySize(), id, reply);
}

ProtocolResult ProtocolRoundTrip::listDrivers(DriverListReply *reply) { return ask(ListDrivers{}, reply); }

ProtocolResult ProtocolRoundTrip::subscribe(SubscribeReply *reply)
{
    Subscribe request;
    request.driverName = "any";
    request.ringBuffers = 4;
    return ask(request, reply);
}

}  // namespace host_transport_testing
