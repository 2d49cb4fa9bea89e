// ChildProcess: a program that a test starts with its standard input and output on pipes, so
// that the test can tell it what to do and read what it says, line by line, as it comes.
// Its destructor ends a process that is still running.
#pragma once

#include "platform/platform.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace host_transport_testing {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts `program` with `arguments` (already quoted as they must be).
    bool start(const std::string &program, const std::string &arguments);
    // The next line it wrote (without the line end), or false when none came within
    // `timeoutMs` or its output ended.
    bool readLine(std::string *line, DWORD timeoutMs);
    // Reads lines until one starts with `prefix`.
    bool waitForLine(const std::string &prefix, std::string *line, DWORD timeoutMs);
    // True when every holder of its output's pipe has closed it within `timeoutMs`.
    bool waitForOutputEnd(DWORD timeoutMs);
    bool writeLine(const std::string &line);
    void closeInput();
    // True when it ended within `timeoutMs`.
    bool wait(DWORD timeoutMs);
    DWORD exitCode() const;
    void terminate();

    HANDLE process() const { return m_process; }
    DWORD id() const { return m_id; }

private:
    void readOutput();

    HANDLE m_process = nullptr;
    DWORD m_id = 0;
    HANDLE m_input = nullptr;
    HANDLE m_output = nullptr;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
    bool m_outputEnded = false;
};

// Milliseconds since the system started, for measuring what a test waited.
inline ULONGLONG nowMs() { return GetTickCount64(); }

}  // namespace host_transport_testing
