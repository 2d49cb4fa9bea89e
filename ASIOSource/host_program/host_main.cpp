// ASIOSourceHost.exe: the session host of this program's width for the user and logon session
// that start it. The filter's launcher starts it from the filter's own folder when no host
// answers; it serves every process of that user and session, then ends after the linger.
//
// A driver that faults takes only this process down: an exception that nobody handles ends it
// at once with kHostExitDriverFault (no debugger, no error box), and the watchdog ends it
// with kHostExitDriverHung when a driver hangs in its stop. Either way each client's pipe
// ends, and its filter reports the host as lost.
#include "ASIOSource/host_program/driver_watchdog.h"
#include "ASIOSource/host_program/engine_sessions.h"
#include "ASIOSource/host_program/pipe_server.h"
#include "ASIOSource/host_transport/host_names.h"
#include "ASIOSource/host_transport/host_program_contract.h"
#include "ASIOSource/session/capture_engine.h"

#include <atomic>
#include <cstdio>

namespace {

using namespace host_transport;

LONG WINAPI endOnUnhandledException(EXCEPTION_POINTERS *exception)
{
    // Nothing of the process can be trusted any more: one line, then the end.
    std::printf("the session host ends: exception 0x%08lx at %p\n",
                static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode),
                exception->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), kHostExitDriverFault);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(endOnUnhandledException);
    ProcessIdentity identity;
    OwnerSecurity security;
    HRESULT hr;
    if (FAILED(hr = currentProcessIdentity(&identity)) || FAILED(hr = security.build())) {
        std::printf("the session host cannot read its user (0x%08lx)\n", static_cast<unsigned long>(hr));
        return kHostExitFailed;
    }
    // The drivers' objects are made by the connections' threads, which the process's
    // multithreaded apartment takes in while this thread stays in it.
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    std::atomic<host_program::EngineSessions *> served{nullptr};
    host_program::DriverWatchdog watchdog(std::chrono::milliseconds(kDriverStopBoundMs), [&served](const char *what) {
        std::printf("the session host ends: a driver took more than %u ms %s\n", kDriverStopBoundMs, what);
        std::fflush(stdout);
        if (host_program::EngineSessions *sessions = served.load())
            sessions->hostEnding("the ASIO driver hung as it stopped: the session host ended", 500);
        TerminateProcess(GetCurrentProcess(), kHostExitDriverHung);
    });
    int exitCode;
    {
        host_program::EngineSessions sessions(identity, security.attributes(), watchdog);
        served = &sessions;
        host_program::PipeServer server(sessions, identity, hostPipeName(kOwnPointerBits, identity),
                                        hostObjectName(kOwnPointerBits, identity, "host"), security, kHostLingerMs);
        exitCode = server.run();
        served = nullptr;
    }
    {
        // A lingering end has no subscriber left; the sessions are over, the driver released.
        host_program::DriverWatchdog::Guard guard(watchdog, "ending the host's sessions");
        stopEveryCapture();
    }
    if (SUCCEEDED(apartment))
        CoUninitialize();
    return exitCode;
}
