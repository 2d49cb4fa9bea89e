/*
 * Runs a child process with its standard streams on two anonymous pipes and turns its output into
 * a queue of lines. A reader thread started by start() splits the bytes into lines; callers take
 * them from the queue under m_lock, with m_changed signalling new lines and the end of output.
 * Input goes straight to the pipe from the calling thread. Destruction ends a running child first,
 * then joins the reader, and only then closes the handle the reader uses.
 */
#include "child_process.h"

#include <chrono>

namespace host_transport_testing {

ChildProcess::~ChildProcess()
{
    // A wait of zero only polls: WAIT_TIMEOUT means the child still runs.
    if (m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT)
        terminate();
    closeInput();
    if (m_reader.joinable())
        m_reader.join();
    if (m_output)
        CloseHandle(m_output);
    if (m_process)
        CloseHandle(m_process);
}

bool ChildProcess::start(const std::string &program, const std::string &arguments)
{
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE childInput = nullptr, childOutput = nullptr;
    if (!CreatePipe(&childInput, &m_input, &inheritable, 0))
        return false;
    if (!CreatePipe(&m_output, &childOutput, &inheritable, 0))
        return false;
    // Only the child's ends are inherited.
    SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childOutput;
    std::string commandLine = "\"" + program + "\" " + arguments;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    // While this process held its copy of childOutput, the pipe would keep a writer and ReadFile
    // would never report the end, so the reader could not finish.
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!started)
        return false;
    CloseHandle(process.hThread);
    m_process = process.hProcess;
    m_id = process.dwProcessId;
    m_reader = std::thread([this] { readOutput(); });
    return true;
}

void ChildProcess::readOutput()
{
    // Keeps an unfinished line across reads: "rea" followed by "dy\r\n" is queued once, as
    // "ready".
    std::string pending;
    char buffer[512];
    DWORD read = 0;
    while (ReadFile(m_output, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (DWORD i = 0; i < read; ++i) {
            if (buffer[i] == '\n') {
                if (!pending.empty() && pending.back() == '\r')
                    pending.pop_back();
                m_lines.push_back(pending);
                pending.clear();
            } else {
                pending += buffer[i];
            }
        }
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_outputEnded = true;
    m_changed.notify_all();
}

bool ChildProcess::readLine(std::string *line, DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Lines queued before the output ended are still handed out, since the result depends on the
    // queue and not on m_outputEnded.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_lines.empty() || m_outputEnded; });
    if (m_lines.empty())
        return false;
    *line = m_lines.front();
    m_lines.pop_front();
    return true;
}

bool ChildProcess::waitForLine(const std::string &prefix, std::string *line, DWORD timeoutMs)
{
    // One deadline covers all the lines read: with 1000 ms, a line without the prefix after 300 ms
    // leaves 700 for the next. Lines that don't match are taken from the queue and lost to later
    // calls.
    const ULONGLONG deadline = nowMs() + timeoutMs;
    for (ULONGLONG now = nowMs(); now < deadline; now = nowMs()) {
        if (!readLine(line, static_cast<DWORD>(deadline - now)))
            return false;
        if (line->compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

bool ChildProcess::waitForOutputEnd(DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_outputEnded; });
}

bool ChildProcess::writeLine(const std::string &line)
{
    const std::string bytes = line + "\n";
    DWORD written = 0;
    return m_input && WriteFile(m_input, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

void ChildProcess::closeInput()
{
    // Clearing the handle lets the destructor call this again and makes later writeLine calls
    // return false.
    if (m_input) {
        CloseHandle(m_input);
        m_input = nullptr;
    }
}

bool ChildProcess::wait(DWORD timeoutMs) { return m_process && WaitForSingleObject(m_process, timeoutMs) == WAIT_OBJECT_0; }

DWORD ChildProcess::exitCode() const
{
    // A running child also yields STILL_ACTIVE, so the code is final only once wait() has returned
    // true.
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(m_process, &code);
    return code;
}

void ChildProcess::terminate()
{
    TerminateProcess(m_process, 99);
    // TerminateProcess only begins the ending; after this wait the exit code is final.
    WaitForSingleObject(m_process, INFINITE);
}

}  // namespace host_transport_testing
