/*
 * Rebuilds frames from pieces of any size, keeping its place in the header or body between calls.
 * accept takes nothing while a frame is ready or the stream is broken, so the caller handles the
 * frame, calls next and offers the remaining bytes again.
 */
#include "ASIOSource/host_protocol/frame_reader.h"

#include "ASIOSource/host_protocol/protocol_codec.h"

#include <algorithm>
#include <cstring>

namespace host_protocol {

size_t FrameReader::accept(const uint8_t *data, size_t size)
{
    size_t taken = 0;
    if (m_state != State::needMore)
        return 0;
    if (m_headerBytes < kHeaderBytes) {
        const size_t part = std::min(size, kHeaderBytes - m_headerBytes);
        std::memcpy(m_headerData + m_headerBytes, data, part);
        m_headerBytes += part;
        taken += part;
        if (m_headerBytes < kHeaderBytes)
            return taken;
        m_failure = readHeader(m_headerData, &m_header);
        if (m_failure != ProtocolResult::ok) {
            m_state = State::broken;
            return taken;
        }
    }
    // The body grows with what arrives, never by what the header announces alone.
    const size_t part = std::min(size - taken, m_header.bodyBytes - m_body.size());
    m_body.insert(m_body.end(), data + taken, data + taken + part);
    taken += part;
    if (m_body.size() == m_header.bodyBytes)
        m_state = State::frameReady;
    return taken;
}

void FrameReader::next()
{
    if (m_state != State::frameReady)
        return;
    m_state = State::needMore;
    m_headerBytes = 0;
    m_header = FrameHeader{};
    m_body.clear();
}

}  // namespace host_protocol
