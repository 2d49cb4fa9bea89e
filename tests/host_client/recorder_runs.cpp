#include "recorder_runs.h"

#include "ASIOSource/host_transport/host_names.h"

#include <gtest/gtest.h>

#include <cstdio>

using host_transport_testing::nowMs;

bool hostRuns(uint8_t pointerBits)
{
    host_transport::ProcessIdentity own;
    host_transport::currentProcessIdentity(&own);
    const std::string name = host_transport::hostPipeName(pointerBits, own);
    return WaitNamedPipeA(name.c_str(), NMPWAIT_NOWAIT) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

void waitForNoHost(uint8_t pointerBits)
{
    const ULONGLONG deadline = nowMs() + kStepCeilingMs;
    while (hostRuns(pointerBits)) {
        ASSERT_LT(nowMs(), deadline) << "a session host of an earlier test still runs";
        Sleep(50);
    }
}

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

bool Recorder::start(const char *program, const std::string &arguments)
{
    return m_process.start(program, arguments + " --samples " + std::to_string(kSamples));
}

RunReport Recorder::nextRun()
{
    std::string line;
    EXPECT_TRUE(m_process.waitForLine("run ", &line, kStepCeilingMs)) << line;
    std::printf("%s\n", line.c_str());
    return parseRun(line);
}

bool Recorder::finished() { return m_process.wait(kStepCeilingMs) && m_process.exitCode() == 0; }

bool Recorder::outputEnded() { return m_process.waitForOutputEnd(kOutputEndMs); }

void expectExact(const RunReport &run)
{
    SCOPED_TRACE(run.line);
    EXPECT_GE(run.samples, kSamples);
    EXPECT_EQ(run.wrong, 0);
    EXPECT_EQ(run.breaks, 0);
    EXPECT_EQ(run.marked, 0);
    EXPECT_EQ(run.abort, 0);
}
