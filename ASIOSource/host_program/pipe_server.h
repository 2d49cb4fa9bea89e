// PipeServer: the host's pipe and its clients.
//
// Threads. The thread that calls run() owns the listening pipe instance: it waits for a client
// to connect, learns the client's process from the pipe and that process's token (never from
// what the client says), opens the process for a wait, and hands the connection to a thread of
// its own; then it makes the next instance. Each connection's thread reads its channel and
// serves it through a HostConnection until the client closes it, the channel fails or the
// client process ends (its PipeChannel waits on the process handle too), so that a killed
// client's connection and its subscriptions end at once. A connection's events go out through
// an EventOutlet of its own, whose writer thread exists while the connection has events to
// send. A connection's thread touches only
// its own connection; the list of connections is under one lock, which no one holds while
// waiting or serving.
//
// Lifetime. A second host for the same name does not start: each host first creates a named
// mutex of its own (a system that ignores FILE_FLAG_FIRST_PIPE_INSTANCE, as Wine does, would
// otherwise let two hosts serve instances of one pipe), then the pipe's first instance with
// FILE_FLAG_FIRST_PIPE_INSTANCE, which also fails where a process of another user made a pipe
// of that name first. Once no connection is left, the host waits the linger
// time for a new one and then ends; a client that connects in that time keeps it.
//
// It writes one line to standard output for each connection that opens or ends, with the
// count of connections then: what a person or a test that started the host can follow.
#pragma once

#include "ASIOSource/host_program/engine_sessions.h"
#include "ASIOSource/host_transport/owner_security.h"
#include "ASIOSource/host_transport/process_identity.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host_program {

class PipeServer {
public:
    PipeServer(EngineSessions &sessions, host_transport::ProcessIdentity host, std::string pipeName,
               std::string instanceName, host_transport::OwnerSecurity &security, DWORD lingerMs);
    ~PipeServer();
    PipeServer(const PipeServer &) = delete;
    PipeServer &operator=(const PipeServer &) = delete;

    // Serves until the linger ends; a HostExitCode.
    int run();

private:
    struct Connection;

    HANDLE createInstance(bool first);
    // Waits for a client on `instance`: true when one connected, false when `timeoutMs` passed
    // with none (the wait is then cancelled) or the instance failed.
    bool waitForClient(HANDLE instance, DWORD timeoutMs, bool *failed);
    void accept(HANDLE instance);
    void serve(Connection *connection);
    // Joins the threads of connections that ended; the count of those still open.
    size_t reap();
    void log(const char *format, ...);

    EngineSessions &m_sessions;
    const host_transport::ProcessIdentity m_host;
    const std::string m_pipeName;
    const std::string m_instanceName;
    host_transport::OwnerSecurity &m_security;
    const DWORD m_lingerMs;
    HANDLE m_instance = nullptr;         // the mutex whose creator is the one host of the name
    HANDLE m_connected = nullptr;        // the listening instance's connect completed
    HANDLE m_connectionEnded = nullptr;  // auto-reset: a connection's thread is done
    std::mutex m_lock;
    std::vector<std::unique_ptr<Connection>> m_connections;
    uint32_t m_lastNumber = 0;
};

}  // namespace host_program
