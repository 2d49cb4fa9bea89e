// Records joining and leaving a driver's session while its thread switches buffers: first
// beside a record that stays throughout (whose stream must not notice), then alone, so that
// every last leave ends the session under the running callbacks and the next join opens it
// again. Each record's buffers within one subscription start at 0 and follow each other.
//
// Part of the soak's program: SOAK_CYCLES sets the cycles per thread (default 200;
// scripts/soak.sh runs its larger sizes). Under Wine only the first half runs: the fake driver
// cannot be created on the joining threads there.
#include "tests/asio/engine_test_support.h"
#include "tests/support/fake_asio_driver.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

int cyclesPerThread()
{
    const char *text = std::getenv("SOAK_CYCLES");
    const int cycles = text != nullptr ? std::atoi(text) : 0;
    return cycles > 0 ? cycles : 200;
}

// Every buffer either begins a subscription (at 0) or follows the one before it, and holds one
// buffer of its two channels.
void expectSubscriptionsWithoutGaps(const RecordingSink &sink, int32_t bytes, const char *who)
{
    int64_t expectedStart = 0;
    for (const RecordedBuffer &buffer : sink.buffers()) {
        ASSERT_EQ(buffer.byteCount, bytes) << who;
        if (buffer.startTime != 0) {
            ASSERT_EQ(buffer.startTime, expectedStart) << who;
        }
        ASSERT_GT(buffer.stopTime, buffer.startTime) << who;
        expectedStart = buffer.stopTime;
    }
}

struct Worker {
    RecordingSink sink;
    CaptureState *record = createCaptureState();
    Worker(int32_t first, OutputSampleFormat format)
    {
        record->sink = &sink;
        record->request = CaptureRequest{48000.0, first, 2, format};
    }
    ~Worker() { destroyCaptureState(record); }
};

class SessionRaceTest : public EngineTest {};

TEST_F(SessionRaceTest, joinsLeavesAndLastLeavesRaceTheDriversBufferSwitches)
{
    FakeAsioDriver fake("Race");
    FakeAsioScript &script = fake.script();
    script.inputChannels = 8;
    script.preferredSize = 32;
    script.sampleRate = 48000.0;
    script.driverThread = true;
    script.period = 100us;
    script.beforeEachBuffer = fillEachInputWithItsNumber;

    std::vector<std::unique_ptr<Worker>> workers;
    const OutputSampleFormat formats[] = {OutputSampleFormat::int16, OutputSampleFormat::float32,
                                          OutputSampleFormat::int24};
    for (int32_t w = 0; w < 3; ++w)
        workers.push_back(std::make_unique<Worker>(2 * w, formats[w]));
    const int cycles = cyclesPerThread();
    auto churn = [&](Worker &worker, unsigned seed) {
        // A join that opens the session creates the driver on this thread.
        const bool com = SUCCEEDED(CoInitialize(nullptr));
        std::minstd_rand random(seed);
        for (int cycle = 0; cycle < cycles; ++cycle) {
            EXPECT_EQ(startCapture(worker.record, "Race"), CaptureError::none);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
            stopCapture(worker.record);
        }
        if (com)
            CoUninitialize();
    };
    auto runWorkers = [&] {
        std::vector<std::thread> threads;
        for (size_t w = 0; w < workers.size(); ++w)
            threads.emplace_back(churn, std::ref(*workers[w]), static_cast<unsigned>(w + 1));
        for (std::thread &thread : threads)
            thread.join();
    };

    // Beside a record that stays: the driver is created and started once.
    Worker keeper(6, OutputSampleFormat::int32);
    {
        DiagnosticsCapture quiet;
        ASSERT_EQ(startCapture(keeper.record, "Race"), CaptureError::none);
    }
    runWorkers();
    ASSERT_TRUE(fake.waitForBuffers(fake.buffersDelivered() + 5, 10s));
    EXPECT_EQ(sessionCounts("Race").driverStarts, 1);
    EXPECT_EQ(fake.objectsCreated(), 1);
    stopCapture(keeper.record);
    const std::vector<RecordedBuffer> kept = keeper.sink.buffers();
    ASSERT_GT(kept.size(), 2u);
    for (size_t k = 1; k < kept.size(); ++k)
        ASSERT_EQ(kept[k].startTime, kept[k - 1].stopTime) << "the staying record's stream has a gap at " << k;

#ifndef _WIN32
    // Alone: the last leave ends the session under the callbacks, the next join opens it.
    runWorkers();
    EXPECT_EQ(openSessionCount(), 0);
    EXPECT_EQ(fake.objectsAlive(), 0);
    EXPECT_FALSE(fake.threadRunning());
#endif
    for (size_t w = 0; w < workers.size(); ++w)
        expectSubscriptionsWithoutGaps(workers[w]->sink, 32 * 2 * outputSampleBytes(formats[w]), "a worker");
}

}  // namespace
