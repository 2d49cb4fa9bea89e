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
#include "ASIOSource/host_transport/host_program_contract.h"
#include "recorder_runs.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "tests/support/module_registration.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using host_transport_testing::nowMs;

namespace {

constexpr DWORD kPromptStopMs = 5000;

// The running host's process id, read from a connection to its pipe that says nothing; 0 when
// none answers.
DWORD hostProcessId()
{
    const std::string name = hostPipe(host_transport::kOwnPointerBits);
    for (int attempt = 0; attempt < 50; ++attempt) {
        HANDLE pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            ULONG id = 0;
            const BOOL known = GetNamedPipeServerProcessId(pipe, &id);
            CloseHandle(pipe);
            return known ? id : 0;
        }
        WaitNamedPipeA(name.c_str(), 100);
    }
    return 0;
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

// Every setting a test here gives the simulated driver.
const char *const kDriverSettings[] = {
    "SIMASIO_SINGLE_CLIENT",     "SIMASIO_SIGNAL",          "SIMASIO_INPUTS",       "SIMASIO_BUFFER_SIZE",
    "SIMASIO_FAULT_AFTER",       "SIMASIO_HANG_STOP",       "SIMASIO_SKIP_EVERY",   "SIMASIO_SKIP_BUFFERS",
    "SIMASIO_TIME_STAMPS",       "SIMASIO_JITTER",          "SIMASIO_RESET_AFTER",  "SIMASIO_RESET_BUFFER_SIZE",
    "SIMASIO_RATE_CHANGE_AFTER", "SIMASIO_CHANGED_RATE",    "SIMASIO_SAMPLE_RATE",  "SIMASIO_ACCEPTED_RATES",
    "SIMASIO_CLOCK_OFFSET",
};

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
        for (const char *name : kDriverSettings)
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

// How soon every filter that a host served hears that it ended.
constexpr ULONGLONG kHostEndHeardMs = 1000;

TEST_F(HostedRecording, AKilledHostAbortsEveryFilterItServedWithinASecondAndTheNextRunStartsANewOne)
{
    Recorder wide, narrow;
    ASSERT_TRUE(wide.start("--first 0 --channels 4 --bits 32 --runs 2 --hold"));
    ASSERT_TRUE(narrow.start("--first 2 --channels 2 --bits 16 --runs 2 --hold --mta"));
    ASSERT_TRUE(wide.streaming());
    ASSERT_TRUE(narrow.streaming());
    const DWORD host = hostProcessId();
    ASSERT_NE(host, 0u);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, host);
    ASSERT_NE(process, nullptr);
    const ULONGLONG killed = nowMs();
    ASSERT_TRUE(TerminateProcess(process, 1));
    WaitForSingleObject(process, kStepCeilingMs);
    CloseHandle(process);
    for (Recorder *recorder : {&wide, &narrow}) {
        const RunReport ended = recorder->nextRun();
        SCOPED_TRACE(ended.line);
        EXPECT_EQ(ended.abort, 1);
        EXPECT_EQ(ended.abortHr, static_cast<unsigned long>(ASIOSOURCE_E_HOST_ENDED));
        EXPECT_EQ(ended.errorHr, static_cast<unsigned long>(ASIOSOURCE_E_HOST_ENDED));
        EXPECT_NE(ended.error.find("the ASIO driver's host process ended"), std::string::npos);
        std::printf("the graph's abort came %llu ms after the host was killed\n", ended.abortTick - killed);
        EXPECT_LT(ended.abortTick - killed, kHostEndHeardMs) << "the filter heard late that its host ended";
        EXPECT_LT(ended.stopMs, kPromptStopMs) << "Stop waited for the dead host";
        EXPECT_EQ(ended.wrong, 0);
        EXPECT_EQ(ended.driverHere, 0);
    }
    // Both start their next run at once: one of them starts the new host, the other joins it.
    for (Recorder *recorder : {&wide, &narrow}) {
        const RunReport next = recorder->nextRun();
        expectExact(next);
        EXPECT_EQ(next.driverHere, 0) << next.line;
        EXPECT_EQ(next.errorHr, 0u) << next.line;
    }
    EXPECT_TRUE(wide.finished());
    EXPECT_TRUE(narrow.finished());
}

// A driver's behaviour, met by a recorder with its driver in process and then through the
// host: what the filter makes of it must not depend on where the driver runs.
struct DriverCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> settings;
    const char *arguments;
    bool apartment = false;  // the driver registered as most real ones are
};

// DllInstall of the simulated driver: "apartment" or "both".
HRESULT setDriverThreading(const ComModule &driver, const wchar_t *model)
{
    using Install = HRESULT(STDAPICALLTYPE *)(BOOL, LPCWSTR);
    const auto install = reinterpret_cast<Install>(reinterpret_cast<void *>(GetProcAddress(driver.handle(), "DllInstall")));
    return install != nullptr ? install(TRUE, model) : E_FAIL;
}

// What the filter made of one driver behaviour in process and through the host.
void expectHostedAsInProcess(const RunReport &local, const RunReport &hosted)
{
    SCOPED_TRACE("in process: " + local.line);
    SCOPED_TRACE("hosted:     " + hosted.line);
    EXPECT_EQ(local.driverHere, 1);
    EXPECT_EQ(hosted.driverHere, 0);
    // Exact: every jump in the driver's count comes with the discontinuity flag. A loss that
    // only the driver's system times show is flagged on the buffer after the jump, in
    // process as through the host.
    EXPECT_EQ(hosted.wrong > 0, local.wrong > 0);
    if (hosted.lost == 0) {
        EXPECT_EQ(hosted.wrong, 0);
    }
    EXPECT_EQ(hosted.breaks > 0, local.breaks > 0);
    EXPECT_EQ(hosted.marked > 0, local.marked > 0);
    EXPECT_EQ(hosted.lost > 0, local.lost > 0);
    EXPECT_EQ(hosted.dropped, 0);
    EXPECT_EQ(hosted.abort, local.abort);
    EXPECT_EQ(hosted.abortHr, local.abortHr);
    EXPECT_EQ(hosted.errorHr, local.errorHr);
    EXPECT_EQ(hosted.timed, local.timed);
    EXPECT_EQ(hosted.stamped > 0, local.stamped > 0);
    // Lost buffers are flagged wherever they were counted.
    if (hosted.lost > 0) {
        EXPECT_GT(hosted.marked, 0);
    }
}

const DriverCase kDriverCases[] = {
    {"sound driver, stamped on the graph's clock", {}, "--graph-clock"},
    {"skips 4 cycles every 50", {{"SIMASIO_SKIP_EVERY", "50"}, {"SIMASIO_SKIP_BUFFERS", "4"}}, ""},
    {"time stamps in whole milliseconds", {{"SIMASIO_TIME_STAMPS", "callback"}}, "--graph-clock"},
    {"3 ms of jitter", {{"SIMASIO_JITTER", "3"}}, "--graph-clock"},
    {"reset to a smaller buffer", {{"SIMASIO_RESET_AFTER", "60"}, {"SIMASIO_RESET_BUFFER_SIZE", "128"}}, ""},
    {"rate changes while it runs", {{"SIMASIO_RATE_CHANGE_AFTER", "60"}, {"SIMASIO_CHANGED_RATE", "96000"}}, ""},
    {"runs at 44100 until the start asks for 48000",
     {{"SIMASIO_SAMPLE_RATE", "44100"}, {"SIMASIO_ACCEPTED_RATES", "48000"}},
     ""},
    {"buffers of 32 frames", {{"SIMASIO_BUFFER_SIZE", "32"}}, ""},
    {"restarted from inside Receive", {}, "--restart-in-receive"},
    {"samples of 64 bytes suggested downstream", {}, "--suggest-bytes 64"},
    {"registered as Apartment, recorder in the multithreaded apartment", {}, "--mta", true},
};

TEST_F(HostedRecording, TheFilterMakesOfEachDriverBehaviourThroughTheHostWhatItMakesOfItInProcess)
{
    for (const DriverCase &c : kDriverCases) {
        SCOPED_TRACE(c.name);
        for (const auto &[name, value] : c.settings)
            SetEnvironmentVariableA(name, value);
        if (c.apartment) {
            ASSERT_EQ(S_OK, setDriverThreading(*s_driver, L"apartment"));
        }
        RunReport runs[2];
        const char *places[] = {"in-process", "host"};
        for (int i = 0; i < 2; ++i) {
            Recorder recorder;
            ASSERT_TRUE(recorder.start(std::string("--first 1 --channels 2 --bits 16 --place ") + places[i] + " " +
                                       c.arguments));
            runs[i] = recorder.nextRun();
            EXPECT_TRUE(recorder.finished());
            waitForNoHost();
        }
        expectHostedAsInProcess(runs[0], runs[1]);
        for (const auto &setting : c.settings)
            SetEnvironmentVariableA(setting.first, nullptr);
        if (c.apartment) {
            ASSERT_EQ(S_OK, setDriverThreading(*s_driver, L"both"));
        }
    }
}

TEST_F(HostedRecording, AResetToLargerBuffersThanTheSharedRingHoldsEndsTheRunWithAClearErrorNotAGarbledStream)
{
    // The mapping a client maps cannot grow: in process the ring grows, through the host the
    // subscription ends and says why.
    SetEnvironmentVariableA("SIMASIO_RESET_AFTER", "60");
    SetEnvironmentVariableA("SIMASIO_RESET_BUFFER_SIZE", "1024");
    Recorder recorder;
    ASSERT_TRUE(recorder.start("--first 0 --channels 2 --bits 16 --place host"));
    const RunReport run = recorder.nextRun();
    SCOPED_TRACE(run.line);
    EXPECT_EQ(run.wrong, 0);
    EXPECT_EQ(run.breaks, 0);
    EXPECT_EQ(run.abort, 1);
    EXPECT_EQ(run.abortHr, static_cast<unsigned long>(ASIOSOURCE_E_BUFFERS_REFUSED));
    EXPECT_EQ(run.errorHr, static_cast<unsigned long>(ASIOSOURCE_E_BUFFERS_REFUSED));
    EXPECT_NE(run.error.find("larger than the shared ring of this subscription holds"), std::string::npos);
    EXPECT_LT(run.stopMs, kPromptStopMs);
    EXPECT_TRUE(recorder.finished());
}

TEST_F(HostedRecording, RunsThatBeginAsTheLastOnesHostLingersOutEachFindAHostAndAreExact)
{
    // A graph rebuilt about when the idle host ends: it joins the lingering host, or finds the
    // name free and starts the next one, never the one that is ending.
    const unsigned linger = host_transport::kHostLingerMs;
    const std::string gaps = std::to_string(linger - 100) + "," + std::to_string(linger - 20) + "," +
                             std::to_string(linger) + "," + std::to_string(linger + 20) + "," +
                             std::to_string(linger + 100);
    Recorder recorder;
    ASSERT_TRUE(recorder.start("--first 0 --channels 2 --bits 16 --place host --gaps " + gaps));
    for (int run = 0; run < 6; ++run) {
        const RunReport report = recorder.nextRun();
        expectExact(report);
        EXPECT_EQ(report.driverHere, 0) << report.line;
        EXPECT_EQ(report.errorHr, 0u) << report.line;
    }
    EXPECT_TRUE(recorder.finished());
}

// The driver's registry settings, which it reads at each init: the probe when the device is
// bound, then the start.
class DriverRegistry {
public:
    DriverRegistry()
    {
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string("software\\asio\\") + kSimulatedAsioDriverName).c_str(), 0,
                      KEY_SET_VALUE, &m_key);
    }
    ~DriverRegistry()
    {
        for (const char *name : {"Inputs", "BufferSize", "SampleRate", "AcceptedRates"})
            RegDeleteValueA(m_key, name);
        if (m_key != nullptr)
            RegCloseKey(m_key);
    }
    bool opened() const { return m_key != nullptr; }
    void set(const char *name, const char *value)
    {
        RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), static_cast<DWORD>(std::strlen(value) + 1));
    }

private:
    HKEY m_key = nullptr;
};

struct ChangeCase {
    const char *name;
    const char *setting;
    const char *atProbe;
    const char *atStart;
};

const ChangeCase kChanges[] = {
    {"buffer size grows", "BufferSize", "256", "1024"},
    {"buffer size shrinks", "BufferSize", "256", "64"},
    {"inputs go", "Inputs", "4", "2"},
    {"rate changes", "SampleRate", "48000", "44100"},
};

TEST_F(HostedRecording, ADriverThatChangesBetweenTheProbeAndTheStartIsMetThroughTheHostAsInProcess)
{
    // The settings come from the registry here, which the driver reads again at the start.
    SetEnvironmentVariableA("SIMASIO_INPUTS", nullptr);
    SetEnvironmentVariableA("SIMASIO_BUFFER_SIZE", nullptr);
    for (const ChangeCase &c : kChanges) {
        SCOPED_TRACE(c.name);
        RunReport runs[2];
        const char *places[] = {"in-process", "host"};
        for (int i = 0; i < 2; ++i) {
            DriverRegistry registry;
            ASSERT_TRUE(registry.opened());
            registry.set("Inputs", "4");
            registry.set("BufferSize", "256");
            registry.set("AcceptedRates", "44100,48000");
            registry.set(c.setting, c.atProbe);
            Recorder recorder;
            ASSERT_TRUE(recorder.start(std::string("--first 2 --channels 2 --bits 16 --wait-before-run --place ") +
                                       places[i]));
            ASSERT_TRUE(recorder.connected());
            registry.set(c.setting, c.atStart);
            ASSERT_TRUE(recorder.tellRun());
            runs[i] = recorder.nextRun();
            EXPECT_TRUE(recorder.finished());
            waitForNoHost();
        }
        expectHostedAsInProcess(runs[0], runs[1]);
    }
}

TEST_F(HostedRecording, TheFiltersClockFollowsTheDriverThroughTheHostAsInProcess)
{
    // A crystal 2 % fast: the graph's clock, the source's own, runs 2 % fast against the
    // system's counter in either place, also when the driver skips cycles without counting
    // them in its positions (the recorder reads the clock only at the first sample and at the
    // end). A reading of the clock under load is late by a few milliseconds
    // at worst, a small part of the 2 % that a run of about two seconds shows.
    constexpr double kOffsetPpm = 20000.0;
    constexpr double kReadingPpm = 5000.0;
    const DriverCase cases[] = {
        {"steady", {}, ""},
        {"skips 4 cycles every 50", {{"SIMASIO_SKIP_EVERY", "50"}, {"SIMASIO_SKIP_BUFFERS", "4"}}, ""},
    };
    SetEnvironmentVariableA("SIMASIO_CLOCK_OFFSET", "20000");
    for (const DriverCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &[name, value] : c.settings)
            SetEnvironmentVariableA(name, value);
        RunReport runs[2];
        const char *places[] = {"in-process", "host"};
        for (int i = 0; i < 2; ++i) {
            Recorder recorder;
            ASSERT_TRUE(recorder.start(std::string("--first 0 --channels 2 --bits 16 --place ") + places[i]));
            runs[i] = recorder.nextRun();
            EXPECT_TRUE(recorder.finished());
            waitForNoHost();
        }
        for (const auto &setting : c.settings)
            SetEnvironmentVariableA(setting.first, nullptr);
        for (const RunReport &run : runs) {
            SCOPED_TRACE(run.line);
            if (c.settings.empty())
                expectExact(run);
            EXPECT_EQ(run.ownClock, 1);
            EXPECT_NEAR(run.clockPpm, kOffsetPpm, kReadingPpm);
            EXPECT_NEAR(run.ppm, kOffsetPpm, kReadingPpm);
        }
    }
}

TEST_F(HostedRecording, TwoSourcesOfOneGraphShareTheDriverThroughTheHostEachExactInItsOwnRangeAndFormat)
{
    struct Case {
        const char *name;
        const char *arguments;
    };
    const Case cases[] = {
        {"apart, 16 and 32 bits", "--first 0 --channels 2 --bits 16 --beside 2,2,32"},
        {"overlapping", "--first 1 --channels 2 --bits 32 --beside 0,4,16"},
        {"restarted from inside Receive", "--first 0 --channels 2 --bits 16 --beside 2,2,32 --restart-in-receive"},
        {"in the multithreaded apartment", "--first 0 --channels 2 --bits 16 --beside 2,2,32 --mta"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *place : {"in-process", "host"}) {
            SCOPED_TRACE(place);
            Recorder recorder;
            ASSERT_TRUE(recorder.start(std::string(c.arguments) + " --place " + place));
            const RunReport first = recorder.nextRun();
            const RunReport beside = recorder.besideRun();
            expectExact(first);
            EXPECT_EQ(first.errorHr, 0u) << first.line;
            // The second source ran as long as the first, but for the buffers in flight when
            // the graph stopped.
            EXPECT_GT(beside.samples, first.samples / 2) << beside.line;
            EXPECT_EQ(beside.wrong, 0) << beside.line;
            EXPECT_EQ(beside.breaks, 0) << beside.line;
            EXPECT_EQ(beside.marked, 0) << beside.line;
            EXPECT_EQ(beside.errorHr, 0u) << beside.line;
            EXPECT_EQ(first.driverHere, std::string(place) == "in-process" ? 1 : 0) << first.line;
            EXPECT_TRUE(recorder.finished());
            waitForNoHost();
        }
    }
}

TEST_F(HostedRecording, ADriverThatHangsInItsStopHoldsTheHostNotTheFiltersStop)
{
    // The host's watchdog ends a host whose driver hangs in its stop once the bound has passed;
    // a Stop that waited for the driver would last as long.
    constexpr DWORD kStopBesideHungDriverMs = host_transport::kDriverStopBoundMs / 2;
    SetEnvironmentVariableA("SIMASIO_HANG_STOP", "on");
    Recorder recorder;
    ASSERT_TRUE(recorder.start("--first 0 --channels 2 --bits 16 --runs 2 --clear-fault --place host"));
    const RunReport hung = recorder.nextRun();
    expectExact(hung);
    EXPECT_LT(hung.stopMs, kStopBesideHungDriverMs) << "Stop waited for the driver that hung in the host";
    // The hung host ends by its watchdog; the next run has a new one, on a sound driver.
    const RunReport next = recorder.nextRun();
    expectExact(next);
    EXPECT_EQ(next.errorHr, 0u) << next.line;
    EXPECT_TRUE(recorder.finished());
}

}  // namespace
