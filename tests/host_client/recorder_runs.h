// What the Wine tests of sessions in the session host share: host_client_recorder.exe started
// as a child process and its report of each run read back, and the session host of a width
// that runs for this user.
#pragma once

#include "ASIOSource/host_transport/process_identity.h"
#include "child_process.h"

#include <cstdint>
#include <string>

inline constexpr DWORD kStepCeilingMs = 60000;
// Well below the host's linger after its last client.
inline constexpr DWORD kOutputEndMs = 1000;
// At 256 frames and 48 kHz about 5 ms each: runs of one to two seconds.
inline constexpr long kSamples = 300;

// The pipe name of the session host of `pointerBits` for this process's user.
std::string hostPipe(uint8_t pointerBits);
bool hostRuns(uint8_t pointerBits = host_transport::kOwnPointerBits);
// Waits (within kStepCeilingMs) until no host of `pointerBits` runs.
void waitForNoHost(uint8_t pointerBits = host_transport::kOwnPointerBits);

// A recorder's line about one run.
struct RunReport {
    std::string line;
    long samples = -1, breaks = -1, marked = -1, stamped = -1;
    int driverHere = -1;
    long long wrong = -1;
    int abort = -1;
    unsigned long abortHr = 0, stopMs = 0, errorHr = 0;
    long long lost = -2, dropped = -1;
    int timed = -1;
    double ppm = 0.0;
    unsigned long long abortTick = 0;
    int ownClock = -1;
    double clockPpm = 0.0;
    std::string error;
};

RunReport parseRun(const std::string &line);

// host_client_recorder.exe of the test's own width, unless another program is given.
class Recorder {
public:
    explicit Recorder(const char *program = RECORDER_PROGRAM) : m_program(program) {}
    // Runs it with `arguments` and kSamples samples a run.
    bool start(const std::string &arguments);
    RunReport nextRun();
    bool finished();
    // The line of the device beside the first one, after its run's line.
    RunReport besideRun();
    bool connected();
    bool tellRun() { return m_process.writeLine("run"); }
    bool streaming();
    // Whether its standard output ended with it: the host it started, which lingers, holds
    // none of it.
    bool outputEnded() { return m_process.waitForOutputEnd(kOutputEndMs); }

private:
    const char *m_program;
    host_transport_testing::ChildProcess m_process;
};

// A run that received at least kSamples samples, every one the driver's pattern, with
// continuous times and no abort.
void expectExact(const RunReport &run);
