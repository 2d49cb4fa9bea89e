// The session tests' client processes (host_session_client.exe) as a test drives them: start,
// subscribe, read reports of what each ring delivered, and the checks that a ring was exact.
// SESSION_CLIENT_PROGRAM and HOST_FOLDER name the defaults: this build's client and host.
#pragma once

#include "ASIOSource/host_protocol/protocol_results.h"
#include "ASIOSource/host_transport/host_names.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

namespace host_transport_testing {

constexpr DWORD kStepCeilingMs = 15000;
constexpr char kDriver[] = "Simulated ASIO Driver";
// Buffers of 256 frames at 44.1 kHz; rings of 400 buffers hold two seconds, so a client
// thread that a busy machine holds back for less than that loses nothing.
constexpr int kRingBuffers = 400;
// What each client reads before its checks count: a few hundred buffers.
constexpr long long kBuffersToCheck = 150;

// The simulated driver as the session tests run it, single-client with the pattern signal on
// four inputs in buffers of 256 frames; or back to its defaults. A host started meanwhile
// inherits this process's environment, and its driver objects read it at their init.
inline void useSessionDriverSettings(bool on)
{
    for (const auto &[name, value] : {std::pair{"SIMASIO_SINGLE_CLIENT", "on"}, {"SIMASIO_SIGNAL", "pattern"},
                                      {"SIMASIO_INPUTS", "4"}, {"SIMASIO_BUFFER_SIZE", "256"}})
        SetEnvironmentVariableA(name, on ? value : nullptr);
}

inline const char *ok() { return host_protocol::resultText(host_protocol::ProtocolResult::ok); }

// Waits until no host of `pointerBits` answers on this user's pipe (an earlier test's host
// lingers out).
inline void waitForNoHost(uint8_t pointerBits = host_transport::kOwnPointerBits)
{
    host_transport::ProcessIdentity own;
    ASSERT_EQ(S_OK, host_transport::currentProcessIdentity(&own));
    const std::string name = host_transport::hostPipeName(pointerBits, own);
    const ULONGLONG deadline = nowMs() + kStepCeilingMs;
    while (WaitNamedPipeA(name.c_str(), NMPWAIT_NOWAIT) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        ASSERT_LT(nowMs(), deadline) << "a session host of an earlier test still runs";
        Sleep(50);
    }
}

// A test's client process (host_session_client.exe of either width) and the lines it answers
// with.
class Client {
public:
    // The client program, the folder of the host it reaches and the host's width.
    explicit Client(std::string program = SESSION_CLIENT_PROGRAM, std::string hostFolder = HOST_FOLDER,
                    uint8_t hostBits = host_transport::kOwnPointerBits)
        : m_program(std::move(program)), m_hostFolder(std::move(hostFolder)), m_hostBits(hostBits)
    {
    }

    bool start()
    {
        std::string line;
        return m_process.start(m_program, "\"" + m_hostFolder + "\" " + std::to_string(m_hostBits)) &&
               m_process.waitForLine("ready", &line, kStepCeilingMs);
    }

    // Sends a command and returns its answer, the line that starts with `answer`.
    std::string ask(const std::string &command, const std::string &answer)
    {
        std::string line;
        EXPECT_TRUE(m_process.writeLine(command));
        EXPECT_TRUE(m_process.waitForLine(answer, &line, kStepCeilingMs)) << command << " -> " << line;
        return line;
    }

    // The next line that starts with `prefix`, of those the last command wrote.
    std::string next(const std::string &prefix)
    {
        std::string line;
        EXPECT_TRUE(m_process.waitForLine(prefix, &line, kStepCeilingMs)) << prefix;
        return line;
    }

    // Subscribes and returns the subscription's id, 0 when it was refused.
    unsigned subscribe(int first, int count, int format, const char *driver = kDriver)
    {
        const std::string line = ask("subscribe " + std::to_string(first) + " " + std::to_string(count) + " " +
                                         std::to_string(format) + " " + std::to_string(kRingBuffers) + " " + driver,
                                     "subscribed");
        std::printf("%s\n", line.c_str());
        unsigned id = 0;
        std::sscanf(line.c_str() + line.find("id="), "id=%u", &id);
        return line.find(std::string("subscribed ") + ok()) == 0 ? id : 0;
    }

    struct Report {
        long long buffers = -1, wrong = -1, marked = -1, breaks = -1;
        int closed = -1, faulty = -1;
    };
    Report report(unsigned id)
    {
        Report r;
        const std::string line = ask("report " + std::to_string(id), "report");
        std::sscanf(line.c_str(), "report id=%*u buffers=%lld wrong=%lld marked=%lld breaks=%lld closed=%d faulty=%d",
                    &r.buffers, &r.wrong, &r.marked, &r.breaks, &r.closed, &r.faulty);
        return r;
    }

    // Reads reports until the ring has delivered `buffers` in all.
    Report reportAfter(unsigned id, long long buffers)
    {
        const ULONGLONG deadline = nowMs() + kStepCeilingMs;
        Report r = report(id);
        while (r.buffers < buffers && nowMs() < deadline) {
            Sleep(100);
            r = report(id);
        }
        EXPECT_GE(r.buffers, buffers) << "the ring stopped delivering";
        return r;
    }

    ChildProcess &process() { return m_process; }

private:
    const std::string m_program;
    const std::string m_hostFolder;
    const uint8_t m_hostBits;
    ChildProcess m_process;
};

inline void expectExact(const Client::Report &r, const char *who)
{
    SCOPED_TRACE(who);
    EXPECT_EQ(0, r.wrong) << "samples that are not the driver's";
    EXPECT_EQ(0, r.marked) << "buffers lost on the way";
    EXPECT_EQ(0, r.breaks) << "frames or times that do not follow on";
    std::printf("%s: %lld buffers, all exact\n", who, r.buffers);
}

}  // namespace host_transport_testing
