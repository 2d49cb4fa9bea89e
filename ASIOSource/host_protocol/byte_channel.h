// The local channel between a client and the host, as the protocol sees it: bytes in order,
// in both directions. The session host's named pipe implements it; tests use memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host_protocol {

class ByteChannel {
public:
    // Waits for bytes and reads up to `capacity` of them: the count read, 0 when the peer
    // closed the channel, -1 when it failed.
    virtual int64_t read(uint8_t *buffer, size_t capacity) = 0;
    // Writes all of `bytes`; false when the channel failed.
    virtual bool write(const uint8_t *bytes, size_t size) = 0;

protected:
    ~ByteChannel() = default;
};

}  // namespace host_protocol
