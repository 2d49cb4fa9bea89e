/*
 * Carries out a client's side of the host protocol synchronously on the calling thread. Each
 * request is written whole to the channel, then frames are read until one is not an event, and
 * that frame is decoded from the shared frame reader. Frames with the event bit are turned into
 * entries of the event list on the way. The channel has to be opened before the first request.
 */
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

// The frame stays in m_frames after this returns, so callers can use its header and body until the
// next call, which drops it first. False means that the channel gave no byte or that the reader
// stopped in a state other than a complete frame.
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

// Must run before the next readFrame, since it decodes the current frame. Types without a case are
// still recorded, with only their type set.
void ProtocolRoundTrip::keepEvent()
{
    const FrameHeader &header = m_frames.header();
    ReceivedEvent event;
    event.type = static_cast<MessageType>(header.type);
    switch (event.type) {
    case MessageType::runFailed: {
        RunFailed failed;
        m_client.readEvent(header, m_frames.body(), m_frames.bodySize(), &failed);
        event.subscriptionId = failed.subscriptionId;
        event.error = static_cast<int32_t>(failed.error);
        event.text = failed.text;
        break;
    }
    case MessageType::streamRestarted: {
        StreamRestarted restarted;
        m_client.readEvent(header, m_frames.body(), m_frames.bodySize(), &restarted);
        event.subscriptionId = restarted.subscriptionId;
        break;
    }
    case MessageType::hostEnding: {
        HostEnding ending;
        m_client.readEvent(header, m_frames.body(), m_frames.bodySize(), &ending);
        event.text = ending.text;
        break;
    }
    default:
        break;
    }
    m_events.push_back(event);
}

bool ProtocolRoundTrip::readReplyFrame()
{
    while (readFrame()) {
        // For example, two events followed by a reply add two entries to m_events and leave the
        // reply as the current frame.
        if (!(m_frames.header().type & kEventBit))
            return true;
        keepEvent();
    }
    return false;
}

// True covers every way that reading can stop without a reply, not just a close by the host.
bool ProtocolRoundTrip::readUntilEnd() { return !readReplyFrame(); }

// Reads exactly one frame and does not skip events, unlike the other requests: whatever arrives
// first is taken as the reply.
ProtocolResult ProtocolRoundTrip::hello(HelloReply *reply)
{
    uint32_t id = 0;
    const std::vector<uint8_t> frame = m_client.hello(&id);
    if (!m_channel.write(frame.data(), frame.size()) || !readFrame())
        return ProtocolResult::truncated;
    return m_client.readHelloReply(m_frames.header(), m_frames.body(), m_frames.bodySize(), reply);
}

ProtocolResult ProtocolRoundTrip::sendRaw(const std::vector<uint8_t> &bytes)
{
    // The result truncated stands for a failed write or for a channel that ended before the reply.
    if (!m_channel.write(bytes.data(), bytes.size()) || !readReplyFrame())
        return ProtocolResult::truncated;
    ErrorReply reply;
    // No request id is compared here, because raw bytes need not contain one; the next frame that
    // is not an event counts as the answer.
    if (decodeBody(m_frames.body(), m_frames.bodySize(), &reply, true) != ProtocolResult::ok)
        return ProtocolResult::malformed;
    return reply.status.result;
}

ProtocolResult ProtocolRoundTrip::listDrivers(DriverListReply *reply) { return ask(ListDrivers{}, reply); }

}  // namespace host_transport_testing
