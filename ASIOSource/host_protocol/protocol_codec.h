// Writes and reads the frames of the host protocol (protocol_messages.h): a header of fixed
// little-endian fields, then the message's fields one by one. Both sides use it: the host
// reads requests and writes replies and events, a client the other way round.
#pragma once

#include "ASIOSource/host_protocol/protocol_messages.h"
#include "ASIOSource/host_protocol/wire_codec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host_protocol {

// The fields of each message, in wire order. Reading checks every value the message allows.
#define HOST_PROTOCOL_MESSAGE_FIELDS(Message) \
    void writeFields(WireWriter &out, const Message &message); \
    void readFields(WireReader &in, Message &message);
HOST_PROTOCOL_MESSAGE_FIELDS(Hello)
HOST_PROTOCOL_MESSAGE_FIELDS(ListDrivers)
HOST_PROTOCOL_MESSAGE_FIELDS(ProbeDriver)
HOST_PROTOCOL_MESSAGE_FIELDS(Subscribe)
HOST_PROTOCOL_MESSAGE_FIELDS(Unsubscribe)
HOST_PROTOCOL_MESSAGE_FIELDS(OpenControlPanel)
HOST_PROTOCOL_MESSAGE_FIELDS(StatisticsRequest)
HOST_PROTOCOL_MESSAGE_FIELDS(ListSessions)
HOST_PROTOCOL_MESSAGE_FIELDS(ErrorReply)
HOST_PROTOCOL_MESSAGE_FIELDS(HelloReply)
HOST_PROTOCOL_MESSAGE_FIELDS(DriverListReply)
HOST_PROTOCOL_MESSAGE_FIELDS(ProbeReply)
HOST_PROTOCOL_MESSAGE_FIELDS(SubscribeReply)
HOST_PROTOCOL_MESSAGE_FIELDS(UnsubscribeReply)
HOST_PROTOCOL_MESSAGE_FIELDS(ControlPanelReply)
HOST_PROTOCOL_MESSAGE_FIELDS(StatisticsReply)
HOST_PROTOCOL_MESSAGE_FIELDS(SessionListReply)
HOST_PROTOCOL_MESSAGE_FIELDS(RunFailed)
HOST_PROTOCOL_MESSAGE_FIELDS(StreamRestarted)
HOST_PROTOCOL_MESSAGE_FIELDS(HostEnding)
#undef HOST_PROTOCOL_MESSAGE_FIELDS

void writeHeader(std::vector<uint8_t> &out, const FrameHeader &header);
// Reads the kHeaderBytes at `bytes`: badMagic, badHeader (flags set) or oversized (a body over
// kMaxBodyBytes) when the stream cannot be trusted past it.
ProtocolResult readHeader(const uint8_t *bytes, FrameHeader *header);

// A whole frame: the header, then the body. `minor` is the version the connection speaks.
template <class Message>
std::vector<uint8_t> encodeFrame(const Message &message, uint32_t requestId, uint16_t minor = kMinorVersion)
{
    std::vector<uint8_t> frame;
    FrameHeader header;
    header.minor = minor;
    header.type = static_cast<uint16_t>(Message::kType);
    header.requestId = requestId;
    writeHeader(frame, header);
    WireWriter out(frame);
    writeFields(out, message);
    const uint32_t bodyBytes = static_cast<uint32_t>(frame.size() - kHeaderBytes);
    for (size_t i = 0; i < 4; ++i)
        frame[12 + i] = static_cast<uint8_t>(bodyBytes >> (8 * i));
    return frame;
}

// Reads a body of Message::kType. Bytes after its last field are malformed unless
// `allowTrailing` (a peer of a newer minor version).
template <class Message>
ProtocolResult decodeBody(const uint8_t *body, size_t size, Message *message, bool allowTrailing = false)
{
    *message = Message{};
    WireReader in(body, size);
    readFields(in, *message);
    return in.finish(allowTrailing);
}

// The CaptureError values a peer of this version knows.
inline constexpr int32_t kLastCaptureError = static_cast<int32_t>(CaptureError::hostEnded);

}  // namespace host_protocol
