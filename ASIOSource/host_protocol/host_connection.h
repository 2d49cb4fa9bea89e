// HostConnection: one client connection of the host, from the channel's bytes to the replies.
// It frames what arrives (FrameReader), hands each frame to its HostDispatcher and writes the
// reply back, until the client closes the channel, the channel fails, or the dispatcher ends
// the connection; then the connection's subscriptions end too. The thread that serves the
// connection is the only one that calls it.
#pragma once

#include "ASIOSource/host_protocol/byte_channel.h"
#include "ASIOSource/host_protocol/frame_reader.h"
#include "ASIOSource/host_protocol/host_dispatcher.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host_protocol {

class HostConnection {
public:
    HostConnection(HostSessions &sessions, ProcessIdentity host, uint8_t hostPointerBits, ProcessIdentity peer);
    ~HostConnection();
    HostConnection(const HostConnection &) = delete;
    HostConnection &operator=(const HostConnection &) = delete;

    // Serves the frames in `size` bytes, appending each reply to `replies`. False once the
    // connection must end; later bytes are not read.
    bool receive(const uint8_t *data, size_t size, std::vector<uint8_t> &replies);
    // Reads and serves the channel until the connection ends.
    void serve(ByteChannel &channel);

    const HostDispatcher &dispatcher() const { return m_dispatcher; }

private:
    HostDispatcher m_dispatcher;
    FrameReader m_frames;
    bool m_ended = false;
};

}  // namespace host_protocol
