// Recording programs of both widths in a 64-bit Wine prefix where both widths' filters are
// registered (tests/e2e/wow64.cmake): this program is 32-bit, and starts the 32-bit and the
// 64-bit host_client_recorder.exe. A driver that only the other width has runs in that
// width's session host, whatever the in-process setting says; when that host cannot be
// started, the run fails and says so. What is asserted is what the driver produced and the
// recorders received, never how long anything took.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "recorder_runs.h"
#include "tests/support/module_registration.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint8_t kBits32 = 32;
constexpr uint8_t kBits64 = 64;

class BothWidths : public testing::Test {
protected:
    void SetUp() override
    {
        waitForNoHost(kBits32);
        waitForNoHost(kBits64);
        ASSERT_TRUE(m_driver.loaded() && m_filter.loaded());
        for (const auto &[name, value] : {std::pair{"SIMASIO_SINGLE_CLIENT", "on"}, {"SIMASIO_SIGNAL", "pattern"},
                                          {"SIMASIO_INPUTS", "4"}, {"SIMASIO_BUFFER_SIZE", "256"}})
            SetEnvironmentVariableA(name, value);
    }
    void TearDown() override
    {
        for (const char *name : {"SIMASIO_SINGLE_CLIENT", "SIMASIO_SIGNAL", "SIMASIO_INPUTS", "SIMASIO_BUFFER_SIZE"})
            SetEnvironmentVariableA(name, nullptr);
        // The prefix as the registration tests left it: both widths' simulated drivers, and
        // the 32-bit filter's devices listed again.
        EXPECT_EQ(S_OK, m_driver.registerServer());
        EXPECT_EQ(S_OK, m_filter.registerServer());
        waitForNoHost(kBits32);
        waitForNoHost(kBits64);
    }

    ComModule m_driver{SIMULATED_ASIO_MODULE};  // the 32-bit simulated driver
    ComModule m_filter{FILTER_MODULE};          // the 32-bit filter
};

TEST_F(BothWidths, AThirtyTwoAndASixtyFourBitRecorderShareTheSixtyFourBitSingleClientDriverEachExact)
{
    // The simulated driver stays for 64 bits only; the 32-bit filter's list, made again, then
    // carries the 64-bit one, which its process cannot load.
    ASSERT_EQ(S_OK, m_driver.unregisterServer());
    ASSERT_EQ(S_OK, m_filter.registerServer());
    Recorder narrow, wide(RECORDER64_PROGRAM);
    // In process by the setting: a driver of the other width runs in its host all the same.
    ASSERT_TRUE(narrow.start("--first 2 --channels 2 --bits 16 --place in-process"));
    ASSERT_TRUE(wide.start("--first 0 --channels 4 --bits 32"));
    const RunReport a = narrow.nextRun();
    const RunReport b = wide.nextRun();
    for (const RunReport &run : {a, b}) {
        expectExact(run);
        EXPECT_EQ(run.driverHere, 0) << run.line;
        EXPECT_EQ(run.errorHr, 0u) << run.line;
        EXPECT_EQ(run.error, "") << run.line;
    }
    EXPECT_TRUE(narrow.finished());
    EXPECT_TRUE(wide.finished());
    EXPECT_TRUE(narrow.outputEnded());
    EXPECT_TRUE(wide.outputEnded());
}

TEST_F(BothWidths, ASixtyFourBitRecorderOfAThirtyTwoBitDriverWhoseHostCannotStartFailsItsRunAndSaysWhy)
{
    // The 32-bit filter registered from a folder whose host program is no program: the 64-bit
    // filter finds it there, and it cannot be started.
    ScratchDirectory scratch;
    const std::string copy = scratch.path("ASIOSource.dll");
    ASSERT_TRUE(CopyFileA(builtModulePath(FILTER_MODULE).c_str(), copy.c_str(), FALSE));
    HANDLE host = CreateFileA(scratch.path("ASIOSourceHost.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(host, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(host, "not a program", 13, &written, nullptr);
    CloseHandle(host);
    {
        ComModule lone(copy);
        ASSERT_TRUE(lone.loaded());
        ASSERT_EQ(S_OK, lone.registerServer());
        Recorder recorder(RECORDER64_PROGRAM);
        ASSERT_TRUE(recorder.start("--driver \"Thiscall Test Driver\" --pin-format"));
        const RunReport run = recorder.nextRun();
        EXPECT_EQ(run.samples, 0) << run.line;
        EXPECT_EQ(run.abort, 1) << run.line;
        EXPECT_EQ(run.errorHr, static_cast<unsigned long>(ASIOSOURCE_E_HOST_ENDED)) << run.line;
        EXPECT_EQ(run.error.find("The 32-bit ASIO session host, the only place where this 32-bit driver runs, could "
                                 "not be started ("),
                  0u)
            << run.line;
        EXPECT_TRUE(recorder.finished());
        lone.unregisterServer();
    }
}

}  // namespace
