// ProtocolClient: the filter's side of the host protocol, without the channel. It numbers the
// requests, writes them in the version agreed by the hello, and reads the host's frames back:
// the hello reply that decides the version, the reply to each request (an error reply comes
// back as its result), and events.
#pragma once

#include "ASIOSource/host_protocol/protocol_codec.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace host_protocol {

class ProtocolClient {
public:
    explicit ProtocolClient(Hello facts) : m_facts(std::move(facts)) {}

    // The first frame of a connection, in this side's own version.
    std::vector<uint8_t> hello(uint32_t *requestId);
    // Reads the answer to the hello: ok when the host serves this client, from then on in the
    // lower of the two minor versions; versionRefused (with the host's version in `reply`),
    // clientRefused or the error reply's result otherwise.
    ProtocolResult readHelloReply(const FrameHeader &header, const uint8_t *body, size_t size, HelloReply *reply);

    template <class Request>
    std::vector<uint8_t> request(const Request &request, uint32_t *requestId)
    {
        *requestId = nextRequestId();
        return encodeFrame(request, *requestId, m_minor);
    }

    // Reads the reply to request `requestId`: its status result (ok when served), the result
    // of an error reply (whose status `reply` then holds), or what made the frame unreadable.
    template <class Reply>
    ProtocolResult readReply(const FrameHeader &header, const uint8_t *body, size_t size, uint32_t requestId, Reply *reply)
    {
        *reply = Reply{};
        const ProtocolResult checked = checkFrame(header, requestId, Reply::kType);
        if (checked != ProtocolResult::ok)
            return checked;
        if (header.type == static_cast<uint16_t>(MessageType::errorReply))
            return readError(body, size, &reply->status);
        const ProtocolResult parsed = decodeBody(body, size, reply);
        return parsed != ProtocolResult::ok ? parsed : reply->status.result;
    }

    // Reads an event (request id 0) of Event's type.
    template <class Event>
    ProtocolResult readEvent(const FrameHeader &header, const uint8_t *body, size_t size, Event *event)
    {
        *event = Event{};
        const ProtocolResult checked = checkFrame(header, 0, Event::kType);
        return checked != ProtocolResult::ok ? checked : decodeBody(body, size, event);
    }

    uint16_t agreedMinor() const { return m_minor; }

private:
    // Never 0, the id of events.
    uint32_t nextRequestId() { return ++m_lastRequest != 0 ? m_lastRequest : ++m_lastRequest; }
    ProtocolResult checkFrame(const FrameHeader &header, uint32_t requestId, MessageType expected) const;
    ProtocolResult readError(const uint8_t *body, size_t size, ReplyStatus *status) const;

    Hello m_facts;
    uint32_t m_lastRequest = 0;
    uint16_t m_minor = kMinorVersion;
};

}  // namespace host_protocol
