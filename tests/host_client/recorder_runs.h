// What the Wine tests of sessions in the session host share: host_client_recorder.exe started
// as a child process, its report of each run read back, and whether a session host of a width
// runs for this user.
#pragma once

#include "child_process.h"

#include <cstdint>
#include <string>

inline constexpr DWORD kStepCeilingMs = 60000;
// Well below the host's linger after its last client.
inline constexpr DWORD kOutputEndMs = 1000;
// At 256 frames and 48 kHz about 5 ms each: runs of one to two seconds.
inline constexpr long kSamples = 300;

// Whether the session host of `pointerBits` runs for this process's user.
bool hostRuns(uint8_t pointerBits);
// Waits (within kStepCeilingMs) until no host of `pointerBits` runs.
void waitForNoHost(uint8_t pointerBits);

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

RunReport parseRun(const std::string &line);

class Recorder {
public:
    // host_client_recorder.exe `program` with `arguments` and kSamples samples a run.
    bool start(const char *program, const std::string &arguments);
    RunReport nextRun();
    bool finished();
    // Whether its standard output ended with it: the host it started, which lingers, holds
    // none of it.
    bool outputEnded();

private:
    host_transport_testing::ChildProcess m_process;
};

// A run that received at least kSamples samples of the driver's pattern, all exact, with
// continuous times and no abort.
void expectExact(const RunReport &run);
