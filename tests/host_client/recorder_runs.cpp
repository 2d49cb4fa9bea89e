/*
 * Starts the recorder as a child process, waits for its output lines by prefix and turns them into
 * RunReport values that expectExact can judge. A test calls start first and then reads the run,
 * beside, connected or streaming lines it expects. Each wait is bounded by kStepCeilingMs, so a
 * silent recorder fails the test instead of hanging it. A session host is detected through its
 * named pipe alone.
 */
#include "recorder_runs.h"

#include "ASIOSource/host_transport/host_names.h"

#include <gtest/gtest.h>

#include <cstdio>

using host_transport_testing::nowMs;

std::string hostPipe(uint8_t pointerBits)
{
    host_transport::ProcessIdentity own;
    host_transport::currentProcessIdentity(&own);
    return host_transport::hostPipeName(pointerBits, own);
}

bool hostRuns(uint8_t pointerBits)
{
    // The wait fails with ERROR_FILE_NOT_FOUND when the pipe has no instance. Another failure,
    // such as all instances being busy, still counts as a running host.
    return WaitNamedPipeA(hostPipe(pointerBits).c_str(), NMPWAIT_NOWAIT) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

void waitForNoHost(uint8_t pointerBits)
{
    const ULONGLONG deadline = nowMs() + kStepCeilingMs;
    while (hostRuns(pointerBits)) {
        // A fatal assertion returns from this function alone; the calling test goes on.
        ASSERT_LT(nowMs(), deadline) << "a session host of an earlier test still runs";
        Sleep(50);
    }
}

RunReport parseRun(const std::string &line)
{
    RunReport r;
    r.line = line;
    // Parsing stops at the first mismatch, and the later fields keep their defaults, so the order
    // must match the printed line.
    std::sscanf(line.c_str(),
                "run %*d samples=%ld wrong=%lld breaks=%ld marked=%ld stamped=%ld driver-here=%d abort=%d abort-hr=0x%lx "
                "stop-ms=%lu error-hr=0x%lx lost=%lld dropped=%lld timed=%d ppm=%lf abort-tick=%llu own-clock=%d "
                "clock-ppm=%lf",
                &r.samples, &r.wrong, &r.breaks, &r.marked, &r.stamped, &r.driverHere, &r.abort, &r.abortHr, &r.stopMs,
                &r.errorHr, &r.lost, &r.dropped, &r.timed, &r.ppm, &r.abortTick, &r.ownClock, &r.clockPpm);
    // The error text may hold spaces, so it is taken to the end of the line; " error-hr=" does not
    // match.
    const size_t error = line.find(" error=");
    if (error != std::string::npos)
        r.error = line.substr(error + 7);
    return r;
}

bool Recorder::start(const std::string &arguments)
{
    return m_process.start(m_program, arguments + " --samples " + std::to_string(kSamples));
}

RunReport Recorder::nextRun()
{
    std::string line;
    EXPECT_TRUE(m_process.waitForLine("run ", &line, kStepCeilingMs)) << line;
    std::printf("%s\n", line.c_str());
    return parseRun(line);
}

bool Recorder::finished() { return m_process.wait(kStepCeilingMs) && m_process.exitCode() == 0; }

RunReport Recorder::besideRun()
{
    std::string line;
    EXPECT_TRUE(m_process.waitForLine("beside ", &line, kStepCeilingMs)) << line;
    std::printf("%s\n", line.c_str());
    RunReport r;
    r.line = line;
    std::sscanf(line.c_str(), "beside %*d samples=%ld wrong=%lld breaks=%ld marked=%ld stamped=%ld error-hr=0x%lx",
                &r.samples, &r.wrong, &r.breaks, &r.marked, &r.stamped, &r.errorHr);
    // This line carries no abort field; zero lets expectExact accept the report.
    r.abort = 0;
    return r;
}

bool Recorder::connected()
{
    std::string line;
    return m_process.waitForLine("connected", &line, kStepCeilingMs);
}

bool Recorder::streaming()
{
    std::string line;
    return m_process.waitForLine("streaming", &line, kStepCeilingMs);
}

void expectExact(const RunReport &run)
{
    SCOPED_TRACE(run.line);
    EXPECT_GE(run.samples, kSamples);
    EXPECT_EQ(run.wrong, 0);
    EXPECT_EQ(run.breaks, 0);
    EXPECT_EQ(run.marked, 0);
    EXPECT_EQ(run.abort, 0);
}
