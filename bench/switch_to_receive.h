// The buffer switch to Receive latency of a filter that runs into a CNullSink on the
// benchmark's fake driver: from the start of a buffer switch until downstream's Receive has
// the sample, one buffer at a time with a pause between them, as a driver calls.
#pragma once

#include "bench/null_sink.h"
#include "tests/support/fake_asio_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

// The processors this process may run on (bench/run.sh gives it two).
inline int processorsAllowed()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
#endif
    return static_cast<int>(std::thread::hardware_concurrency());
}

// Times `buffers` buffer switches of `driver`, whose first buffer has fixed the duration, and
// sets the benchmark's latency counters: median, 99.9th percentile and worst, in microseconds.
inline void measureSwitchToReceive(benchmark::State &state, FakeAsioDriver &driver, CNullSink &sink, int buffers)
{
    const int processors = processorsAllowed();
    using Clock = std::chrono::steady_clock;
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(buffers));
    int32_t half = 1;
    for (auto _ : state) {
        for (int k = 0; k < buffers; ++k, half ^= 1) {
            // A pause between buffers, as between a driver's callbacks: the delivery thread
            // has gone to sleep when the next buffer comes.
            std::this_thread::sleep_for(std::chrono::microseconds(150));
            const int64_t received = sink.ReceivedCount();
            const Clock::time_point switched = Clock::now();
            driver.bufferSwitchTimeInfo(half);
            // On two processors the wait spins, so that the delivery thread is measured
            // waking on its own processor rather than being handed this one.
            while (sink.ReceivedCount() == received)
                if (processors < 2)
                    std::this_thread::yield();
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - switched).count());
        }
    }
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["latency_median_us"] = latencies[latencies.size() / 2];
    state.counters["latency_p999_us"] = latencies[latencies.size() * 999 / 1000];
    state.counters["latency_max_us"] = latencies.back();
    state.counters["latency_buffers"] = static_cast<double>(latencies.size());
    state.counters["processors"] = processors;
}
