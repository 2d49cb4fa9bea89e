// Sessions in the session host the way users meet them, under Wine: recording programs
// (host_client_recorder.exe) that bind the simulated driver's capture device through the
// system device enumerator and run Wine's filter graph manager, on the single-client driver,
// whose second instance in any process fails its init. Each recorder checks every frame
// against the driver's pattern signal and the continuity of its times, so what is asserted is
// what the driver produced and the programs received, never how long anything took; Stop is
// held only to a ceiling far above a prompt Stop and far below a wait for a dead host.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "ASIOSource/host_client/session_place.h"
#include "ASIOSource/host_transport/process_identity.h"
#include "recorder_runs.h"
#include "tests/support/module_registration.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

using host_transport_testing::nowMs;

namespace {

constexpr DWORD kPromptStopMs = 5000;
constexpr uint8_t kOwnBits = host_transport::kOwnPointerBits;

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
        waitForNoHost(kOwnBits);
        setUserPlace(nullptr);
        // Read by the driver objects at their init, in the host that the recorders start too.
        for (const auto &[name, value] : {std::pair{"SIMASIO_SINGLE_CLIENT", "on"}, {"SIMASIO_SIGNAL", "pattern"},
                                          {"SIMASIO_INPUTS", "4"}, {"SIMASIO_BUFFER_SIZE", "256"}})
            SetEnvironmentVariableA(name, value);
    }
    void TearDown() override
    {
        for (const char *name : {"SIMASIO_SINGLE_CLIENT", "SIMASIO_SIGNAL", "SIMASIO_INPUTS", "SIMASIO_BUFFER_SIZE",
                                 "SIMASIO_FAULT_AFTER"})
            SetEnvironmentVariableA(name, nullptr);
        setUserPlace(nullptr);
        waitForNoHost(kOwnBits);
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
    ASSERT_TRUE(wide.start(RECORDER_PROGRAM, "--first 0 --channels 4 --bits 32 --graph-clock"));
    ASSERT_TRUE(narrow.start(RECORDER_PROGRAM, "--first 2 --channels 2 --bits 16 --mta"));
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
    ASSERT_TRUE(recorder.start(RECORDER_PROGRAM, "--first 0 --channels 2 --bits 16 --runs 2 --clear-fault"));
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
    ASSERT_TRUE(recorder.start(RECORDER_PROGRAM, "--first 0 --channels 2 --bits 32 --runs 2 --first-samples 1000000"));
    const ULONGLONG deadline = nowMs() + kStepCeilingMs;
    while (!hostRuns(kOwnBits) && nowMs() < deadline)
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
        ASSERT_TRUE(recorder.start(RECORDER_PROGRAM, c.arguments));
        const RunReport run = recorder.nextRun();
        expectExact(run);
        EXPECT_EQ(run.driverHere, 1) << run.line;
        EXPECT_TRUE(recorder.finished());
        // A host that served the recorder would linger after it. The registry's choice starts
        // none; a filter set to in process by its program still probed the driver when its
        // device was bound, before the program could choose, and that went to the host.
        if (c.registryInProcess) {
            EXPECT_FALSE(hostRuns(kOwnBits));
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
        ASSERT_TRUE(recorder.start(RECORDER_PROGRAM, "--first 0 --channels 2 --bits 16"));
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
