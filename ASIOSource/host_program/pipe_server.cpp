/*
 * Runs a named pipe server with one listening instance at a time and one thread for each client
 * served. run claims the name, then loops: waitForClient waits, accept turns the connected
 * instance into a Connection and starts serve on its own thread, and a new instance takes the old
 * one's place. serve marks its Connection done and signals m_connectionEnded, which wakes the
 * listening thread so that reap can take finished connections out of m_connections and join them.
 * m_lock guards that list, while the atomic done flag passes the news between threads. The linger
 * time runs just while reap counts no connection left.
 */
#include "ASIOSource/host_program/pipe_server.h"

#include "ASIOSource/host_program/event_outlet.h"
#include "ASIOSource/host_protocol/host_connection.h"
#include "ASIOSource/host_transport/host_program_contract.h"
#include "ASIOSource/host_transport/pipe_channel.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <system_error>

namespace host_program {

using host_transport::ChannelEnd;
using host_transport::PipeChannel;

namespace {

// The pipe's buffers each way; a frame larger than this just takes several transfers.
constexpr DWORD kPipeBufferBytes = 64 * 1024;

// Gives the closing log line its reason. ChannelEnd::open names no cause of its own, so it leaves
// the switch and gets the last text.
const char *endText(ChannelEnd end)
{
    switch (end) {
    case ChannelEnd::peerClosed:
        return "the client closed it";
    case ChannelEnd::peerProcessEnded:
        return "the client process ended";
    case ChannelEnd::closed:
        return "the host closed it";
    case ChannelEnd::failed:
        return "the pipe failed";
    case ChannelEnd::open:
        break;
    }
    return "the protocol ended it";
}

}  // namespace

struct PipeServer::Connection {
    uint32_t number = 0;
    host_transport::ProcessIdentity peer;
    HANDLE process = nullptr;
    std::unique_ptr<PipeChannel> channel;
    std::thread thread;
    std::atomic<bool> done{false};

    ~Connection()
    {
        // The thread uses this object until serve returns, so it is joined before the process
        // handle and the members go. A refused connection, or one whose thread could not start,
        // has nothing to join.
        if (thread.joinable())
            thread.join();
        if (process)
            CloseHandle(process);
    }
};

PipeServer::PipeServer(EngineSessions &sessions, host_transport::ProcessIdentity host, std::string pipeName,
                       std::string instanceName, host_transport::OwnerSecurity &security, DWORD lingerMs)
    : m_sessions(sessions), m_host(std::move(host)), m_pipeName(std::move(pipeName)),
      m_instanceName(std::move(instanceName)), m_security(security),
      m_lingerMs(lingerMs)
{
}

PipeServer::~PipeServer()
{
    {
        // Closing the channels first ends reads and writes that threads are blocked in; without it
        // the joins in clear() below could wait for as long as a client stays. The events are
        // closed last, because serve still signals m_connectionEnded on its way out.
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto &connection : m_connections)
            connection->channel->close();
    }
    m_connections.clear();
    for (HANDLE event : {m_instance, m_connected, m_connectionEnded})
        if (event)
            CloseHandle(event);
}

void PipeServer::log(const char *format, ...)
{
    // A longer line is cut to 511 characters and its terminator. The flush lets a reader of
    // redirected output see the line at once.
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::printf("%s\n", line);
    std::fflush(stdout);
}

HANDLE PipeServer::createInstance(bool first)
{
    // Overlapped mode is what lets waitForClient wait for a connect together with other events and
    // cancel it. The first-instance flag must be left out for later instances, which would fail
    // with it while earlier ones are open.
    const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    return CreateNamedPipeA(m_pipeName.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes,
                            kPipeBufferBytes, 0, m_security.attributes());
}

bool PipeServer::waitForClient(HANDLE instance, DWORD timeoutMs, bool *failed)
{
    *failed = false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_connected;
    ResetEvent(m_connected);
    if (ConnectNamedPipe(instance, &overlapped))
        return true;
    const DWORD error = GetLastError();
    // The client came between the creation of the instance and this call. That is a connection
    // already made, and no completion will be signalled for it.
    if (error == ERROR_PIPE_CONNECTED)
        return true;
    if (error != ERROR_IO_PENDING) {
        *failed = true;
        return false;
    }
    HANDLE waits[] = {m_connected, m_connectionEnded};
    for (;;) {
        // reap runs before each wait, so the timeout is chosen from the current count: with one
        // connection open the wait is endless, and when that one ends the next pass starts a full
        // linger time. Several ends may share one signal of the auto-reset event, which is enough
        // because reap collects every connection marked done.
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, reap() == 0 ? timeoutMs : INFINITE);
        if (woken == WAIT_OBJECT_0 + 1)
            continue;  // a connection ended: the count decides the next wait
        DWORD moved = 0;
        // The pending connect uses the OVERLAPPED on this stack frame, so the function may not
        // return before it has finished. The cancel makes it finish, and the TRUE passed to
        // GetOverlappedResult waits for that.
        if (woken != WAIT_OBJECT_0)
            CancelIoEx(instance, &overlapped);
        // A client that connected while the wait was being cancelled is served all the same.
        if (GetOverlappedResult(instance, &overlapped, &moved, TRUE))
            return true;
        *failed = woken != WAIT_TIMEOUT;
        return false;
    }
}

int PipeServer::run()
{
    m_connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_connectionEnded = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!m_connected || !m_connectionEnded)
        return host_transport::kHostExitFailed;
    m_instance = CreateMutexA(m_security.attributes(), FALSE, m_instanceName.c_str());
    // Read at once, since later calls overwrite it: CreateMutexA returns a valid handle for an
    // existing mutex too, and just this code tells the two apart.
    const DWORD mutexError = GetLastError();
    HANDLE instance = INVALID_HANDLE_VALUE;
    if (m_instance && mutexError != ERROR_ALREADY_EXISTS)
        instance = createInstance(true);
    if (instance == INVALID_HANDLE_VALUE) {
        // The pipe's error counts if the mutex was new, as createInstance was then the last call
        // to fail; otherwise the pipe was not tried and the mutex's error is the reason.
        const DWORD error = m_instance && mutexError != ERROR_ALREADY_EXISTS ? GetLastError() : mutexError;
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) {
            log("another session host already serves %s", m_pipeName.c_str());
            return host_transport::kHostExitAnotherInstance;
        }
        log("the pipe %s cannot be created (error %lu)", m_pipeName.c_str(), static_cast<unsigned long>(error));
        return host_transport::kHostExitFailed;
    }
    log("serving %s", m_pipeName.c_str());
    for (;;) {
        bool failed = false;
        if (waitForClient(instance, m_lingerMs, &failed)) {
            accept(instance);
        } else if (!failed) {
            // The name is free from here on, for the next host a client starts.
            CloseHandle(instance);
            CloseHandle(m_instance);
            // Cleared so that the destructor does not close the handle a second time.
            m_instance = nullptr;
            log("no client for %lu ms: ending", static_cast<unsigned long>(m_lingerMs));
            return host_transport::kHostExitLingered;
        } else {
            CloseHandle(instance);
        }
        if ((instance = createInstance(false)) == INVALID_HANDLE_VALUE) {
            log("the pipe's next instance cannot be created (error %lu)", static_cast<unsigned long>(GetLastError()));
            return host_transport::kHostExitFailed;
        }
    }
}

void PipeServer::accept(HANDLE instance)
{
    auto connection = std::make_unique<Connection>();
    connection->number = ++m_lastNumber;
    HRESULT hr = host_transport::pipeClientIdentity(instance, &connection->peer);
    if (SUCCEEDED(hr)) {
        // SYNCHRONIZE is the one right a wait on the process needs. The open handle also keeps the
        // process id from being reused while the connection lasts.
        connection->process = OpenProcess(SYNCHRONIZE, FALSE, connection->peer.processId);
        if (!connection->process)
            hr = HRESULT_FROM_WIN32(GetLastError());
    }
    connection->channel = std::make_unique<PipeChannel>(instance, connection->process);
    if (SUCCEEDED(hr))
        hr = connection->channel->open();
    if (FAILED(hr)) {
        // Without the client's identity and a wait on its process the host serves no one.
        log("connection %u refused: its client cannot be identified (0x%08lx)", connection->number,
            static_cast<unsigned long>(hr));
        return;
    }
    // The Connection stays at its heap address when the pointer moves into the vector or the
    // vector grows. Only reap removes entries while run is active, and it runs on this same
    // thread, so served stays valid here even if the client leaves at once.
    Connection *served = connection.get();
    size_t count;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_connections.push_back(std::move(connection));
        count = m_connections.size();
    }
    log("connection %u opened: process %lu; connections: %zu", served->number,
        static_cast<unsigned long>(served->peer.processId), count);
    try {
        served->thread = std::thread([this, served] { serve(served); });
    } catch (const std::system_error &) {
        // No thread to serve it: the connection ends as it came, and the next reap says so.
        served->channel->close();
        served->done = true;
    }
}

void PipeServer::serve(Connection *connection)
{
    // Order of destruction matters: protocol goes before sessions, which its destructor still uses
    // to unsubscribe, and both go before events, which sessions refers to.
    EventOutlet events(*connection->channel);
    {
        ConnectionSessions sessions(m_sessions, events);
        host_protocol::HostConnection protocol(sessions, m_host, host_transport::kOwnPointerBits, connection->peer);
        protocol.serve(*connection->channel);
    }
    // Its subscriptions are over: no event comes any more, and a write still in progress ends
    // with the channel.
    connection->channel->close();
    events.stop();
    // Set before the event, so that the reap woken by it finds the flag. The other way round, reap
    // could miss this connection and go back to an endless wait.
    connection->done = true;
    SetEvent(m_connectionEnded);
}

size_t PipeServer::reap()
{
    // Declared outside the lock's scope, so the joins in the Connection destructors happen after
    // the lock is released. With three connections of which two are done, ended holds two, count
    // is 1, and both log lines report 1.
    std::vector<std::unique_ptr<Connection>> ended;
    size_t count;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if ((*it)->done) {
                ended.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
        count = m_connections.size();
    }
    for (const auto &connection : ended)
        log("connection %u ended: %s; connections: %zu", connection->number, endText(connection->channel->end()), count);
    return count;
}

}  // namespace host_program
