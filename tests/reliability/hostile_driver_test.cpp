// Drivers that break their contract: calling back after their stop returned, from two threads
// at once, from inside a callback, with a half that does not exist, or before start returns;
// stopping without waiting for their callback; reporting odd channel counts, rates, buffer
// sizes and sample types; asking for resets mid-run. Each has a defined outcome, and Stop
// always comes back promptly.
#include "tests/reliability/reliability_support.h"
#include "tests/support/ringless_capture_service.h"
#include "tests/support/sink_filter.h"
#include "tests/support/stack_buffer_sink.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

const char kDriver[] = "Hostile ASIO";

// A generous bound on top of the one buffer period plus 50 ms that Stop is expected to take:
// this is a hang check on a loaded machine, not a speed test.
constexpr std::chrono::milliseconds kStopAllowance = 50ms;
constexpr std::chrono::milliseconds kSchedulingSlack = 1000ms;

// Buffers follow each other without a gap or an overlap, from [0, D] on.
void expectContiguous(const std::vector<RecordedBuffer> &buffers)
{
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(buffers[0].startTime, 0);
    int64_t duration = buffers[0].stopTime - buffers[0].startTime;
    EXPECT_GT(duration, 0);
    for (size_t n = 1; n < buffers.size(); ++n) {
        EXPECT_EQ(buffers[n].startTime, buffers[n - 1].stopTime) << "buffer " << n;
        EXPECT_EQ(buffers[n].stopTime - buffers[n].startTime, duration) << "buffer " << n;
    }
}

// A thread that calls the run's callbacks directly, the way a misbehaving driver thread does.
class RogueCaller {
public:
    RogueCaller(ASIOCallbacks *callbacks, bool timeInfo) : m_callbacks(callbacks), m_timeInfo(timeInfo) {}
    ~RogueCaller() { stop(); }

    void start()
    {
        m_thread = std::thread([this] {
            for (int32_t half = 0; !m_stop.load(); half = 1 - half) {
                if (m_timeInfo)
                    m_callbacks->bufferSwitchTimeInfo(nullptr, half, ASIOTrue);
                else
                    m_callbacks->bufferSwitch(half, ASIOTrue);
                ++m_calls;
            }
        });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int64_t calls() const { return m_calls.load(); }

private:
    ASIOCallbacks *m_callbacks;
    bool m_timeInfo;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_calls{0};
};

class HostileEngineTest : public ReliabilityTest {
protected:
    void SetUp() override
    {
        ReliabilityTest::SetUp();
        driver = std::make_unique<FakeAsioDriver>(kDriver);
        driver->script().preferredSize = 64;
        capture = createCaptureState();
        capture->sink = &sink;
    }
    void TearDown() override
    {
        destroyCaptureState(capture);
        ReliabilityTest::TearDown();
        driver.reset();
    }
    void start()
    {
        DiagnosticsCapture quiet;
        startCapture(capture, kDriver);
        ASSERT_TRUE(captureIsRunning());
    }

    std::unique_ptr<FakeAsioDriver> driver;
    RecordingSink sink;
    CaptureState *capture = nullptr;
};

TEST_F(HostileEngineTest, buffersSwitchedAfterTheStopReturnedDoNothing)
{
    start();
    ASIOCallbacks *callbacks = driver->callbacks();
    for (int i = 0; i < 4; ++i)
        driver->bufferSwitchTimeInfo(i % 2);
    ASSERT_EQ(sink.bufferCount(), 3u);
    stopCapture(capture);

    // The driver's buffers are gone; reading them would be a use after free.
    for (int i = 0; i < 6; ++i) {
        callbacks->bufferSwitchTimeInfo(nullptr, i % 2, ASIOTrue);
        callbacks->bufferSwitch(i % 2, ASIOTrue);
    }
    EXPECT_EQ(sink.bufferCount(), 3u);
    EXPECT_EQ(capture->frameDuration, 0);
    EXPECT_EQ(capture->channelCount, 0);
    EXPECT_EQ(capture->pcmBuffer, nullptr);
    EXPECT_EQ(callbackMode, 1);
}

// A stopped driver's leftover thread goes on calling back after another driver took its place
// in the session table: its buffers, its reset request and its rate change reach nobody, while
// the new driver's buffers all arrive.
TEST_F(HostileEngineTest, lateCallbacksOfAStoppedDriverNeverReachTheDriverThatTookItsPlace)
{
    FakeAsioDriver next("Next Hostile ASIO");
    next.script().preferredSize = 64;
    start();
    ASIOCallbacks *late = driver->callbacks();
    driver->bufferSwitchTimeInfo(0);
    driver->bufferSwitchTimeInfo(1);
    ASSERT_EQ(sink.bufferCount(), 1u);
    stopCapture(capture);

    // The leftover thread is still calling while the next driver opens the place.
    RogueCaller leftover(late, true);
    leftover.start();
    ASSERT_TRUE(eventually([&] { return leftover.calls() > 0; }));
    CaptureState *other = createCaptureState();
    RecordingSink otherSink;
    other->sink = &otherSink;
    CaptureError started = CaptureError::none;
    {
        DiagnosticsCapture quiet;
        started = startCapture(other, "Next Hostile ASIO");
    }
    ASSERT_EQ(started, CaptureError::none);
    ASSERT_EQ(other->session, &sessionAt(0)) << "the place is reused";
    const int created = next.objectsCreated();
    for (int64_t buffer = 0; buffer < 5; ++buffer) {
        next.bufferSwitchTimeInfo(static_cast<int32_t>(buffer % 2));
        for (int i = 0; i < 2; ++i) {
            late->bufferSwitchTimeInfo(nullptr, i, ASIOTrue);
            late->bufferSwitch(i, ASIOTrue);
        }
    }
    leftover.stop();
    EXPECT_GT(leftover.calls(), 0);
    EXPECT_EQ(late->asioMessage(kAsioResetRequest, 0, nullptr, nullptr), 0);
    EXPECT_EQ(late->asioMessage(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr), 0);
    late->sampleRateDidChange(96000.0);

    EXPECT_EQ(otherSink.bufferCount(), 4u) << "five buffers of the new driver, the first fixing the duration";
    expectContiguous(otherSink.buffers());
    EXPECT_FALSE(restartRequested(sessionAt(0).stream)) << "the late driver's requests restart nothing";
    EXPECT_EQ(next.objectsCreated(), created);
    EXPECT_EQ(next.asioMessage(kAsioSelectorSupported, kAsioResetRequest), 1) << "the new driver is heard";
    stopCapture(other);
    destroyCaptureState(other);
}

TEST_F(HostileEngineTest, twoThreadsSwitchingAtOnceNeverDeliverABufferTwiceOrOutOfOrder)
{
    start();
    RogueCaller first(driver->callbacks(), true);
    RogueCaller second(driver->callbacks(), true);
    first.start();
    second.start();
    ASSERT_TRUE(eventually([&] { return sink.bufferCount() >= 200; }));
    first.stop();
    second.stop();
    stopCapture(capture);

    std::vector<RecordedBuffer> buffers = sink.buffers();
    expectContiguous(buffers);
    EXPECT_LT(buffers.size(), static_cast<size_t>(first.calls() + second.calls()));
}

// Hands each buffer on and, from inside the delivery, switches a buffer again.
class ReenteringSink final : public IPLLiveAudioSource {
public:
    ReenteringSink(IPLLiveAudioSource &next, bool timeInfo) : m_next(next), m_timeInfo(timeInfo) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override { return m_next.QueryInterface(iid, out); }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_next.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_next.Release(); }
    HRESULT STDMETHODCALLTYPE PushFrame(AudioFrame *buffer) override
    {
        HRESULT hr = m_next.PushFrame(buffer);
        ++reentries;
        if (m_timeInfo)
            bufferSwitchTimeInfo(nullptr, 0, ASIOTrue);
        else
            bufferSwitch(0, ASIOTrue);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE PushFrameAlt(AudioFrame *buffer) override { return PushFrame(buffer); }
    HRESULT STDMETHODCALLTYPE SetFormat(int c, int b, int r, int f) override { return m_next.SetFormat(c, b, r, f); }
    HRESULT STDMETHODCALLTYPE Reserved() override { return S_OK; }

    int reentries = 0;

private:
    IPLLiveAudioSource &m_next;
    bool m_timeInfo;
};

TEST_F(HostileEngineTest, aBufferSwitchFromInsideADeliveryIsIgnored)
{
    for (bool timeInfo : {true, false}) {
        SCOPED_TRACE(timeInfo ? "time info" : "plain");
        RecordingSink recorded;
        ReenteringSink reentering(recorded, timeInfo);
        capture->sink = &reentering;
        start();
        for (int i = 0; i < 6; ++i) {
            if (timeInfo)
                driver->bufferSwitchTimeInfo(i % 2);
            else
                driver->bufferSwitch(i % 2);
        }
        stopCapture(capture);
        EXPECT_EQ(reentering.reentries, 5);
        std::vector<RecordedBuffer> buffers = recorded.buffers();
        EXPECT_EQ(buffers.size(), 5u);
        expectContiguous(buffers);
    }
    capture->sink = &sink;
}

TEST_F(HostileEngineTest, aHalfOtherThanZeroOrOneIsIgnored)
{
    start();
    for (int32_t half : {2, -1, 7, std::numeric_limits<int32_t>::min()}) {
        driver->callbacks()->bufferSwitchTimeInfo(nullptr, half, ASIOTrue);
        driver->callbacks()->bufferSwitch(half, ASIOTrue);
    }
    EXPECT_EQ(callbackMode, 0);
    EXPECT_EQ(capture->frameDuration, 0);
    for (int i = 0; i < 3; ++i)
        driver->bufferSwitchTimeInfo(i % 2);
    EXPECT_EQ(sink.bufferCount(), 2u);
    stopCapture(capture);
}

// Blocks each delivery until the test lets it go.
class BlockingSink final : public StackBufferSink {
public:
    HRESULT STDMETHODCALLTYPE PushFrame(AudioFrame *buffer) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        m_waiting = false;
        std::free(buffer->data);
        buffer->data = nullptr;
        return S_OK;
    }

    bool waitUntilWaiting()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [this] { return m_waiting; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_released = false;
};

TEST_F(HostileEngineTest, aStopThatReturnsDuringACallbackIsWaitedForBeforeAnythingIsFreed)
{
    BlockingSink blocking;
    capture->sink = &blocking;
    start();
    // The fake has no driver thread here, so its stop() returns at once, as a driver's that
    // does not wait for its callback.
    std::thread rogue([&] {
        driver->bufferSwitchTimeInfo(0);
        driver->bufferSwitchTimeInfo(1);
    });
    ASSERT_TRUE(blocking.waitUntilWaiting());

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stopCapture(capture);
        stopped = true;
    });
    auto driverGot = [&](const char *call) {
        std::vector<std::string> calls = driver->calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
    ASSERT_TRUE(eventually([&] { return driverGot("stop"); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(stopped.load()) << "the stop went on while the callback was still running";
    EXPECT_FALSE(driverGot("disposeBuffers")) << "the driver's buffers were disposed of under the callback";
    blocking.release();
    rogue.join();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(capture->pcmBuffer, nullptr);
    EXPECT_EQ(driver->objectsAlive(), 0);
    capture->sink = &sink;
}

// Each input is converted by its own type, whatever its neighbours' widths; a one-bit input
// among them is silent. Every channel holds the same sample throughout.
TEST_F(HostileEngineTest, inputsOfMixedSampleTypesAreEachConvertedByTheirOwnType)
{
    struct Channel {
        ASIOSampleType type;
        std::vector<uint8_t> sample;  // as the driver stores it
        int16_t to16;
        int32_t to32;
        float toFloat;
    };
    const Channel channels[] = {
        {ASIOSTInt32LSB, {0x00, 0x00, 0x00, 0x40}, 16383, 0x40000000, 0.5f},
        {ASIOSTInt16LSB, {0x00, 0x40}, 16384, 0x40000000, 0.5f},
        {ASIOSTFloat32LSB, {0x00, 0x00, 0x00, 0x3F}, 16383, 1073741823, 0.5f},
        {ASIOSTInt24MSB, {0x40, 0x00, 0x00}, 16383, 0x40000000, 0.5f},
        {ASIOSTFloat64LSB, {0, 0, 0, 0, 0, 0, 0xD0, 0xBF}, -8191, -536870911, -0.25f},
        // 2^18 in the low 20 bits; the bits above are not the sample's.
        {ASIOSTInt32LSB20, {0x00, 0x00, 0xC4, 0xAB}, 16383, 0x40000000, 0.5f},
        {ASIOSTDSDInt8LSB1, {0x55}, 0, 0, 0.0f},
        // -1 in the low 16 bits of a big-endian word.
        {ASIOSTInt32MSB16, {0x12, 0x34, 0xFF, 0xFF}, -1, -65536, -1.0f / 32768},
    };
    const int32_t count = static_cast<int32_t>(std::size(channels));
    driver->script().inputChannels = count;
    driver->script().inputTypes.clear();
    for (const Channel &channel : channels)
        driver->script().inputTypes.push_back(channel.type);

    for (OutputSampleFormat output : {OutputSampleFormat::int16, OutputSampleFormat::int32, OutputSampleFormat::float32}) {
        SCOPED_TRACE(static_cast<int>(output));
        capture->request.outputFormat = output;
        const size_t before = sink.bufferCount();
        start();
        for (int32_t c = 0; c < count; ++c)
            for (int32_t half = 0; half < 2; ++half)
                driver->fillInputWith(c, half, channels[c].sample);
        driver->bufferSwitchTimeInfo(0);
        driver->bufferSwitchTimeInfo(1);
        stopCapture(capture);

        std::vector<RecordedBuffer> buffers = sink.buffers();
        ASSERT_EQ(buffers.size(), before + 1);
        const std::vector<uint8_t> &bytes = buffers.back().bytes;
        const size_t width = static_cast<size_t>(outputSampleBytes(output));
        ASSERT_EQ(bytes.size(), 64 * count * width);
        for (size_t frame = 0; frame < 64; ++frame) {
            for (int32_t c = 0; c < count; ++c) {
                const uint8_t *at = bytes.data() + (frame * count + static_cast<size_t>(c)) * width;
                SCOPED_TRACE(testing::Message() << "frame " << frame << " channel " << c);
                if (output == OutputSampleFormat::int16) {
                    int16_t value;
                    std::memcpy(&value, at, sizeof value);
                    ASSERT_EQ(value, channels[c].to16);
                } else if (output == OutputSampleFormat::int32) {
                    int32_t value;
                    std::memcpy(&value, at, sizeof value);
                    ASSERT_EQ(value, channels[c].to32);
                } else {
                    float value;
                    std::memcpy(&value, at, sizeof value);
                    ASSERT_EQ(value, channels[c].toFloat);
                }
            }
        }
    }
}

TEST_F(HostileEngineTest, inputsLeftWithoutBuffersAreDeliveredAsSilence)
{
    beginCaptureRun();  // the callbacks are driven by hand
    ManualStream stream(2, 8, 48000.0);
    stream.fill(0, 1, std::vector<int32_t>(8, 0x40000000));
    activeDriverInfo.bufferInfos[1].buffers[1] = nullptr;
    prepareBufferPlans(activeDriverInfo);
    currentCaptureState = capture;
    for (int i = 0; i < 2; ++i)
        bufferSwitchTimeInfo(nullptr, i, ASIOTrue);
    std::vector<RecordedBuffer> buffers = sink.buffers();
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].samples(), (std::vector<int16_t>{16383, 0, 16383, 0, 16383, 0, 16383, 0, 16383, 0, 16383, 0,
                                                         16383, 0, 16383, 0}));
    resetCaptureState(capture);
}

// Reset and resync requests and rate changes restart the driver (see driver_events_test.cpp);
// the other notices, and a rate change to the run's own rate, change nothing.
TEST_F(HostileEngineTest, latencyAndBufferSizeNoticesAndTheRunsOwnRateChangeNothing)
{
    start();
    for (int i = 0; i < 3; ++i)
        driver->bufferSwitchTimeInfo(i % 2);
    EXPECT_EQ(driver->asioMessage(kAsioLatenciesChanged, 0), 1);
    EXPECT_EQ(driver->asioMessage(kAsioBufferSizeChange, 128), 0);
    driver->sampleRateDidChange(44100.0);
    EXPECT_FALSE(restartRequested());
    for (int i = 3; i < 6; ++i)
        driver->bufferSwitchTimeInfo(i % 2);
    EXPECT_TRUE(captureIsRunning());
    stopCapture(capture);
    EXPECT_EQ(driver->objectsCreated(), 1);
    std::vector<RecordedBuffer> buffers = sink.buffers();
    EXPECT_EQ(buffers.size(), 5u);
    expectContiguous(buffers);
    EXPECT_EQ(buffers[0].stopTime, 14512);  // 64 buffers at 44100 Hz, unchanged by the notices
}

// ---- Through the filter, with a downstream sink and the driver's own thread.

class HostileFilterTest : public ReliabilityTest {
protected:
    void SetUp() override
    {
        ReliabilityTest::SetUp();
        driver = std::make_unique<FakeAsioDriver>(kDriver);
        driver->script().preferredSize = 256;
        sink = CSinkFilter::Create();
    }
    void TearDown() override
    {
        source.reset();
        if (sink != nullptr)
            sink->Release();
        ReliabilityTest::TearDown();
        driver.reset();
    }

    // A new filter with the driver selected, connected to the sink, both paused.
    void selectAndConnect(CaptureService *service = nullptr)
    {
        source = service != nullptr ? std::make_unique<FilterUnderTest>(*service) : std::make_unique<FilterUnderTest>();
        ASSERT_TRUE(source->created());
        {
            DiagnosticsCapture quiet;
            ASSERT_EQ(source->selector()->SetDriver(kDriver), S_OK);
        }
        ASSERT_EQ(source->connect(sink->InputPin()), S_OK);
        ASSERT_EQ(sink->Run(0), S_OK);
    }
    HRESULT pause()
    {
        DiagnosticsCapture quiet;
        return source->filter()->Pause();
    }
    // Stops the filter on a guarded thread and checks that it came back in time.
    void stopWithin(std::chrono::microseconds period)
    {
        std::chrono::microseconds took = runGuarded("Stop", [&] { EXPECT_EQ(source->filter()->Stop(), S_OK); });
        RecordProperty("stopMicroseconds", static_cast<int>(took.count()));
        EXPECT_LT(took, period + kStopAllowance + kSchedulingSlack);
        EXPECT_FALSE(driver->threadRunning());
        EXPECT_EQ(engineState(), EngineState::idle);
    }
    void closeDown()
    {
        sink->Stop();
        source->disconnect();
    }
    // The samples' times follow each other from [0, D] on. A driver that calls faster than
    // downstream takes the samples fills the ring, whose dropped buffers leave gaps of whole
    // buffers in time; the sample after each gap is a discontinuity (as is the first after a
    // restart of the driver, whose times go on without a gap).
    void expectContiguousSamples()
    {
        std::vector<ReceivedSample> samples = sink->Samples();
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples[0].start, 0);
        const REFERENCE_TIME duration = samples[0].stop - samples[0].start;
        ASSERT_GT(duration, 0);
        for (size_t n = 1; n < samples.size(); ++n) {
            const REFERENCE_TIME gap = samples[n].start - samples[n - 1].stop;
            if (gap != 0) {
                EXPECT_TRUE(samples[n].discontinuity) << "sample " << n;
            }
            EXPECT_GE(gap, 0) << "sample " << n;
            EXPECT_EQ(gap % duration, 0) << "sample " << n;
        }
    }

    std::unique_ptr<FakeAsioDriver> driver;
    std::unique_ptr<FilterUnderTest> source;
    CSinkFilter *sink = nullptr;
};

TEST_F(HostileFilterTest, aDriverThatNeverCallsBackRunsWithoutBuffersAndStops)
{
    driver->script().driverThread = true;  // started, but never released a buffer
    selectAndConnect();
    ASSERT_EQ(pause(), S_OK);
    ASSERT_EQ(source->filter()->Run(0), S_OK);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sink->SampleCount(), 0u);
    stopWithin(0us);
    closeDown();
}

TEST_F(HostileFilterTest, aStopThatWaitsForACallbackHeldUpByDownstreamReturns)
{
    // Downstream holds the only sample, so the delivery waits for one while Stop runs; the
    // driver's callbacks return all the same.
    driver->script().driverThread = true;
    selectAndConnect();
    ASSERT_EQ(pause(), S_OK);
    IMediaSample *held = nullptr;
    ASSERT_EQ(sink->NotifiedAllocator()->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    driver->releaseBuffers(3);
    ASSERT_TRUE(driver->waitForBuffers(3, 10s));
    EXPECT_FALSE(driver->callbackInProgress());
    std::this_thread::sleep_for(10ms);
    stopWithin(5805us);  // 256 frames at 44100 Hz
    held->Release();
    closeDown();
}

TEST_F(HostileFilterTest, callbacksAfterStopReturnedDeliverNothingDownstream)
{
    selectAndConnect();
    ASSERT_EQ(pause(), S_OK);
    ASIOCallbacks *callbacks = driver->callbacks();
    RogueCaller rogue(callbacks, true);
    rogue.start();
    ASSERT_TRUE(eventually([&] { return sink->SampleCount() >= 5; }));
    stopWithin(0us);
    size_t delivered = sink->SampleCount();
    int64_t callsAtStop = rogue.calls();
    ASSERT_TRUE(eventually([&] { return rogue.calls() > callsAtStop + 100; }));
    rogue.stop();
    EXPECT_EQ(sink->SampleCount(), delivered);
    expectContiguousSamples();
    closeDown();
}

TEST_F(HostileFilterTest, twoDriverThreadsAtOnceDeliverContiguousSamples)
{
    selectAndConnect();
    ASSERT_EQ(pause(), S_OK);
    ASSERT_EQ(source->filter()->Run(0), S_OK);
    RogueCaller first(driver->callbacks(), true);
    RogueCaller second(driver->callbacks(), false);
    first.start();
    second.start();
    ASSERT_TRUE(eventually([&] { return sink->SampleCount() >= 100; }));
    stopWithin(0us);
    first.stop();
    second.stop();
    expectContiguousSamples();
    closeDown();
}

TEST_F(HostileFilterTest, aBufferSwitchReenteredFromTheDeliveryIsIgnored)
{
    // Without the ring, buffers go to the sink on the driver's thread, as for other callers.
    static RinglessCaptureService ringless;  // stateless; outlives the fixture's filter
    selectAndConnect(&ringless);
    CaptureState *record = source->object()->captureState();
    ReenteringSink reentering(*record->sink, true);
    record->sink = &reentering;
    ASSERT_EQ(pause(), S_OK);
    for (int i = 0; i < 5; ++i)
        driver->bufferSwitchTimeInfo(i % 2);
    stopWithin(0us);
    record->sink = static_cast<IPLLiveAudioSource *>(source->object()->pin());
    EXPECT_EQ(reentering.reentries, 4);
    EXPECT_EQ(sink->SampleCount(), 4u);
    expectContiguousSamples();
    closeDown();
}

#ifndef _WIN32
// Under Wine the fake driver's class object serves only the apartment that registered it, and a
// restart creates the driver on the run's monitor thread; the end-to-end tests restart the
// installed simulated driver there.
TEST_F(HostileFilterTest, resetAndResyncRequestsMidRunFoldIntoOneRestartAndTheStreamGoesOn)
{
    driver->script().driverThread = true;
    selectAndConnect();
    ASSERT_EQ(pause(), S_OK);
    ASSERT_EQ(source->filter()->Run(0), S_OK);
    driver->releaseBuffers(3);
    ASSERT_TRUE(driver->waitForBuffers(3, 10s));
    // From the test's thread while the driver's thread streams, as a driver's control panel does.
    const int created = driver->objectsCreated();
    {
        DiagnosticsCapture quiet;
        EXPECT_EQ(driver->asioMessage(kAsioResetRequest, 0), 1);
        EXPECT_EQ(driver->asioMessage(kAsioResyncRequest, 0), 1);
        driver->sampleRateDidChange(48000.0);
        ASSERT_TRUE(eventually([&] { return driver->objectsCreated() == created + 1 && driver->threadRunning(); }));
    }
    driver->releaseBuffers(3);
    ASSERT_TRUE(eventually([&] { return sink->SampleCount() == 5u; }));
    EXPECT_EQ(engineState(), EngineState::running);
    stopWithin(5805us);
    EXPECT_EQ(driver->objectsCreated(), created + 1) << "three requests, one restart";
    EXPECT_EQ(driver->objectsAlive(), 0);
    expectContiguousSamples();
    const std::vector<ReceivedSample> samples = sink->Samples();
    ASSERT_EQ(samples.size(), 5u);
    for (size_t n = 0; n < samples.size(); ++n)
        EXPECT_EQ(samples[n].discontinuity, n == 2) << n;
    closeDown();
}
#endif

// A driver that delivers its first buffers from inside start() does so on the thread that runs
// Pause, before Pause can open the gate: those deliveries are refused instead of waiting for
// the gate on that same thread, and Pause returns.
TEST_F(HostileFilterTest, aDriverThatCallsBackFromInsideStartDoesNotHangPause)
{
    driver->script().duringStart = [](FakeAsioDriver &d) {
        d.bufferSwitchTimeInfo(0);
        d.bufferSwitchTimeInfo(1);
    };
    selectAndConnect();
#ifdef _WIN32
    // Under Wine the fake driver's class object serves only the thread whose apartment
    // registered it, so Pause runs here and CTest's timeout stands guard against a hang.
    EXPECT_EQ(pause(), S_OK);
#else
    runGuarded("Pause", [&] { EXPECT_EQ(pause(), S_OK); }, 10s);
#endif
    stopWithin(0us);
    closeDown();
}

#ifndef _WIN32
// Native only: under Wine the fake driver cannot be created again on the session's monitor
// thread, which the restarts below need.

// One plain bufferSwitch from inside start() latches the run to that family, and the driver
// then calls only bufferSwitchTimeInfo: no buffer is taken. The silent-driver watchdog counts
// only buffers the run takes, so it restarts the driver once and then ends the run with an
// error, instead of leaving it muted without one.
TEST_F(HostileFilterTest, aRunWhoseDriverCallsOnlyOutsideTheLatchedFamilyEndsAfterTheWatchdogsRestart)
{
    setSilentDriverWatchdog(true);
    FakeAsioScript &script = driver->script();
    script.duringStart = [](FakeAsioDriver &d) { d.bufferSwitch(0); };
    script.driverThread = true;
    script.period = 2ms;
    script.style = FakeCallbackStyle::timeInfo;
    selectAndConnect();
    const int created = driver->objectsCreated();
    ASSERT_EQ(pause(), S_OK);
    ASSERT_EQ(source->filter()->Run(0), S_OK);
    {
        DiagnosticsCapture quiet;
        ASSERT_TRUE(eventually([&] { return source->object()->lastError().result() != S_OK; }, 30s));
    }
    EXPECT_EQ(source->object()->lastError().result(), ASIOSOURCE_E_DRIVER_SILENT);
    EXPECT_EQ(driver->objectsCreated(), created + 2) << "the start and one restart";
    EXPECT_GT(driver->buffersDelivered(), 10) << "the driver did call back";
    EXPECT_EQ(sink->SampleCount(), 0u);
    stopWithin(0us);
    closeDown();
}

// A driver that asks for a reset on every buffer gets a bounded number of restarts, and then
// its run ends with an error that says why, instead of restarting for as long as it runs.
TEST_F(HostileFilterTest, aDriverAskingForAResetOnEveryBufferIsRestartedABoundedNumberOfTimes)
{
    FakeAsioScript &script = driver->script();
    script.driverThread = true;
    script.period = 2ms;
    script.beforeEachBuffer = [](FakeAsioDriver &d, int32_t) { d.asioMessage(kAsioResetRequest, 0); };
    selectAndConnect();
    const int created = driver->objectsCreated();
    {
        DiagnosticsCapture quiet;
        ASSERT_EQ(source->filter()->Pause(), S_OK);
        ASSERT_EQ(source->filter()->Run(0), S_OK);
        ASSERT_TRUE(eventually([&] { return source->object()->lastError().result() != S_OK; }, 30s));
    }
    EXPECT_EQ(source->object()->lastError().result(), ASIOSOURCE_E_TOO_MANY_RESTARTS);
    EXPECT_NE(source->object()->lastError().text().find("6 restarts within 10 s"), std::string::npos)
        << source->object()->lastError().text();
    EXPECT_EQ(driver->objectsCreated(), created + 1 + kRestartLimit) << "the start and five restarts";
    EXPECT_EQ(driver->objectsAlive(), 0) << "the run ended";
    stopWithin(0us);
    closeDown();
}
#endif

struct OddDriver {
    const char *name;
    int32_t inputs;
    double rate;
    std::vector<double> accepted;
    int32_t preferredSize;
    std::vector<ASIOSampleType> inputTypes;
    FilterUnderTest::Format format;  // after SetDriver
    EngineState state;               // after Pause
    int samples;                     // after three buffer switches
    int sampleBytes;
};

void PrintTo(const OddDriver &c, std::ostream *out) { *out << c.name; }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const FilterUnderTest::Format kDefaultFormat{2, 16, 44100};

const OddDriver kOddDrivers[] = {
    // The default format's two inputs are not there: the start fails rather than fill it.
    {"noInputs", 0, 48000.0, {44100.0}, 256, {}, kDefaultFormat, EngineState::idle, 0, 0},
    {"fortyInputs", 40, 48000.0, {44100.0}, 256, {}, {32, 16, 44100}, EngineState::running, 2, 256 * 32 * 2},
    // Neither can the driver be brought to the format's rate.
    {"rateNotANumber", 2, kNaN, {}, 256, {}, kDefaultFormat, EngineState::idle, 0, 0},
    // A start that fails releases its driver at once.
    {"rateZeroRefused", 2, 0.0, {}, 256, {}, kDefaultFormat, EngineState::idle, 0, 0},
    {"rateZeroReplaced", 2, 0.0, {44100.0}, 256, {}, kDefaultFormat, EngineState::running, 2, 256 * 2 * 2},
    {"rate192000Lowered", 4, 192000.0, {44100.0, 192000.0}, 256, {}, {4, 16, 44100}, EngineState::running, 2,
     256 * 4 * 2},
    // The format offers the only rate the driver has, and the start keeps it.
    {"rate192000Kept", 4, 192000.0, {192000.0}, 256, {}, {4, 16, 192000}, EngineState::running, 2, 256 * 4 * 2},
    {"preferredSizeZero", 2, 44100.0, {44100.0}, 0, {}, kDefaultFormat, EngineState::running, 0, 0},
    {"preferredSizeOne", 2, 44100.0, {44100.0}, 1, {}, kDefaultFormat, EngineState::running, 2, 4},
    {"preferredSize8192", 2, 44100.0, {44100.0}, 8192, {}, kDefaultFormat, EngineState::running, 2, 8192 * 4},
    {"sampleTypeChangesBetweenChannels", 3, 44100.0, {44100.0}, 256, {ASIOSTInt32LSB, ASIOSTInt16LSB, ASIOSTInt24LSB},
     {3, 16, 44100}, EngineState::running, 2, 256 * 3 * 2},
#ifndef _WIN32
    // Shows the modal message box, which only the native platform answers by itself.
    {"firstChannelUnsupported", 2, 44100.0, {44100.0}, 256, {ASIOSTDSDInt8MSB1, ASIOSTInt32LSB}, kDefaultFormat,
     EngineState::running, 0, 0},
#endif
};

class OddDriverTest : public HostileFilterTest, public ::testing::WithParamInterface<OddDriver> {};

TEST_P(OddDriverTest, theFilterRunsItWithADefinedOutcomeAndStops)
{
    const OddDriver &c = GetParam();
    FakeAsioScript &script = driver->script();
    script.inputChannels = c.inputs;
    script.sampleRate = c.rate;
    script.acceptedRates = c.accepted;
    script.preferredSize = c.preferredSize;
    script.inputTypes = c.inputTypes;
    script.driverThread = true;
    selectAndConnect();
    EXPECT_EQ(source->offeredFormat(), c.format);

    ASSERT_EQ(pause(), S_OK);
    ASSERT_EQ(source->filter()->Run(0), S_OK);
    EXPECT_EQ(engineState(), c.state);
    if (c.state == EngineState::running) {
        driver->releaseBuffers(3);
        ASSERT_TRUE(driver->waitForBuffers(3, 10s));
        // Stop may drop what the pin has not yet delivered: stop once the sink has it.
        if (c.samples > 0) {
            EXPECT_TRUE(sink->WaitForSamples(static_cast<size_t>(c.samples), 10s));
        }
    }
    stopWithin(0us);
    std::vector<ReceivedSample> samples = sink->Samples();
    ASSERT_EQ(samples.size(), static_cast<size_t>(c.samples));
    for (const ReceivedSample &sample : samples)
        EXPECT_EQ(sample.actualLength, c.sampleBytes);
    if (samples.size() == 2) {
        EXPECT_EQ(samples[1].start, samples[0].stop);
    }
    EXPECT_EQ(driver->objectsAlive(), 0);
    closeDown();
}

INSTANTIATE_TEST_SUITE_P(Drivers, OddDriverTest, ::testing::ValuesIn(kOddDrivers),
                         [](const ::testing::TestParamInfo<OddDriver> &info) { return std::string(info.param.name); });

}  // namespace
