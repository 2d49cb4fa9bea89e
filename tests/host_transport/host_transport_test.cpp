// The session host as its clients meet it under Windows (Wine): ASIOSourceHost.exe started by
// the first client's launcher, shared with a second client process, its linger, a killed
// client, a second instance, the access list of its pipe, and the launcher's failures.
//
// Every test begins once no host of this user runs (the last test's host has lingered out).
// Waits have generous ceilings for a busy machine; what is asserted is what the host did: who
// started it, which connection ended and why, that it was still there, that it ended.
#include "ASIOSource/asio/driver_catalogue.h"
#include "ASIOSource/asio/driver_routes.h"
#include "ASIOSource/host_transport/host_launcher.h"
#include "ASIOSource/host_transport/host_names.h"
#include "ASIOSource/host_transport/host_program_contract.h"
#include "child_process.h"
#include "protocol_round_trip.h"
#include "tests/support/scratch_directory.h"

#include <aclapi.h>
#include <sddl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

using namespace host_transport;
using host_transport_testing::ChildProcess;
using host_transport_testing::nowMs;

namespace {

// The ceiling for any one step: a process start, a reply, a host's end after its linger.
constexpr DWORD kStepCeilingMs = 15000;
// A killed client's connection ends within this.
constexpr DWORD kFreedWithinMs = 1000;

std::string hostPipe()
{
    ProcessIdentity own;
    EXPECT_EQ(S_OK, currentProcessIdentity(&own));
    return hostPipeName(kOwnPointerBits, own);
}

// Waits until no host answers on this user's pipe (an earlier test's host lingers out).
void waitForNoHost()
{
    const std::string name = hostPipe();
    const ULONGLONG deadline = nowMs() + kStepCeilingMs;
    while (WaitNamedPipeA(name.c_str(), NMPWAIT_NOWAIT) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        ASSERT_LT(nowMs(), deadline) << "a session host of an earlier test still runs";
        Sleep(50);
    }
}

struct Ready {
    DWORD host = 0;
    int started = -1;
    unsigned long long pipe = 0;  // the client's handle of its pipe
    size_t drivers = 0;
};

// Starts a client process and reads its "ready" line.
Ready startClient(ChildProcess &client)
{
    Ready ready;
    std::string line;
    EXPECT_TRUE(client.start(TEST_CLIENT_PROGRAM, "\"" HOST_FOLDER "\""));
    EXPECT_TRUE(client.waitForLine("ready", &line, kStepCeilingMs)) << line;
    unsigned long host = 0;
    EXPECT_EQ(4, std::sscanf(line.c_str(), "ready host=%lu started=%d drivers=%zu pipe=%llu", &host, &ready.started,
                             &ready.drivers, &ready.pipe))
        << line;
    std::printf("%s\n", line.c_str());
    ready.host = host;
    return ready;
}

bool startHost(ChildProcess &host)
{
    std::string line;
    return host.start(HOST_FOLDER "ASIOSourceHost.exe", "") && host.waitForLine("serving", &line, kStepCeilingMs);
}

class SessionHost : public testing::Test {
protected:
    void SetUp() override { waitForNoHost(); }
};

TEST_F(SessionHost, TwoClientProcessesShareTheHostTheFirstStartedAndItLingersAfterTheLast)
{
    ChildProcess first, second;
    const Ready one = startClient(first);
    const Ready two = startClient(second);
    EXPECT_EQ(1, one.started);
    EXPECT_EQ(0, two.started);
    ASSERT_NE(0u, one.host);
    EXPECT_EQ(one.host, two.host);
    // The host reads the same catalogue as this process of its width.
    EXPECT_EQ(selectableDrivers().size(), one.drivers);
    HANDLE host = OpenProcess(SYNCHRONIZE, FALSE, one.host);
    ASSERT_NE(nullptr, host);

    first.closeInput();
    second.closeInput();
    ASSERT_TRUE(first.wait(kStepCeilingMs));
    ASSERT_TRUE(second.wait(kStepCeilingMs));
    const ULONGLONG lastLeft = nowMs();
    // The host that the first client started holds none of its handles: a program whose
    // output goes through a pipe ends that pipe when it ends, not when the host does.
    EXPECT_TRUE(first.waitForOutputEnd(kHostLingerMs / 4));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(host, 0)) << "the host ended with its last client";
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(host, kStepCeilingMs));
    const ULONGLONG lingered = nowMs() - lastLeft;
    // The host may see the last client go a little before this thread does, never much.
    EXPECT_GE(lingered, kHostLingerMs / 2);
    std::printf("the host ended %llu ms after its last client\n", static_cast<unsigned long long>(lingered));
    DWORD exitCode = 0;
    GetExitCodeProcess(host, &exitCode);
    EXPECT_EQ(static_cast<DWORD>(kHostExitLingered), exitCode);
    CloseHandle(host);
}

TEST_F(SessionHost, AKilledClientIsFreedWithinASecondWhileTheOtherStaysConnected)
{
    ChildProcess host, killed, kept;
    ASSERT_TRUE(startHost(host));
    const Ready victim = startClient(killed);
    EXPECT_EQ(0, victim.started);
    EXPECT_EQ(0, startClient(kept).started);
    std::string line;
    ASSERT_TRUE(host.waitForLine("connection 2 opened", &line, kStepCeilingMs));
    EXPECT_NE(std::string::npos, line.find("connections: 2")) << line;
    // A copy of the killed client's pipe handle keeps its end of the pipe open: only the
    // host's wait on the client process can end the connection.
    HANDLE pipeCopy = nullptr;
    ASSERT_TRUE(DuplicateHandle(killed.process(), reinterpret_cast<HANDLE>(static_cast<uintptr_t>(victim.pipe)),
                                GetCurrentProcess(), &pipeCopy, 0, FALSE, DUPLICATE_SAME_ACCESS));

    TerminateProcess(killed.process(), 1);
    const ULONGLONG killedAt = nowMs();
    ASSERT_TRUE(host.waitForLine("connection 1 ended", &line, kStepCeilingMs));
    const ULONGLONG freed = nowMs() - killedAt;
    EXPECT_EQ("connection 1 ended: the client process ended; connections: 1", line);
    EXPECT_LT(freed, kFreedWithinMs);
    std::printf("the killed client's connection ended %llu ms after TerminateProcess\n",
                static_cast<unsigned long long>(freed));
    CloseHandle(pipeCopy);

    ASSERT_TRUE(kept.writeLine("list"));
    ASSERT_TRUE(kept.waitForLine("listed", &line, kStepCeilingMs));
    EXPECT_EQ("listed " + std::string(host_protocol::resultText(host_protocol::ProtocolResult::ok)),
              line.substr(0, line.find(" drivers=")));
    kept.closeInput();
    ASSERT_TRUE(host.waitForLine("connection 2 ended", &line, kStepCeilingMs));
    EXPECT_EQ("connection 2 ended: the client closed it; connections: 0", line);
    ASSERT_TRUE(host.wait(kStepCeilingMs));
}

TEST_F(SessionHost, ASecondInstanceRefusesToStartAndTheFirstLingersOutWithoutClients)
{
    ChildProcess first, second;
    ASSERT_TRUE(startHost(first));
    ASSERT_TRUE(second.start(HOST_FOLDER "ASIOSourceHost.exe", ""));
    std::string line;
    EXPECT_TRUE(second.waitForLine("another session host already serves", &line, kStepCeilingMs));
    ASSERT_TRUE(second.wait(kStepCeilingMs));
    EXPECT_EQ(static_cast<DWORD>(kHostExitAnotherInstance), second.exitCode());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first.process(), 0));
    ASSERT_TRUE(first.wait(kStepCeilingMs));
    EXPECT_EQ(static_cast<DWORD>(kHostExitLingered), first.exitCode());
}

std::string sidText(PSID sid)
{
    char *text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text))
        return "?";
    std::string result = text;
    LocalFree(text);
    return result;
}

TEST_F(SessionHost, ThePipesAccessListNamesOnlyTheUserAndTheSystem)
{
    ChildProcess host;
    ASSERT_TRUE(startHost(host));
    HostPipe link;
    std::string reason;
    ASSERT_EQ(S_OK, connectToHost(kOwnPointerBits, HOST_FOLDER, kHostStartWaitMs, &link, &reason)) << reason;
    EXPECT_FALSE(link.started);
    EXPECT_EQ(host.id(), link.hostProcessId);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(link.pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor));
    ASSERT_NE(nullptr, dacl);
    std::set<std::string> allowed;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER *entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void **>(&entry)));
        ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, entry->AceType);
        allowed.insert(sidText(&reinterpret_cast<ACCESS_ALLOWED_ACE *>(entry)->SidStart));
    }
    EXPECT_EQ(2u, dacl->AceCount);
    LocalFree(descriptor);
    ProcessIdentity own;
    ASSERT_EQ(S_OK, currentProcessIdentity(&own));
    EXPECT_EQ((std::set<std::string>{own.userSid, "S-1-5-18"}), allowed);

    host_transport_testing::ProtocolRoundTrip client(link.pipe);
    ASSERT_EQ(S_OK, client.open());
    host_protocol::HelloReply hello;
    EXPECT_EQ(host_protocol::ProtocolResult::ok, client.hello(&hello));
}

TEST(HostNames, AreLocalToTheWidthTheLogonSessionAndTheUser)
{
    const ProcessIdentity user{1, "S-1-5-21-1-2-3-1000", 0x3e7};
    ProcessIdentity otherUser = user, otherSession = user;
    otherUser.userSid = "S-1-5-21-1-2-3-1001";
    otherSession.logonSession = 0x3e8;
    const std::string pipe = hostPipeName(64, user);
    EXPECT_EQ(0u, pipe.find("\\\\.\\pipe\\ASIOSource-64-3e7-")) << pipe;
    EXPECT_NE(pipe, hostPipeName(32, user));
    EXPECT_NE(pipe, hostPipeName(64, otherUser));
    EXPECT_NE(pipe, hostPipeName(64, otherSession));
    EXPECT_EQ(0u, hostObjectName(64, user, "ring-1").find("Local\\ASIOSource-64-3e7-"));
    EXPECT_EQ(pipe.substr(9) + "-ring-1", hostObjectName(64, user, "ring-1").substr(6));
}

std::string ownFolder()
{
    char path[MAX_PATH];
    const std::string file(path, GetModuleFileNameA(nullptr, path, sizeof path));
    return file.substr(0, file.find_last_of("\\/") + 1);
}

TEST(HostLauncher, FindsTheFolderOfTheModuleThatCallsIt)
{
    std::string folder;
    ASSERT_EQ(S_OK, callingModuleFolder(&folder));
    EXPECT_EQ(ownFolder(), folder);
}

TEST_F(SessionHost, TheLauncherSaysWhyTheHostCannotBeStarted)
{
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.directory().empty());
    const std::string folder = scratch.directory().string() + "\\";
    struct Case {
        const char *setUp;  // what ASIOSourceHost.exe is in the folder
        DWORD waitMs;
        HRESULT expected;
        std::string reason;
    };
    const Case cases[] = {
        {"missing", kHostStartWaitMs, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
         "the session host program is missing: " + folder + kHostProgramFile},
        {"not a program", kHostStartWaitMs, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT),
         "the session host program could not be started: " + folder + kHostProgramFile},
        {"exit", kHostStartWaitMs, E_FAIL, "the session host ended as it started, with exit code 3"},
        {"sleep", 500, HRESULT_FROM_WIN32(ERROR_TIMEOUT), "the session host did not answer within 500 ms"},
    };
    const std::string program = folder + kHostProgramFile;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setUp);
        std::filesystem::remove(program);
        const std::string setUp = c.setUp;
        if (setUp == "not a program") {
            FILE *file = std::fopen(program.c_str(), "wb");
            ASSERT_NE(nullptr, file);
            std::fputs("not a program", file);
            std::fclose(file);
        } else if (setUp != "missing") {
            ASSERT_TRUE(CopyFileA(TEST_STAND_IN_PROGRAM, program.c_str(), FALSE));
            SetEnvironmentVariableA("ASIOSOURCE_STAND_IN", c.setUp);
        }
        HostPipe link;
        std::string reason;
        const HRESULT hr = connectToHost(kOwnPointerBits, folder, c.waitMs, &link, &reason);
        EXPECT_EQ(INVALID_HANDLE_VALUE, link.pipe);
        EXPECT_EQ(0u, reason.find(c.reason)) << reason;
        // Where the system refuses the file, its own error is passed on unchanged.
        if (setUp == "not a program")
            EXPECT_TRUE(FAILED(hr));
        else
            EXPECT_EQ(c.expected, hr);
    }
    SetEnvironmentVariableA("ASIOSOURCE_STAND_IN", nullptr);
    // The stand-in that never answers must end before its folder goes.
    Sleep(3500);
}

}  // namespace
