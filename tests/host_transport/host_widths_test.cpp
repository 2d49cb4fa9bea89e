// Both widths on one session host, in a 64-bit Wine prefix with both builds registered (the
// WoW64 tests' prefix): a 32-bit and a 64-bit client process subscribe to the 64-bit host's
// session on the 64-bit simulated driver, each with its own range and format, and each reads
// its ring exactly, in the layout that both widths share. This program is 32-bit; the host and
// the 64-bit client come from the windows preset's build.
#include "session_test_client.h"

#include <gtest/gtest.h>

using namespace host_transport_testing;

namespace {

TEST(SessionHostWidths, A32BitAndA64BitClientReadOneSessionOfThe64BitHostExactly)
{
    waitForNoHost(64);
    useSessionDriverSettings(true);
    ChildProcess host;
    std::string line;
    ASSERT_TRUE(host.start(HOST64_FOLDER "ASIOSourceHost.exe", "") && host.waitForLine("serving", &line, kStepCeilingMs));
    Client narrow(SESSION_CLIENT_PROGRAM, HOST64_FOLDER, 64);
    Client wide(SESSION_CLIENT64_PROGRAM, HOST64_FOLDER, 64);
    ASSERT_TRUE(narrow.start());
    ASSERT_TRUE(wide.start());
    const unsigned thirtyTwo = narrow.subscribe(1, 3, 0);
    ASSERT_NE(0u, thirtyTwo);
    const unsigned sixtyFour = wide.subscribe(0, 2, 2);
    ASSERT_NE(0u, sixtyFour);
    useSessionDriverSettings(false);

    narrow.ask("sessions", "sessions");
    const std::string session = narrow.next("session ");
    EXPECT_NE(std::string::npos, session.find(":32:1:3:0")) << session;
    EXPECT_NE(std::string::npos, session.find(":64:0:2:2")) << session;
    expectExact(narrow.reportAfter(thirtyTwo, kBuffersToCheck), "a 32-bit client, inputs 2-4, int16");
    expectExact(wide.reportAfter(sixtyFour, kBuffersToCheck), "a 64-bit client, inputs 1-2, int32");
}

}  // namespace
