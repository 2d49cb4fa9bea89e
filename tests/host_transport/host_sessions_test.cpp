// The session host serving real driver sessions under Windows (Wine): client processes that
// subscribe over the real pipe to ASIOSourceHost.exe, which runs the simulated driver, and read
// their rings in shared memory. Each client checks every sample it reads against the driver's
// pattern signal and the continuity of frames and times, so what is asserted is what the
// driver produced and the clients received, never how long anything took.
#include "ASIOSource/host_protocol/protocol_results.h"
#include "ASIOSource/host_transport/host_names.h"
#include "ASIOSource/host_transport/host_program_contract.h"
#include "session_test_client.h"
#include "tests/support/module_registration.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

using namespace host_transport;
using namespace host_transport_testing;

namespace {

constexpr DWORD kFreedWithinMs = 1000;

class SessionHostSessions : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_driver = new ComModule(SIMULATED_ASIO_MODULE);
        ASSERT_TRUE(s_driver->loaded());
        ASSERT_EQ(S_OK, s_driver->registerServer());
        // The module's second entry, a card of its own, for a client with sessions on two drivers.
        using Install = HRESULT(STDAPICALLTYPE *)(BOOL, LPCWSTR);
        const auto install =
            reinterpret_cast<Install>(reinterpret_cast<void (*)()>(GetProcAddress(s_driver->handle(), "DllInstall")));
        ASSERT_NE(nullptr, install);
        ASSERT_EQ(S_OK, install(TRUE, L"second"));
    }
    static void TearDownTestSuite()
    {
        s_driver->unregisterServer();
        delete s_driver;
        s_driver = nullptr;
    }

    void SetUp() override
    {
        waitForNoHost();
        useSessionDriverSettings(true);
    }

    void TearDown() override
    {
        useSessionDriverSettings(false);
        for (const char *name : {"SIMASIO_FAULT_AFTER", "SIMASIO_HANG_STOP"})
            SetEnvironmentVariableA(name, nullptr);
    }

    bool startHost()
    {
        std::string line;
        return m_host.start(HOST_FOLDER "ASIOSourceHost.exe", "") && m_host.waitForLine("serving", &line, kStepCeilingMs);
    }

    ChildProcess m_host;
    static ComModule *s_driver;
};

ComModule *SessionHostSessions::s_driver = nullptr;

TEST_F(SessionHostSessions, TwoClientProcessesShareOneSingleClientDriverEachExactInItsOwnRangeAndFormat)
{
    ASSERT_TRUE(startHost());
    Client wide, narrow;
    ASSERT_TRUE(wide.start());
    ASSERT_TRUE(narrow.start());
    // Inputs 1 and 2 as 32-bit words; inputs 2 to 4 as 16-bit samples.
    const unsigned first = wide.subscribe(0, 2, 2);
    ASSERT_NE(0u, first);
    // A second driver object would find the card taken: this one joins the running session.
    const unsigned second = narrow.subscribe(1, 3, 0);
    ASSERT_NE(0u, second);

    const std::string listed = narrow.ask("sessions", "sessions");
    EXPECT_EQ(std::string("sessions ") + ok() + " count=1", listed);
    const std::string session = narrow.next("session ");
    // The engine's rate for a request that names none: 44100 Hz, which the driver accepts.
    EXPECT_EQ(0u, session.find(std::string("session ") + kDriver + "|44100|256|2|")) << session;
    EXPECT_NE(std::string::npos, session.find(":0:2:2")) << session;
    EXPECT_NE(std::string::npos, session.find(":1:3:0")) << session;

    expectExact(wide.reportAfter(first, kBuffersToCheck), "inputs 1-2, int32");
    expectExact(narrow.reportAfter(second, kBuffersToCheck), "inputs 2-4, int16");
    const std::string stats = wide.ask("stats " + std::to_string(first), "stats");
    EXPECT_NE(std::string::npos, stats.find(" dropped=0 ")) << stats;
    EXPECT_EQ(std::string("unsubscribed ") + ok(), wide.ask("unsubscribe " + std::to_string(first), "unsubscribed"));
    // The other subscriber goes on alone.
    const long long before = narrow.report(second).buffers;
    expectExact(narrow.reportAfter(second, before + 50), "inputs 2-4 after the other left");
}

TEST_F(SessionHostSessions, AKilledClientIsFreedWithinASecondWhileTheOtherStaysExact)
{
    ASSERT_TRUE(startHost());
    Client killed, kept;
    ASSERT_TRUE(killed.start());
    ASSERT_TRUE(kept.start());
    ASSERT_NE(0u, killed.subscribe(0, 4, 2));
    const unsigned id = kept.subscribe(2, 2, 0);
    ASSERT_NE(0u, id);
    const long long before = kept.reportAfter(id, 20).buffers;

    TerminateProcess(killed.process().process(), 1);
    const ULONGLONG killedAt = nowMs();
    std::string line;
    ASSERT_TRUE(m_host.waitForLine("connection 1 ended", &line, kStepCeilingMs));
    const ULONGLONG freed = nowMs() - killedAt;
    EXPECT_NE(std::string::npos, line.find("; connections: 1")) << line;
    EXPECT_LT(freed, kFreedWithinMs);
    std::printf("the killed client's subscription was freed %llu ms after TerminateProcess\n",
                static_cast<unsigned long long>(freed));
    kept.ask("sessions", "sessions");
    const std::string session = kept.next("session ");
    EXPECT_NE(std::string::npos, session.find("|1|")) << session;
    expectExact(kept.reportAfter(id, before + kBuffersToCheck), "the client that was not killed");
}

TEST_F(SessionHostSessions, ADriverThatFaultsEndsOnlyTheHostAndItsClientsSeeThePipeEnd)
{
    SetEnvironmentVariableA("SIMASIO_FAULT_AFTER", "40");
    ASSERT_TRUE(startHost());
    Client client;
    ASSERT_TRUE(client.start());
    ASSERT_NE(0u, client.subscribe(0, 2, 2));
    EXPECT_EQ(0u, client.ask("wait-end", "ended").find("ended 1 "));
    ASSERT_TRUE(m_host.wait(kStepCeilingMs));
    EXPECT_EQ(static_cast<DWORD>(kHostExitDriverFault), m_host.exitCode());
    std::string line;
    EXPECT_TRUE(m_host.waitForLine("the session host ends: exception 0xc0000005", &line, kStepCeilingMs)) << line;
    // The client lives on and still answers.
    EXPECT_EQ(0u, client.ask("events", "events").find("events"));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(client.process().process(), 0));
}

TEST_F(SessionHostSessions, ADriverThatHangsInItsStopIsEndedByTheHostsWatchdog)
{
    SetEnvironmentVariableA("SIMASIO_HANG_STOP", "on");
    ASSERT_TRUE(startHost());
    SetEnvironmentVariableA("SIMASIO_HANG_STOP", nullptr);
    Client client;
    ASSERT_TRUE(client.start());
    const unsigned id = client.subscribe(0, 2, 2);
    ASSERT_NE(0u, id);
    // A session on the second card, which goes on running.
    const unsigned other = client.subscribe(0, 2, 0, "Simulated ASIO Driver 2");
    ASSERT_NE(0u, other);
    client.reportAfter(id, 10);
    // The last subscriber's leave stops the driver, which never returns: no reply comes, the
    // host tells the connection that it ends, and the pipe ends with the host.
    const std::string answer = client.ask("unsubscribe " + std::to_string(id), "unsubscribed");
    EXPECT_EQ(std::string::npos, answer.find(ok())) << answer;
    const std::string events = client.ask("events", "events");
    EXPECT_NE(std::string::npos, events.find("0x4003:0:")) << events;
    ASSERT_TRUE(m_host.wait(kStepCeilingMs));
    EXPECT_EQ(static_cast<DWORD>(kHostExitDriverHung), m_host.exitCode());
    std::string line;
    EXPECT_TRUE(m_host.waitForLine("the session host ends: a driver took more than", &line, kStepCeilingMs)) << line;
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(client.process().process(), 0));
}

TEST_F(SessionHostSessions, AHostileClientHarmsOnlyItselfWhileAnotherIsServed)
{
    ASSERT_TRUE(startHost());
    Client served, hostile;
    ASSERT_TRUE(served.start());
    ASSERT_TRUE(hostile.start());
    const unsigned id = served.subscribe(0, 2, 0);
    ASSERT_NE(0u, id);
    const unsigned own = hostile.subscribe(0, 2, 2);
    ASSERT_NE(0u, own);

    using host_protocol::ProtocolResult;
    std::string expected = "hostile ";
    for (ProtocolResult result : {ProtocolResult::truncated, ProtocolResult::outOfRange, ProtocolResult::unknownType,
                                  ProtocolResult::unknownSubscription, ProtocolResult::unknownSubscription,
                                  ProtocolResult::malformed, ProtocolResult::helloRepeated})
        expected += std::string(expected.size() > 8 ? "," : "") + host_protocol::resultText(result);
    EXPECT_EQ(expected, hostile.ask("hostile", "hostile"));
    // Read positions no consumer writes: the host stops serving that ring, and only that one.
    // It checks them at each buffer, so the buffers the other ring receives after the write
    // were each made after a check of them.
    EXPECT_EQ("wild written", hostile.ask("wild " + std::to_string(own), "wild"));
    const long long before = served.report(id).buffers;
    expectExact(served.reportAfter(id, before + kBuffersToCheck), "the client beside the hostile one");
    EXPECT_EQ(1, hostile.report(own).faulty) << "the host did not find the wild positions";
    // The hostile connection is still served.
    EXPECT_EQ(0u, hostile.ask("stats " + std::to_string(own), "stats").find(std::string("stats ") + ok()));
}

TEST_F(SessionHostSessions, ARingWhoseNameSomeoneTookFirstIsRefusedNotShared)
{
    ASSERT_TRUE(startHost());
    ProcessIdentity own;
    ASSERT_EQ(S_OK, currentProcessIdentity(&own));
    // The name the host's first subscription would get, made before the host makes it.
    const std::string taken = hostObjectName(kOwnPointerBits, own, "ring-" + std::to_string(m_host.id()) + "-1");
    HANDLE squatter = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1 << 20, taken.c_str());
    ASSERT_NE(nullptr, squatter);
    Client client;
    ASSERT_TRUE(client.start());
    const std::string refused = client.ask("subscribe 0 2 2 8 " + std::string(kDriver), "subscribed");
    EXPECT_NE(std::string::npos, refused.find("the shared ring " + taken + " cannot be created")) << refused;
    EXPECT_EQ(std::string::npos, refused.find(std::string("subscribed ") + ok())) << refused;
    CloseHandle(squatter);
    // The next subscription has a name of its own.
    const unsigned id = client.subscribe(0, 2, 2);
    ASSERT_NE(0u, id);
    expectExact(client.reportAfter(id, 20), "the subscription after the refused one");
}

// The driver asks for a reset after 30 buffers and then prefers another buffer size.
struct RestartCase {
    const char *size;
    const char *event;  // the event the subscription gets, as the client prints it
    bool delivers;      // whether its ring goes on delivering
};

TEST_F(SessionHostSessions, ARestartGoesOnInTheSameRingOrEndsTheSubscriptionWhenItsBuffersOutgrowIt)
{
    const RestartCase cases[] = {
        {"128", "0x4002:", true},   // smaller buffers fit the slots: stream restarted
        {"512", "0x4001:", false},  // larger ones do not: run failed, buffers refused
    };
    for (const RestartCase &c : cases) {
        SCOPED_TRACE(c.size);
        waitForNoHost();
        SetEnvironmentVariableA("SIMASIO_RESET_AFTER", "30");
        SetEnvironmentVariableA("SIMASIO_RESET_BUFFER_SIZE", c.size);
        ChildProcess host;
        std::string line;
        ASSERT_TRUE(host.start(HOST_FOLDER "ASIOSourceHost.exe", "") && host.waitForLine("serving", &line, kStepCeilingMs));
        SetEnvironmentVariableA("SIMASIO_RESET_AFTER", nullptr);
        SetEnvironmentVariableA("SIMASIO_RESET_BUFFER_SIZE", nullptr);
        Client client;
        ASSERT_TRUE(client.start());
        const unsigned id = client.subscribe(0, 2, 2);
        ASSERT_NE(0u, id);
        const std::string expected = std::string(c.event) + std::to_string(id) + ":";
        // The client reads events while it waits for a reply: a statistics request brings them.
        std::string events;
        for (const ULONGLONG deadline = nowMs() + kStepCeilingMs; nowMs() < deadline; Sleep(50)) {
            client.ask("stats " + std::to_string(id), "stats");
            events = client.ask("events", "events");
            if (events.find(expected) != std::string::npos)
                break;
        }
        EXPECT_NE(std::string::npos, events.find(expected)) << events;
        if (c.delivers) {
            const Client::Report r = client.reportAfter(id, 60);
            EXPECT_EQ(0, r.wrong);
            EXPECT_EQ(1, r.marked) << "the first buffer after the restart is marked";
            EXPECT_EQ(0, r.breaks);
        } else {
            EXPECT_NE(std::string::npos, events.find(expected + "6")) << events;
            const std::string stats = client.ask("stats " + std::to_string(id), "stats");
            EXPECT_EQ(std::string::npos, stats.find(" dropped=0 ")) << "larger buffers are dropped and counted: " << stats;
        }
    }
}

int hostThreads(DWORD processId)
{
    int threads = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        threads += entry.th32OwnerProcessID == processId;
    CloseHandle(snapshot);
    return threads;
}

// How many handles the host holds: the system's count where it keeps one, else the value of
// the host's lowest free handle (a handle copied into it takes that slot), which leaked
// handles push up as they fill the table.
uintptr_t hostHandles(HANDLE process)
{
    DWORD handles = 0;
    if (GetProcessHandleCount(process, &handles) && handles > 0)
        return handles;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return 0;
    DuplicateHandle(process, copy, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
    return reinterpret_cast<uintptr_t>(copy) / 4;
}

TEST_F(SessionHostSessions, ConnectSubscribeUnsubscribeCyclesLeaveNoHandleOrThreadBehind)
{
    // ASIOSOURCE_SOAK_CYCLES sets the full run (e.g. 500); the test command's run is short.
    char text[16] = {};
    const int cycles = GetEnvironmentVariableA("ASIOSOURCE_SOAK_CYCLES", text, sizeof text) ? std::atoi(text) : 12;
    constexpr int kWarmUp = 3;
    ASSERT_TRUE(startHost());
    // A client that stays connected keeps the host from lingering out between cycles.
    Client anchor;
    ASSERT_TRUE(anchor.start());
    uintptr_t handlesAfterWarmUp = 0;
    int threadsAfterWarmUp = 0;
    std::string line;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        {
            Client client;
            ASSERT_TRUE(client.start());
            const unsigned id = client.subscribe(cycle % 3, 1 + cycle % 2, cycle % 2 ? 0 : 2);
            ASSERT_NE(0u, id);
            client.reportAfter(id, 5);
            EXPECT_EQ(std::string("unsubscribed ") + ok(), client.ask("unsubscribe " + std::to_string(id), "unsubscribed"));
            client.process().closeInput();
            ASSERT_TRUE(client.process().wait(kStepCeilingMs));
        }
        // Connection 1 is the anchor's; this cycle's is connection cycle + 2.
        ASSERT_TRUE(m_host.waitForLine("connection " + std::to_string(cycle + 2) + " ended", &line, kStepCeilingMs));
        if (cycle + 1 == kWarmUp) {
            handlesAfterWarmUp = hostHandles(m_host.process());
            threadsAfterWarmUp = hostThreads(m_host.id());
        }
    }
    const uintptr_t handles = hostHandles(m_host.process());
    ASSERT_NE(0u, handles);
    const int threads = hostThreads(m_host.id());
    std::printf("after %d cycles the host has %llu handles and %d threads (%llu and %d after %d)\n", cycles,
                static_cast<unsigned long long>(handles), threads, static_cast<unsigned long long>(handlesAfterWarmUp),
                threadsAfterWarmUp, kWarmUp);
    EXPECT_LE(threads, threadsAfterWarmUp);
    // A few handles of the system's own caches may come and go; a leak grows with the cycles.
    EXPECT_LE(handles, handlesAfterWarmUp + 4);
}

}  // namespace
