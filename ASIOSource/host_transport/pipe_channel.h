// PipeChannel: the host protocol's byte channel over one end of a named pipe opened for
// overlapped I/O (byte mode). One thread reads; any thread may write, and writes are
// serialised so that the frames of replies and of events never interleave.
//
// A read waits for bytes, for close() from another thread, and for the watched process (the
// peer, on the host's side) to end, whichever comes first, so that a killed client ends its
// connection at once even where its pipe end is slow to break. A write that the peer does not
// drain waits for close() or the watched process, never for ever.
#pragma once

#include "ASIOSource/host_protocol/byte_channel.h"
#include "ASIOSource/host_transport/process_identity.h"

#include <atomic>
#include <mutex>

namespace host_transport {

// Why a channel stopped carrying bytes.
enum class ChannelEnd { open, peerClosed, failed, peerProcessEnded, closed };

class PipeChannel final : public host_protocol::ByteChannel {
public:
    // Owns `pipe`; `watched` (not owned, may be null) is a process handle whose end ends the
    // channel.
    PipeChannel(HANDLE pipe, HANDLE watched);
    ~PipeChannel();
    PipeChannel(const PipeChannel &) = delete;
    PipeChannel &operator=(const PipeChannel &) = delete;

    // Creates the channel's events; until it succeeds every read and write fails.
    HRESULT open();
    int64_t read(uint8_t *buffer, size_t capacity) override;
    bool write(const uint8_t *bytes, size_t size) override;
    // From any thread: a waiting read or write returns as failed, and so do later ones.
    void close();

    ChannelEnd end() const { return m_end.load(); }
    HANDLE pipe() const { return m_pipe; }

private:
    // Waits for `overlapped`'s I/O, close() or the watched process; the bytes moved or -1.
    int64_t finish(OVERLAPPED *overlapped, BOOL started, DWORD moved);
    void ended(ChannelEnd why);

    HANDLE m_pipe;
    HANDLE m_watched;
    HANDLE m_readDone = nullptr;
    HANDLE m_writeDone = nullptr;
    HANDLE m_closed = nullptr;
    std::mutex m_writeLock;
    std::atomic<ChannelEnd> m_end{ChannelEnd::open};
};

// The process at the client end of a server's pipe handle, and at the server end of a
// client's: its id and, through its token, its user and logon session.
HRESULT pipeClientIdentity(HANDLE pipe, ProcessIdentity *identity);
HRESULT pipeServerIdentity(HANDLE pipe, ProcessIdentity *identity);

}  // namespace host_transport
