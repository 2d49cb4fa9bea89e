/*
 * Joins the frame reader to the dispatcher for one client. serve reads a piece of the channel,
 * receive cuts it into frames and gathers their replies in order, and serve writes those together.
 * m_ended stops both loops once an outcome ends the connection.
 */
#include "ASIOSource/host_protocol/host_connection.h"

#include <utility>

namespace host_protocol {

namespace {

// What one read of the channel takes at most.
constexpr size_t kReadBytes = 4096;

}  // namespace

HostConnection::HostConnection(HostSessions &sessions, ProcessIdentity host, uint8_t hostPointerBits,
                               ProcessIdentity peer)
    : m_dispatcher(sessions, std::move(host), hostPointerBits, std::move(peer))
{
}

HostConnection::~HostConnection() { m_dispatcher.connectionEnded(); }

bool HostConnection::receive(const uint8_t *data, size_t size, std::vector<uint8_t> &replies)
{
    while (!m_ended && size > 0) {
        const size_t taken = m_frames.accept(data, size);
        data += taken;
        size -= taken;
        DispatchOutcome outcome;
        if (m_frames.state() == FrameReader::State::broken) {
            // Without the magic the request id is just four more bytes of noise.
            const ProtocolResult failure = m_frames.failure();
            outcome = m_dispatcher.streamBroken(failure,
                                                failure == ProtocolResult::badMagic ? 0 : m_frames.header().requestId);
        } else if (m_frames.state() == FrameReader::State::frameReady) {
            outcome = m_dispatcher.dispatch(m_frames.header(), m_frames.body(), m_frames.bodySize());
            // The dispatcher reads the header and body inside the reader, so the frame is dropped
            // only after dispatch returns.
            m_frames.next();
        } else {
            // The reader has taken all the bytes and waits for more.
            break;
        }
        replies.insert(replies.end(), outcome.reply.begin(), outcome.reply.end());
        if (outcome.endConnection) {
            m_ended = true;
            m_dispatcher.connectionEnded();
        }
    }
    return !m_ended;
}

void HostConnection::serve(ByteChannel &channel)
{
    uint8_t buffer[kReadBytes];
    std::vector<uint8_t> replies;
    while (!m_ended) {
        const int64_t read = channel.read(buffer, sizeof buffer);
        if (read <= 0)
            break;
        replies.clear();
        // The result is not needed here: the last reply, such as the reason for a refusal, must
        // still be written before the loop sees m_ended.
        receive(buffer, static_cast<size_t>(read), replies);
        if (!replies.empty() && !channel.write(replies.data(), replies.size()))
            break;
    }
    // This may repeat a call made in receive, and the destructor calls again; the dispatcher's
    // list is empty by then, so nothing is unsubscribed twice.
    m_dispatcher.connectionEnded();
}

}  // namespace host_protocol
