// asiorecord beside a session host that runs (Windows, Wine): --sessions lists the host's
// session on the simulated driver with the client process that subscribed to it, and a
// recording from that driver says that the client shares it. The recorder never starts a
// host: without one it says that none runs.
#include "ASIOSource/host_protocol/protocol_results.h"
#include "ASIOSource/host_transport/host_names.h"
#include "child_process.h"
#include "tests/support/module_registration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using host_transport_testing::ChildProcess;
using host_transport_testing::nowMs;

namespace {

// Runs a session host, a client and the recorder as child processes and judges the recorder by the
// lines it prints. The fixture registers the driver and the filter once for the suite; before each
// test it waits until no host is left and sets the driver's environment. The order of the steps
// matters: the host must be serving before the client starts, the client must have subscribed
// before the recorder looks, and at the end the client goes before the host.
constexpr DWORD kStepCeilingMs = 30000;
constexpr char kDriver[] = "Simulated ASIO Driver";
const std::string kBits = std::to_string(host_transport::kOwnPointerBits);

// Looks for the pipe of a host of this process's own width and identity. The wait also fails when
// the pipe exists but has no free instance, so only "file not found" counts as no host.
bool hostRuns()
{
    host_transport::ProcessIdentity own;
    if (FAILED(host_transport::currentProcessIdentity(&own)))
        return false;
    const std::string name = host_transport::hostPipeName(host_transport::kOwnPointerBits, own);
    return WaitNamedPipeA(name.c_str(), NMPWAIT_NOWAIT) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

// Returns nothing because a fatal assertion can only stand in a void function. A host outlives its
// last client by a short while, so the one from the test before may still be ending.
void waitForNoHost()
{
    const ULONGLONG deadline = nowMs() + kStepCeilingMs;
    while (hostRuns()) {
        ASSERT_LT(nowMs(), deadline) << "a session host of an earlier test still runs";
        Sleep(50);
    }
}

// What the recorder wrote, line by line, once it ended, and its exit code.
std::vector<std::string> runRecorder(const std::string &arguments, DWORD *exitCode)
{
    ChildProcess recorder;
    std::vector<std::string> lines;
    EXPECT_TRUE(recorder.start(RECORDER_PROGRAM, arguments));
    std::string line;
    // The output is read to its end before the wait: a recorder that filled its pipe with nobody
    // reading would block and never exit.
    while (recorder.readLine(&line, kStepCeilingMs))
        lines.push_back(line);
    EXPECT_TRUE(recorder.wait(kStepCeilingMs));
    *exitCode = recorder.exitCode();
    return lines;
}

// Compares whole lines, including the leading spaces that indent sessions and subscribers.
bool has(const std::vector<std::string> &lines, const std::string &wanted)
{
    for (const std::string &line : lines)
        if (line == wanted)
            return true;
    return false;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

class RecorderSessions : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (ComModule *&module : s_modules())
            ASSERT_EQ(S_OK, module->registerServer());
    }
    static void TearDownTestSuite()
    {
        // The loop goes by reference so that the list holds null, not a dangling pointer, once a
        // module is deleted.
        for (ComModule *&module : s_modules()) {
            module->unregisterServer();
            delete module;
            module = nullptr;
        }
    }
    // The list is built at the first call, which is the suite's setup, and the setup and teardown
    // share it.
    static std::vector<ComModule *> &s_modules()
    {
        static std::vector<ComModule *> modules = {new ComModule(SIMULATED_ASIO_MODULE), new ComModule(FILTER_MODULE)};
        return modules;
    }

    // What the driver objects read at their init; the host and the recorder inherit this
    // process's environment.
    void SetUp() override
    {
        // Comes before the settings, since a host that already runs would keep the environment it
        // was started with.
        waitForNoHost();
        SetEnvironmentVariableA("SIMASIO_BUFFER_SIZE", "256");
        SetEnvironmentVariableA("SIMASIO_INPUTS", "4");
    }
    void TearDown() override
    {
        // A null value removes the variable, so later tests in this process and their children
        // don't inherit it.
        SetEnvironmentVariableA("SIMASIO_BUFFER_SIZE", nullptr);
        SetEnvironmentVariableA("SIMASIO_INPUTS", nullptr);
    }
};

TEST_F(RecorderSessions, withoutAHostItSaysNoneRunsAndStartsNone)
{
    // Starts at 1 so that the expected 0 has to come from the recorder.
    DWORD exitCode = 1;
    const std::vector<std::string> lines = runRecorder("--sessions", &exitCode);
    EXPECT_EQ(0u, exitCode);
    EXPECT_TRUE(has(lines, "No session host runs: no driver is shared.")) << joined(lines);
    EXPECT_FALSE(hostRuns()) << "the recorder started a host";
}

TEST_F(RecorderSessions, itListsTheHostsSessionAndSaysWhoSharesTheDriverItRecords)
{
    ChildProcess host;
    std::string line;
    ASSERT_TRUE(host.start(HOST_FOLDER "ASIOSourceHost.exe", ""));
    ASSERT_TRUE(host.waitForLine("serving", &line, kStepCeilingMs));
    ChildProcess client;
    ASSERT_TRUE(client.start(SESSION_CLIENT_PROGRAM, "\"" HOST_FOLDER "\""));
    ASSERT_TRUE(client.waitForLine("ready", &line, kStepCeilingMs));
    // Inputs 2 and 3 as 32-bit words.
    ASSERT_TRUE(client.writeLine(std::string("subscribe 1 2 2 64 ") + kDriver));
    ASSERT_TRUE(client.waitForLine("subscribed", &line, kStepCeilingMs));
    // The client's answer carries a result after the word, so the wait alone doesn't show that the
    // subscription succeeded.
    ASSERT_EQ(0u, line.find(std::string("subscribed ") +
                            host_protocol::resultText(host_protocol::ProtocolResult::ok)))
        << line;

    DWORD exitCode = 1;
    std::vector<std::string> lines = runRecorder("--sessions", &exitCode);
    std::printf("%s", joined(lines).c_str());
    EXPECT_EQ(0u, exitCode) << joined(lines);
    // The process number ties the line to the host started here.
    const std::string hostLine = "Session host (" + kBits + "-bit, process " + std::to_string(host.id()) + "): 1 session";
    EXPECT_TRUE(has(lines, hostLine)) << joined(lines);
    // The engine's rate for a request that names none: 44100 Hz.
    EXPECT_TRUE(has(lines, std::string("  \"") + kDriver + "\": 44100 Hz, 256 frames per buffer, 1 subscriber"))
        << joined(lines);
    // The line is compared only up to the buffer counts, because they keep growing while the
    // driver runs.
    const std::string subscriber = "    process " + std::to_string(client.id()) + " (" + kBits +
                                   "-bit): inputs 2-3, 32-bit, buffers captured ";
    bool listed = false;
    // Searching backwards from position 0 can match only at the start of the line.
    for (const std::string &each : lines)
        listed = listed || each.rfind(subscriber, 0) == 0;
    EXPECT_TRUE(listed) << "no line starts with: " << subscriber << "\n" << joined(lines);

    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    // GetTempPathA returns the folder with its trailing backslash, so the name follows directly.
    const std::string output = std::string(folder) + "asiosource-recorder-sessions.wav";
    // The client is still subscribed during this second of recording, which is what the sharing
    // notice needs. The recorder doesn't count itself, so one other program is left.
    lines = runRecorder(std::string("--driver \"") + kDriver + "\" --seconds 1 --output \"" + output + "\"", &exitCode);
    // Only the recorder's messages matter here, so the file goes before any check can end the
    // test.
    DeleteFileA(output.c_str());
    EXPECT_EQ(0u, exitCode) << joined(lines);
    EXPECT_TRUE(has(lines, std::string("Sharing \"") + kDriver + "\" with 1 other program (process " +
                               std::to_string(client.id()) + ")"))
        << joined(lines);

    // The end of its input tells the client to finish. Waiting for both processes leaves no host
    // behind for the next test.
    client.closeInput();
    EXPECT_TRUE(client.wait(kStepCeilingMs));
    host.closeInput();
    EXPECT_TRUE(host.wait(kStepCeilingMs)) << "the host lingers about 2 s after its last client";
}

} // namespace
