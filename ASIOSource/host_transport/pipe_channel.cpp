/*
 * Turns overlapped pipe I/O into blocking reads and writes that another thread or a process's end
 * can interrupt. Both directions issue their request with an event of their own and pass it to
 * finish(), which waits for completion, closure or the watched process. The first reason for
 * stopping is kept in m_end, and later calls check it before touching the pipe. open() must
 * succeed before the first transfer, since the waits need its events.
 */
#include "ASIOSource/host_transport/pipe_channel.h"

#include <algorithm>

namespace host_transport {

namespace {

// One ReadFile or WriteFile moves at most this much; a DWORD holds it on both widths.
constexpr size_t kTransferBytes = 64 * 1024;

// These errors mean that the other end has closed or disconnected, as opposed to a fault in the
// I/O itself.
bool peerGone(DWORD error) { return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA; }

}  // namespace

PipeChannel::PipeChannel(HANDLE pipe, HANDLE watched) : m_pipe(pipe), m_watched(watched) {}

PipeChannel::~PipeChannel()
{
    if (m_pipe != INVALID_HANDLE_VALUE)
        CloseHandle(m_pipe);
    for (HANDLE event : {m_readDone, m_writeDone, m_closed})
        if (event)
            CloseHandle(event);
}

HRESULT PipeChannel::open()
{
    m_readDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_writeDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_readDone || !m_writeDone || !m_closed) {
        ended(ChannelEnd::failed);
        return HRESULT_FROM_WIN32(GetLastError());
    }
    return S_OK;
}

void PipeChannel::ended(ChannelEnd why)
{
    ChannelEnd open = ChannelEnd::open;
    // The exchange succeeds only while the state is still open, so the first reason stands:
    // close() after peerClosed leaves peerClosed.
    m_end.compare_exchange_strong(open, why);
}

void PipeChannel::close()
{
    // The state changes before the event is set, so later calls fail without starting I/O. The
    // event is manual-reset and is not reset, so it wakes a waiting reader and a waiting writer
    // alike.
    ended(ChannelEnd::closed);
    if (m_closed)
        SetEvent(m_closed);
}

int64_t PipeChannel::finish(OVERLAPPED *overlapped, BOOL started, DWORD moved)
{
    if (started)
        return moved;
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        ended(peerGone(error) ? ChannelEnd::peerClosed : ChannelEnd::failed);
        return -1;
    }
    // The lowest signalled index is reported, so I/O that has completed wins over a simultaneous
    // close. The watched handle comes last so that a null one can be left out by the count.
    HANDLE waits[] = {overlapped->hEvent, m_closed, m_watched};
    const DWORD count = m_watched ? 3 : 2;
    const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) {
        ended(woken == WAIT_OBJECT_0 + 2 ? ChannelEnd::peerProcessEnded
              : woken == WAIT_OBJECT_0 + 1 ? ChannelEnd::closed
                                           : ChannelEnd::failed);
        // The I/O must be over before its OVERLAPPED leaves the stack.
        CancelIoEx(m_pipe, overlapped);
        GetOverlappedResult(m_pipe, overlapped, &moved, TRUE);
        return -1;
    }
    if (!GetOverlappedResult(m_pipe, overlapped, &moved, FALSE)) {
        ended(peerGone(GetLastError()) ? ChannelEnd::peerClosed : ChannelEnd::failed);
        return -1;
    }
    return moved;
}

int64_t PipeChannel::read(uint8_t *buffer, size_t capacity)
{
    if (m_end.load() != ChannelEnd::open)
        return m_end.load() == ChannelEnd::peerClosed ? 0 : -1;
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_readDone;
    DWORD moved = 0;
    const BOOL done = ReadFile(m_pipe, buffer, static_cast<DWORD>(std::min(capacity, kTransferBytes)), &moved, &overlapped);
    const int64_t read = finish(&overlapped, done, moved);
    // The peer's closing is an end of stream and reads as 0; the other endings stay -1.
    if (read < 0 && m_end.load() == ChannelEnd::peerClosed)
        return 0;
    return read;
}

bool PipeChannel::write(const uint8_t *bytes, size_t size)
{
    // Held for the whole message, not per transfer: 150000 bytes go out as 65536, 65536 and 18928
    // if each write completes in full, with no other writer's bytes between them.
    std::lock_guard<std::mutex> lock(m_writeLock);
    while (size > 0) {
        if (m_end.load() != ChannelEnd::open)
            return false;
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_writeDone;
        DWORD moved = 0;
        const BOOL done = WriteFile(m_pipe, bytes, static_cast<DWORD>(std::min(size, kTransferBytes)), &moved, &overlapped);
        const int64_t written = finish(&overlapped, done, moved);
        // Zero also counts as failure; otherwise the loop could repeat without progress.
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

HRESULT pipeClientIdentity(HANDLE pipe, ProcessIdentity *identity)
{
    ULONG processId = 0;
    if (!GetNamedPipeClientProcessId(pipe, &processId))
        return HRESULT_FROM_WIN32(GetLastError());
    return processIdentity(processId, identity);
}

HRESULT pipeServerIdentity(HANDLE pipe, ProcessIdentity *identity)
{
    ULONG processId = 0;
    if (!GetNamedPipeServerProcessId(pipe, &processId))
        return HRESULT_FROM_WIN32(GetLastError());
    return processIdentity(processId, identity);
}

}  // namespace host_transport
