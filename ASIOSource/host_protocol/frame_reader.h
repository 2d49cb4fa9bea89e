// FrameReader: cuts the bytes of a channel into frames of the host protocol. It takes bytes
// only up to the end of the frame it reads, checks the header as soon as it is complete, and
// holds at most one header and one body of at most kMaxBodyBytes, whatever a peer announces or
// sends. A header that cannot be trusted (no magic, reserved bits, a body over the cap) breaks
// the stream for good: nothing after it can be framed.
#pragma once

#include "ASIOSource/host_protocol/protocol_messages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host_protocol {

class FrameReader {
public:
    enum class State { needMore, frameReady, broken };

    // Takes bytes of `data` up to the end of the current frame and returns how many it took:
    // fewer than `size` once a frame is ready or the stream is broken.
    size_t accept(const uint8_t *data, size_t size);
    // Drops the ready frame, to read the next one.
    void next();

    State state() const { return m_state; }
    // With frameReady, and with broken after a complete header (for its request id).
    const FrameHeader &header() const { return m_header; }
    const uint8_t *body() const { return m_body.data(); }
    size_t bodySize() const { return m_body.size(); }
    // Why the stream broke.
    ProtocolResult failure() const { return m_failure; }

private:
    State m_state = State::needMore;
    uint8_t m_headerData[kHeaderBytes] = {};
    size_t m_headerBytes = 0;
    FrameHeader m_header;
    std::vector<uint8_t> m_body;
    ProtocolResult m_failure = ProtocolResult::ok;
};

}  // namespace host_protocol
