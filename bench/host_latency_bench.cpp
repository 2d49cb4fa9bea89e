// From the start of a buffer switch until downstream's Receive has the sample, with the
// filter's session in its own process and with it in the session host, in the same rounds of
// one program: 100,000 buffers each, one at a time with a pause between them as a driver
// calls; median, 99.9th percentile and worst.
//
// The host's side runs here too: the engine's record converts into a ring in the shared
// layout (SharedBlockRing), and the filter's pin reads that block through the reader the
// host's service gives it (SharedRingReader behind BufferRing::readFrom), waking on the
// cross-process wake-up. What separates this from two processes is only the second address
// space (the same pages, mapped twice) and the host's process being scheduled on its own;
// the pipe carries no audio. bench/run.sh gives the latency programs two processors, and the
// wait then spins rather than yields.
#include "ASIOSource/filter/live_source.h"
#include "ASIOSource/host_client/shared_ring_reader.h"
#include "ASIOSource/session/capture_engine.h"
#include "bench/benchmark_driver.h"
#include "bench/null_sink.h"
#include "bench/shared_block_ring.h"
#include "bench/switch_to_receive.h"
#include "tests/support/fake_asio_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

const char kDriverName[] = "Latency ASIO";

FakeAsioDriver &latencyDriver()
{
    static FakeAsioDriver driver(kDriverName);
    return driver;
}

// The process's sessions, whose subscriber writes into a shared block that the pin reads as
// the host's service makes it read one.
class SharedRingLoopback final : public CaptureService {
public:
    CaptureState *createRecord(IPLLiveAudioSource *sink, CaptureEvents *events) override
    {
        return inner().createRecord(sink, events);
    }
    void destroyRecord(CaptureState *record) override
    {
        unsubscribe(record);
        inner().destroyRecord(record);
    }
    bool ensureDriverList() override { return inner().ensureDriverList(); }
    bool probe(const char *name, DriverInfo *info, HRESULT *creation) override
    {
        return inner().probe(name, info, creation);
    }
    ControlPanelOutcome openControlPanel(const char *name) override { return inner().openControlPanel(name); }
    CaptureError subscribe(CaptureState *record, const char *driver, const CaptureRequest &request,
                           BufferRing *ring) override
    {
        // What the in-process service does, into the host's kind of ring.
        if (captureSubscribed(record))
            unsubscribe(record);
        m_host = std::make_unique<SharedBlockRing>(request.inputCount);
        record->request = request;
        record->ring = m_host.get();
        const CaptureError started = startCapture(record, driver);
        if (started != CaptureError::none)
            return started;
        if (!m_reader.attach(m_host->block.get(), m_host->bytes, "bench"))
            return CaptureError::buffersRefused;
        m_pinRing = ring;
        ring->readFrom(&m_reader);
        return CaptureError::none;
    }
    bool deliversIntoRings() override { return true; }
    void unsubscribe(CaptureState *record) override
    {
        stopCapture(record);
        m_reader.detach(m_pinRing);
        m_pinRing = nullptr;
    }
    bool subscribed(const CaptureState *record) override { return captureSubscribed(record); }
    double sessionRate(const char *driver) override { return inner().sessionRate(driver); }
    TimingEstimate timingEstimate(const CaptureState *) override { return m_reader.consumer().timing().estimate(); }
    TimingEstimate currentTimingEstimate(const CaptureState *) override
    {
        return m_reader.consumer().timing().estimate(true);
    }
    bool timedByRecords(const CaptureState *) override { return false; }
    int32_t inputLatency(const CaptureState *record) override { return inner().inputLatency(record); }
    void endDriverApartment() override {}
    void freeDriverList() override {}

private:
    static CaptureService &inner() { return captureService(); }
    std::unique_ptr<SharedBlockRing> m_host;
    SharedRingReader m_reader;
    BufferRing *m_pinRing = nullptr;
};

void measureLatency(benchmark::State &state, CaptureService &sessions)
{
    const int32_t channelCount = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    constexpr int kBuffers = 100000;
    FakeAsioDriver &driver = latencyDriver();
    scriptBenchmarkShape(driver.script(), channelCount, frames);

    HRESULT hr = E_FAIL;
    CLiveSource *filter = CLiveSource::Create(nullptr, &hr, sessions);
    CNullSink *sink = CNullSink::Create();
    if (filter != nullptr)
        filter->NonDelegatingAddRef();
    if (filter == nullptr || FAILED(hr) || filter->SetDriver(kDriverName) != S_OK ||
        filter->pin()->Connect(sink->InputPin(), nullptr) != S_OK || sink->Run(0) != S_OK ||
        filter->Run(0) != S_OK || !driver.hasBuffers()) {
        state.SkipWithError("the filter did not run into the sink");
        return;
    }
    fillWithNoise(driver, channelCount, frames);
    driver.bufferSwitchTimeInfo(0);  // only fixes the duration

    measureSwitchToReceive(state, driver, *sink, kBuffers);
    filter->Stop();
    sink->Stop();
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();
    filter->NonDelegatingRelease();
    sink->Release();
}

void BM_SwitchToReceiveInProcess(benchmark::State &state) { measureLatency(state, captureService()); }

void BM_SwitchToReceiveThroughSharedRing(benchmark::State &state)
{
    static SharedRingLoopback loopback;
    measureLatency(state, loopback);
}

}  // namespace

BENCHMARK(BM_SwitchToReceiveInProcess)
    ->ArgNames({"channels", "frames"})
    ->Args({2, 512})
    ->Args({8, 256})
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_SwitchToReceiveThroughSharedRing)
    ->ArgNames({"channels", "frames"})
    ->Args({2, 512})
    ->Args({8, 256})
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
