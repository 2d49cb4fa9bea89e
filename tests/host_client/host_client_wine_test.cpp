// Sessions in the session host the way users meet them, under Wine: recording programs
// (host_client_recorder.exe) that bind the simulated driver's capture device through the
// system device enumerator and run Wine's filter graph manager, on the single-client driver,
// whose second instance in any process fails its init. Each recorder checks every frame
// against the driver's pattern signal and the continuity of its times, so what is asserted is
// what the driver produced and the programs received, never how long anything took; Stop is
// held only to a ceiling far above a prompt Stop and far below a wait for a dead host.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "ASIOSource/host_client/session_place.h"
#include "ASIOSource/host_transport/host_names.h"
#include "child_process.h"
#include "tests/support/module_registration.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

using host_transport_testing::ChildProcess;
using host_transport_testing::nowMs;

namespace {

constexpr DWORD kStepCeilingMs = 60000;
constexpr DWORD kPromptStopMs = 5000;
// Well below the host's linger after its last client.
constexpr DWORD kOutputEndMs = 1000;
// At 256 frames and 48 kHz about 5 ms each: runs of one to two seconds.
constexpr long kSamples = 300;

bool hostRuns()
{
    host_transport::ProcessIdentity own;
    host_transport::currentProcessIdentity(&own);
    const std::string name = host_transport::hostPipeName(host_transport::kOwnPointerBits, own);
    return WaitNamedPipeA(name.c_str(), NMPWAIT_NOWAIT) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

void waitForNoHost()
{
    const ULONGLONG deadline = nowMs() + kStepCeilingMs;
    while (hostRuns()) {
        ASSERT_LT(nowMs(), deadline) << "a session host of an earlier test still runs";
        Sleep(50);
    }
}

// A recorder's line about one run.
struct RunReport {
    std::string line;
    long samples = -1, breaks = -1, marked = -1, stamped = -1;
    int driverHere = -1;
    long long wrong = -1;
    int abort = -1;
    unsigned long abortHr = 0, stopMs = 0, errorHr = 0;
    unsigned long long abortTick = 0;
    std::string error;
};

RunReport parseRun(const std::string &line)
{
    RunReport r;
    r.line = line;
    std::sscanf(line.c_str(),
                "run %*d samples=%ld wrong=%lld breaks=%ld marked=%ld stamped=%ld driver-here=%d abort=%d abort-hr=0x%lx "
                "abort-tick=%llu stop-ms=%lu error-hr=0x%lx",
                &r.samples, &r.wrong, &r.breaks, &r.marked, &r.stamped, &r.driverHere, &r.abort, &r.abortHr,
                &r.abortTick, &r.stopMs, &r.errorHr);
    const size_t error = line.find(" error=");
    if (error != std::string::npos)
        r.error = line.substr(error + 7);
    return r;
}

class Recorder {
public:
    bool start(const std::string &arguments)
    {
        return m_process.start(RECORDER_PROGRAM, arguments + " --samples " + std::to_string(kSamples));
    }
    RunReport nextRun()
    {
        std::string line;
        EXPECT_TRUE(m_process.waitForLine("run ", &line, kStepCeilingMs)) << line;
        std::printf("%s\n", line.c_str());
        return parseRun(line);
    }
    bool finished() { return m_process.wait(kStepCeilingMs) && m_process.exitCode() == 0; }
    // Whether its standard output ended with it: the host it started, which lingers, holds
    // none of it.
    bool outputEnded() { return m_process.waitForOutputEnd(kOutputEndMs); }

private:
    ChildProcess m_process;
};

void expectExact(const RunReport &run)
{
    SCOPED_TRACE(run.line);
    EXPECT_GE(run.samples, kSamples);
    EXPECT_EQ(run.wrong, 0);
    EXPECT_EQ(run.breaks, 0);
    EXPECT_EQ(run.marked, 0);
    EXPECT_EQ(run.abort, 0);
}

void setUserPlace(const DWORD *value)
{
    RegDeleteKeyA(HKEY_CURRENT_USER, kSessionHostKey);
    if (value == nullptr)
        return;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kSessionHostKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                             nullptr));
    RegSetValueExA(key, kSessionHostValue, 0, REG_DWORD, reinterpret_cast<const BYTE *>(value), sizeof *value);
    RegCloseKey(key);
}

class HostedRecording : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The driver first: the filter's registration lists a capture device per driver.
        s_driver = new ComModule(SIMULATED_ASIO_MODULE);
        s_filter = new ComModule(FILTER_MODULE);
        ASSERT_TRUE(s_driver->loaded() && s_filter->loaded());
        ASSERT_EQ(S_OK, s_driver->registerServer());
        ASSERT_EQ(S_OK, s_filter->registerServer());
    }
    static void TearDownTestSuite()
    {
        s_filter->unregisterServer();
        s_driver->unregisterServer();
        delete s_filter;
        delete s_driver;
    }

    void SetUp() override
    {
        waitForNoHost();
        setUserPlace(nullptr);
        // Read by the driver objects at their init, in the host that the recorders start too.
        for (const auto &[name, value] : {std::pair{"SIMASIO_SINGLE_CLIENT", "on"}, {"SIMASIO_SIGNAL", "pattern"},
                                          {"SIMASIO_INPUTS", "4"}, {"SIMASIO_BUFFER_SIZE", "256"}})
            SetEnvironmentVariableA(name, value);
    }
    void TearDown() override
    {
        for (const char *name : {"SIMASIO_SINGLE_CLIENT", "SIMASIO_SIGNAL", "SIMASIO_INPUTS", "SIMASIO_BUFFER_SIZE",
                                 "SIMASIO_FAULT_AFTER", "SIMASIO_RESET_AFTER", "SIMASIO_RESET_BUFFER_SIZE"})
            SetEnvironmentVariableA(name, nullptr);
        setUserPlace(nullptr);
        waitForNoHost();
    }

    static ComModule *s_driver;
    static ComModule *s_filter;
};

ComModule *HostedRecording::s_driver = nullptr;
ComModule *HostedRecording::s_filter = nullptr;

TEST_F(HostedRecording, TwoRecordingProgramsShareTheSingleClientDriverEachExactInItsOwnRangeAndFormat)
{
    // One in the multithreaded apartment, one stamping on the graph's clock, which reads the
    // driver's timing from the ring: a buffer whose place on that timing the clock does not
    // know keeps the buffer's own times and no media times. The host is started by whichever
    // comes first.
    Recorder wide, narrow;
    ASSERT_TRUE(wide.start("--first 0 --channels 4 --bits 32 --graph-clock"));
    ASSERT_TRUE(narrow.start("--first 2 --channels 2 --bits 16 --mta"));
    const RunReport a = wide.nextRun();
    const RunReport b = narrow.nextRun();
    for (const RunReport &run : {a, b}) {
        expectExact(run);
        // Neither ran the driver in its own process, and neither moved there.
        EXPECT_EQ(run.driverHere, 0) << run.line;
        EXPECT_EQ(run.errorHr, 0u) << run.line;
        EXPECT_EQ(run.error, "") << run.line;
    }
    EXPECT_GT(a.stamped, a.samples / 2) << a.line;
    EXPECT_EQ(b.stamped, 0) << b.line;
    EXPECT_TRUE(wide.finished());
    EXPECT_TRUE(narrow.finished());
    EXPECT_TRUE(wide.outputEnded());
    EXPECT_TRUE(narrow.outputEnded());
}

TEST_F(HostedRecording, ADriverFaultEndsTheHostNotTheRecorderWhoseGraphAbortsAndWhoseNextRunWorks)
{
    SetEnvironmentVariableA("SIMASIO_FAULT_AFTER", "40");
    Recorder recorder;
    ASSERT_TRUE(recorder.start("--first 0 --channels 2 --bits 16 --runs 2 --clear-fault"));
    const RunReport faulted = recorder.nextRun();
    EXPECT_EQ(faulted.abort, 1) << faulted.line;
    EXPECT_EQ(faulted.abortHr, static_cast<unsigned long>(ASIOSOURCE_E_HOST_ENDED)) << faulted.line;
    EXPECT_EQ(faulted.errorHr, static_cast<unsigned long>(ASIOSOURCE_E_HOST_ENDED)) << faulted.line;
    EXPECT_NE(faulted.error.find("the ASIO driver's host process ended"), std::string::npos) << faulted.line;
    EXPECT_LT(faulted.stopMs, kPromptStopMs) << "Stop waited for the dead host";
    EXPECT_EQ(faulted.wrong, 0) << "what came before the fault was exact";
    // The next run starts a new host, on a sound driver.
    const RunReport next = recorder.nextRun();
    expectExact(next);
    EXPECT_TRUE(recorder.finished());
}

// The driver asks for a reset after its first buffer and then prefers buffers twice as large,
// which the ring the host made no longer holds: the run fails at once, where its event may
// come before the filter has taken in the subscribe reply that names the subscription, and
// the graph hears why.
TEST_F(HostedRecording, ARunThatFailsRightAfterItsStartAbortsTheGraphWithTheHostsReason)
{
    SetEnvironmentVariableA("SIMASIO_RESET_AFTER", "1");
    SetEnvironmentVariableA("SIMASIO_RESET_BUFFER_SIZE", "512");
    Recorder recorder;
    ASSERT_TRUE(recorder.start("--first 0 --channels 2 --bits 16"));
    const RunReport failed = recorder.nextRun();
    EXPECT_EQ(failed.abort, 1) << failed.line;
    EXPECT_EQ(failed.abortHr, static_cast<unsigned long>(ASIOSOURCE_E_BUFFERS_REFUSED)) << failed.line;
    EXPECT_EQ(failed.errorHr, static_cast<unsigned long>(ASIOSOURCE_E_BUFFERS_REFUSED)) << failed.line;
    EXPECT_EQ(failed.driverHere, 0) << failed.line;
    EXPECT_TRUE(recorder.finished());
}

// Ends every ASIOSourceHost.exe of the prefix; how many it found.
int killHosts()
{
    int killed = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (_stricmp(entry.szExeFile, "ASIOSourceHost.exe") != 0)
            continue;
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
            killed += TerminateProcess(process, 9) ? 1 : 0;
            WaitForSingleObject(process, kStepCeilingMs);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
    return killed;
}

TEST_F(HostedRecording, AKilledHostAbortsTheGraphAndTheNextRunOfTheProgramStartsAnother)
{
    Recorder recorder;
    // A first run far longer than the test waits.
    ASSERT_TRUE(recorder.start("--first 0 --channels 2 --bits 32 --runs 2 --first-samples 1000000"));
    const ULONGLONG deadline = nowMs() + kStepCeilingMs;
    while (!hostRuns() && nowMs() < deadline)
        Sleep(20);
    Sleep(500);  // whether the run streams yet or still subscribes, the host's end aborts it
    const ULONGLONG killedAt = nowMs();
    ASSERT_EQ(killHosts(), 1);
    const RunReport killed = recorder.nextRun();
    // A figure for the record, not a check: the machine's load decides it.
    std::printf("the graph's abort came %lld ms after the host was killed\n",
                static_cast<long long>(killed.abortTick) - static_cast<long long>(killedAt));
    EXPECT_EQ(killed.abort, 1) << killed.line;
    EXPECT_EQ(killed.abortHr, static_cast<unsigned long>(ASIOSOURCE_E_HOST_ENDED)) << killed.line;
    EXPECT_NE(killed.error.find("the ASIO driver's host process ended"), std::string::npos) << killed.line;
    EXPECT_LT(killed.stopMs, kPromptStopMs) << killed.line;
    EXPECT_EQ(killed.wrong, 0) << killed.line;
    expectExact(recorder.nextRun());
    EXPECT_TRUE(recorder.finished());
}

TEST_F(HostedRecording, TheUsersRegistryValueAndTheConfigurationInterfaceKeepTheDriverInProcess)
{
    struct Case {
        const char *name;
        bool registryInProcess;
        const char *arguments;
    };
    const DWORD inProcess = 0;
    const Case cases[] = {
        {"registry SessionHost 0", true, "--first 1 --channels 2 --bits 16"},
        {"SetSessionHost in process", false, "--first 1 --channels 2 --bits 16 --place in-process"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setUserPlace(c.registryInProcess ? &inProcess : nullptr);
        Recorder recorder;
        ASSERT_TRUE(recorder.start(c.arguments));
        const RunReport run = recorder.nextRun();
        expectExact(run);
        EXPECT_EQ(run.driverHere, 1) << run.line;
        EXPECT_TRUE(recorder.finished());
        // A host that served the recorder would linger after it. The registry's choice starts
        // none; a filter set to in process by its program still probed the driver when its
        // device was bound, before the program could choose, and that went to the host.
        if (c.registryInProcess) {
            EXPECT_FALSE(hostRuns());
        }
    }
}

TEST_F(HostedRecording, AFilterWithoutItsHostProgramRunsTheDriverInProcessAndSaysWhy)
{
    ScratchDirectory scratch;
    const std::string copy = scratch.path("ASIOSource.dll");
    ASSERT_TRUE(CopyFileA(builtModulePath(FILTER_MODULE).c_str(), copy.c_str(), FALSE));
    {
        ComModule lone(copy);
        ASSERT_TRUE(lone.loaded());
        ASSERT_EQ(S_OK, lone.registerServer());
        Recorder recorder;
        ASSERT_TRUE(recorder.start("--first 0 --channels 2 --bits 16"));
        const RunReport run = recorder.nextRun();
        expectExact(run);
        EXPECT_EQ(run.driverHere, 1) << run.line;
        EXPECT_EQ(run.errorHr, 0u) << run.line;
        EXPECT_EQ(run.error.find("the ASIO session host could not be started ("), 0u) << run.line;
        EXPECT_NE(run.error.find("ASIOSourceHost.exe"), std::string::npos) << run.line;
        EXPECT_NE(run.error.find("this source runs the driver in its own process"), std::string::npos) << run.line;
        EXPECT_TRUE(recorder.finished());
        lone.unregisterServer();
    }
    ASSERT_EQ(S_OK, s_filter->registerServer());
}

}  // namespace
