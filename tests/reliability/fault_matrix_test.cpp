// Every driver call that probing and starting make, failing in turn: what is printed, what the
// probe answers, which state the engine is left in, the pin's format, and that the next Stop,
// Pause and driver selection work and nothing stays behind. One table drives both the engine's
// own entry points and the filter through COM. Then driver calls that block (a stop, a panel)
// while another driver's filter goes on, and a reset asked for from inside a panel.
#include "tests/reliability/reliability_support.h"
#include "tests/support/sink_filter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The fake is built under this name and the engine and the filter are asked for the same one, so
// both tests reach the fake without holding a pointer to it.
const char kDriver[] = "Matrix ASIO";

enum class Phase { probe, start };

// The code is whatever the named call returns: an HRESULT for CreateInstance, 0 as a false answer
// for init, an ASIO error for the rest. With callsToPass at 0 the very next call fails;
// getChannelInfo with 3 lets three channels through and fails on the fourth.
struct Fault {
    const char *method;
    int32_t code;
    int callsToPass;
};

struct FaultCase {
    const char *name;
    Phase phase;
    std::vector<Fault> faults;
    // The driver's rate and the rates it accepts, set just before the faulty phase.
    double driverRate;
    std::vector<double> acceptedRates;
    std::vector<std::string> printed;  // during the faulty phase
    // Start rows hold false here, but nothing reads it for them, since only the probe branch of
    // the engine test compares it.
    bool probeSucceeds;                // probe rows: probeDriver's answer
    // For a start row this is the furthest point reached before the failure, not what the tests
    // expect to find afterwards; stateAfter turns every value but running into idle.
    EngineState state;                 // right after the phase
    // Whether createBuffers had succeeded. The tests expect live buffers only if the engine is
    // also still running, so start_getLatencies has true here and yet must end with none.
    bool buffersMade;
    // Only the filter test reads this. Start rows have 44100 because their driver is selected
    // before the faults are armed, so that probe succeeds and sets the format.
    int formatRate;  // the pin's rate after the phase (6 channels, 16 bits); 0: the default format stays
};

// GoogleTest finds this overload by argument type and shows the row's name in a failure message
// instead of dumping the structure.
void PrintTo(const FaultCase &c, std::ostream *out) { *out << c.name; }

// The fake's script for every row: 6 inputs, 2 outputs, 256 frames.
void scriptDriver(FakeAsioDriver &driver)
{
    // Besides SetUp, both tests call this after the faulty phase to undo the row's rate settings.
    // It writes only these script fields and does not clear faults that are still armed.
    FakeAsioScript &script = driver.script();
    script.inputChannels = 6;
    script.outputChannels = 2;
    script.preferredSize = 256;
    script.sampleRate = 48000.0;
    script.acceptedRates = {44100.0, 48000.0};
}

// These texts must stay defined above kFaultCases: objects in one source file are initialized in
// order of definition, and the table copies them while it is being built. They can be shared by
// all rows because no row changes the channels or sizes; only the rate varies, so that one is a
// function.
const std::string kId = printed::identity();
const std::string kChannels = printed::channels(6, 2);
const std::string kSizes = printed::bufferSize(64, 4096, 256, -1);
const std::string kReady = printed::outputReady(true);
const std::string kLatencies = printed::latencies(512, 1024);
const std::string kStarted = printed::started();
std::string rate(double value) { return printed::rate(value); }

const std::vector<double> kUsualRates = {44100.0, 48000.0};
constexpr int32_t kBroken = ASE_HWMalfunction;

const FaultCase kFaultCases[] = {
    // name, phase, faults, driver rate, accepted, printed, probe, state, buffers, format rate
    {"probe_creationRefused", Phase::probe, {{"CreateInstance", static_cast<int32_t>(E_OUTOFMEMORY), 0}}, 48000.0,
     kUsualRates, {}, false, EngineState::idle, false, 0},
    {"probe_initRefused", Phase::probe, {{"init", 0, 0}}, 48000.0, kUsualRates, {}, false, EngineState::idle, false, 0},
    {"probe_getChannels", Phase::probe, {{"getChannels", kBroken, 0}}, 48000.0, kUsualRates, {kId}, false,
     EngineState::idle, false, 0},
    {"probe_getBufferSize", Phase::probe, {{"getBufferSize", kBroken, 0}}, 48000.0, kUsualRates, {kId, kChannels},
     false, EngineState::idle, false, 0},
    {"probe_getSampleRate", Phase::probe, {{"getSampleRate", kBroken, 0}}, 48000.0, kUsualRates,
     {kId, kChannels, kSizes}, false, EngineState::idle, false, 0},
    {"probe_forcedRateRefused", Phase::probe, {{"canSampleRate", ASE_NoClock, 0}, {"setSampleRate", kBroken, 0}}, 0.0,
     {44100.0}, {kId, kChannels, kSizes, rate(0.0)}, false, EngineState::idle, false, 0},
    {"probe_forcedRateNotReadBack", Phase::probe, {{"canSampleRate", ASE_NoClock, 0}, {"getSampleRate", kBroken, 1}},
     0.0, {44100.0}, {kId, kChannels, kSizes, rate(0.0)}, false, EngineState::idle, false, 0},
    // The probe fails, but it has read the channels and a positive rate, so the format follows them.
    {"probe_rateAbove96000Refused", Phase::probe, {}, 192000.0, {192000.0}, {kId, kChannels, kSizes, rate(192000.0)},
     false, EngineState::idle, false, 192000},
    {"probe_canSampleRate", Phase::probe, {{"canSampleRate", kBroken, 0}}, 48000.0, kUsualRates,
     {kId, kChannels, kSizes, rate(48000.0), kReady}, true, EngineState::idle, false, 48000},
    {"probe_setSampleRate", Phase::probe, {{"setSampleRate", kBroken, 0}}, 48000.0, kUsualRates,
     {kId, kChannels, kSizes, rate(48000.0), kReady}, true, EngineState::idle, false, 48000},
    {"probe_outputReady", Phase::probe, {{"outputReady", ASE_NotPresent, 0}}, 48000.0, kUsualRates,
     {kId, kChannels, kSizes, rate(44100.0), printed::outputReady(false)}, true, EngineState::idle, false, 44100},

    {"start_creationRefused", Phase::start, {{"CreateInstance", static_cast<int32_t>(E_OUTOFMEMORY), 0}}, 48000.0,
     kUsualRates, {}, false, EngineState::idle, false, 44100},
    {"start_initRefused", Phase::start, {{"init", 0, 0}}, 48000.0, kUsualRates, {}, false, EngineState::held, false,
     44100},
    {"start_getChannels", Phase::start, {{"getChannels", kBroken, 0}}, 48000.0, kUsualRates, {kId}, false,
     EngineState::configured, false, 44100},
    {"start_getBufferSize", Phase::start, {{"getBufferSize", kBroken, 0}}, 48000.0, kUsualRates, {kId, kChannels},
     false, EngineState::configured, false, 44100},
    {"start_getSampleRate", Phase::start, {{"getSampleRate", kBroken, 0}}, 48000.0, kUsualRates,
     {kId, kChannels, kSizes}, false, EngineState::configured, false, 44100},
    {"start_forcedRateRefused", Phase::start, {{"canSampleRate", ASE_NoClock, 0}, {"setSampleRate", kBroken, 0}}, 0.0,
     {44100.0}, {kId, kChannels, kSizes, rate(0.0)}, false, EngineState::configured, false, 44100},
    {"start_forcedRateNotReadBack", Phase::start, {{"canSampleRate", ASE_NoClock, 0}, {"getSampleRate", kBroken, 1}},
     0.0, {44100.0}, {kId, kChannels, kSizes, rate(0.0)}, false, EngineState::configured, false, 44100},
    {"start_rateAbove96000Refused", Phase::start, {}, 192000.0, {192000.0}, {kId, kChannels, kSizes, rate(192000.0)},
     false, EngineState::configured, false, 44100},
    // The connection's rate is asked for again once the static data are read.
    {"start_canSampleRate", Phase::start, {{"canSampleRate", kBroken, 0}}, 48000.0, kUsualRates,
     {kId, kChannels, kSizes, rate(48000.0), kReady, rate(44100.0), kLatencies, kStarted}, false, EngineState::running,
     true, 44100},
    {"start_setSampleRate", Phase::start, {{"setSampleRate", kBroken, 0}}, 48000.0, kUsualRates,
     {kId, kChannels, kSizes, rate(48000.0), kReady, rate(44100.0), kLatencies, kStarted}, false, EngineState::running,
     true, 44100},
    {"start_outputReady", Phase::start, {{"outputReady", ASE_NotPresent, 0}}, 48000.0, kUsualRates,
     {kId, kChannels, kSizes, rate(44100.0), printed::outputReady(false), kLatencies, kStarted}, false,
     EngineState::running, true, 44100},
    {"start_createBuffers", Phase::start, {{"createBuffers", ASE_NoMemory, 0}}, 48000.0, kUsualRates,
     {kId, kChannels, kSizes, rate(44100.0), kReady}, false, EngineState::configured, false, 44100},
    {"start_getChannelInfo", Phase::start, {{"getChannelInfo", ASE_InvalidParameter, 3}}, 48000.0, kUsualRates,
     {kId, kChannels, kSizes, rate(44100.0), kReady}, false, EngineState::configured, true, 44100},
    {"start_getLatencies", Phase::start, {{"getLatencies", kBroken, 0}}, 48000.0, kUsualRates,
     {kId, kChannels, kSizes, rate(44100.0), kReady}, false, EngineState::configured, true, 44100},
    {"start_start", Phase::start, {{"start", kBroken, 0}}, 48000.0, kUsualRates,
     {kId, kChannels, kSizes, rate(44100.0), kReady, kLatencies}, false, EngineState::configured, true, 44100},
};

// Any state but idle means that the engine holds exactly one driver object, so a second one left
// behind by a failed attempt would show up as well.
int driverObjectsFor(EngineState state) { return state == EngineState::idle ? 0 : 1; }

// A start that fails releases its driver (and disposes of its buffers) at once: the states
// of the table are where the driver got to, which the engine no longer keeps.
EngineState stateAfter(const FaultCase &c)
{
    // For example, start_createBuffers is listed as configured and becomes idle, while
    // start_outputReady stays running. Probe rows pass through unchanged; the table already has
    // them as idle.
    return c.phase == Phase::start && c.state != EngineState::running ? EngineState::idle : c.state;
}

// The base is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FaultMatrix : public ReliabilityTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override
    {
        ReliabilityTest::SetUp();
        driver = std::make_unique<FakeAsioDriver>(kDriver);
        scriptDriver(*driver);
    }
    void TearDown() override
    {
        // The fake has to live through the base's TearDown, so that objects released up to then
        // are counted, and the count must be read before reset destroys the fake that keeps it.
        ReliabilityTest::TearDown();
        EXPECT_EQ(driver->objectsAlive(), 0) << "a driver object outlived the engine";
        driver.reset();
    }

    // The row's driver settings and faults, armed for the phase that comes next.
    void armFaults()
    {
        // Call this right before the phase under test. Armed any earlier, a start row's faults
        // would be used up by the probe that SetDriver makes in the filter test.
        const FaultCase &c = GetParam();
        driver->script().sampleRate = c.driverRate;
        driver->script().acceptedRates = c.acceptedRates;
        // Faults on different methods can be armed together. In the forcedRateNotReadBack rows
        // canSampleRate fails at once, while getSampleRate passes once, giving the printed 0.0,
        // and fails when the rate is read again.
        for (const Fault &fault : c.faults)
            driver->failNext(fault.method, fault.code, fault.callsToPass);
    }

    std::unique_ptr<FakeAsioDriver> driver;
};

TEST_P(FaultMatrix, theEngineReportsTheFaultEndsInItsStateAndRecovers)
{
    const FaultCase &c = GetParam();
    CaptureState *capture = createCaptureState();
    RecordingSink sink;
    capture->sink = &sink;
    // What the filter's pin asks for with the probed format: every input at 44100 Hz.
    capture->request = CaptureRequest{44100.0, 0, 6, OutputSampleFormat::int16, 44100.0};

    {
        armFaults();
        DiagnosticsCapture out;
        if (c.phase == Phase::probe) {
            DriverInfo info{};
            EXPECT_EQ(probeDriver(kDriver, &info), c.probeSucceeds);
            if (c.printed.empty()) {
                EXPECT_EQ(info.numInputChannels, 0);
                EXPECT_EQ(info.sampleRate, 0.0);
            }
        } else {
            // The start's result says whether the driver got to run.
            EXPECT_EQ(startCapture(capture, kDriver) == CaptureError::none, c.state == EngineState::running);
        }
        EXPECT_EQ(out.text(), printed::join(c.printed));
    }
    const EngineState reached = stateAfter(c);
    EXPECT_EQ(engineState(), reached);
    EXPECT_EQ(driver->hasBuffers(), c.buffersMade && reached == EngineState::running);
    EXPECT_EQ(driver->objectsAlive(), driverObjectsFor(reached));

    // The next stop releases everything.
    driver->clearCalls();
    EXPECT_EQ(stopCapture(capture), 0);
    EXPECT_EQ(engineState(), EngineState::idle);
    EXPECT_EQ(driver->objectsAlive(), 0);
    EXPECT_FALSE(driver->hasBuffers());
    if (reached == EngineState::running) {
        EXPECT_EQ(driver->calls(), (std::vector<std::string>{"stop", "disposeBuffers", "release"}));
    } else {
        EXPECT_TRUE(driver->calls().empty());
    }
    EXPECT_EQ(capture->pcmBuffer, nullptr);

    // The next start and probe, without faults, work as on a fresh engine.
    scriptDriver(*driver);
    {
        DiagnosticsCapture quiet;
        startCapture(capture, kDriver);
    }
    ASSERT_EQ(engineState(), EngineState::running);
    size_t before = sink.bufferCount();
    driver->bufferSwitchTimeInfo(0);
    driver->bufferSwitchTimeInfo(1);
    ASSERT_EQ(sink.bufferCount(), before + 1);
    EXPECT_EQ(sink.buffers().back().startTime, 0);
    EXPECT_EQ(sink.buffers().back().byteCount, 256 * 6 * 2);
    stopCapture(capture);

    DriverInfo info{};
    {
        DiagnosticsCapture quiet;
        EXPECT_TRUE(probeDriver(kDriver, &info));
    }
    EXPECT_EQ(info.numInputChannels, 6);
    EXPECT_EQ(engineState(), EngineState::idle);
    EXPECT_EQ(driver->objectsAlive(), 0);
    destroyCaptureState(capture);
}

TEST_P(FaultMatrix, theFilterKeepsOrTakesTheFormatAndRecoversThroughCom)
{
    const FaultCase &c = GetParam();
    FilterUnderTest source;
    ASSERT_TRUE(source.created());
    CSinkFilter *sink = CSinkFilter::Create();
    const FilterUnderTest::Format defaultFormat{2, 16, 44100};
    const FilterUnderTest::Format probedFormat{6, 16, 44100};

    if (c.phase == Phase::probe) {
        armFaults();
        DiagnosticsCapture out;
        // A driver whose object cannot be created is not selected with success.
        const bool created = c.faults.empty() || std::string(c.faults[0].method) != "CreateInstance";
        EXPECT_EQ(source.selector()->SetDriver(kDriver), created ? S_OK : c.faults[0].code);
        EXPECT_EQ(out.text(), printed::join(c.printed));
    } else {
        DiagnosticsCapture quiet;
        EXPECT_EQ(source.selector()->SetDriver(kDriver), S_OK);
    }
    FilterUnderTest::Format expected = c.formatRate == 0 ? defaultFormat : FilterUnderTest::Format{6, 16, c.formatRate};
    EXPECT_EQ(source.offeredFormat(), expected);
    ASSERT_EQ(source.connect(sink->InputPin()), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);

    if (c.phase == Phase::start) {
        armFaults();
        DiagnosticsCapture out;
        EXPECT_EQ(source.filter()->Pause(), S_OK);
        EXPECT_EQ(out.text(), printed::join(c.printed));
        EXPECT_EQ(engineState(), stateAfter(c));
        EXPECT_EQ(driver->hasBuffers(), c.buffersMade && stateAfter(c) == EngineState::running);
        if (c.state == EngineState::running) {
            driver->bufferSwitchTimeInfo(0);
            driver->bufferSwitchTimeInfo(1);
            EXPECT_TRUE(deliveriesSettled(source.object()));
            EXPECT_EQ(sink->SampleCount(), 1u);
        }
        FILTER_STATE state = State_Stopped;
        EXPECT_EQ(source.filter()->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Paused);
    }

    EXPECT_EQ(source.filter()->Stop(), S_OK);
    EXPECT_EQ(engineState(), EngineState::idle);
    EXPECT_EQ(driver->objectsAlive(), 0);

    // The next Pause captures into the sink, unless the connection's rate is one the driver no
    // longer runs at: then it fails naming both rates; the next selection probes afresh.
    scriptDriver(*driver);
    size_t before = sink->SampleCount();
    {
        DiagnosticsCapture quiet;
        EXPECT_EQ(source.filter()->Pause(), S_OK);
    }
    if (expected.sampleRate == 44100 || expected.sampleRate == 48000) {
        EXPECT_EQ(engineState(), EngineState::running);
        driver->bufferSwitchTimeInfo(0);
        driver->bufferSwitchTimeInfo(1);
        EXPECT_TRUE(deliveriesSettled(source.object()));
        EXPECT_EQ(sink->SampleCount(), before + 1);
    } else {
        EXPECT_EQ(engineState(), EngineState::idle);
        EXPECT_EQ(source.object()->lastError().result(), ASIOSOURCE_E_RATE_REFUSED);
        EXPECT_NE(source.object()->lastError().text().find("48000 Hz"), std::string::npos);
        EXPECT_NE(source.object()->lastError().text().find(std::to_string(expected.sampleRate) + " Hz"), std::string::npos);
        EXPECT_EQ(sink->SampleCount(), before);
    }
    EXPECT_EQ(source.filter()->Stop(), S_OK);
    EXPECT_EQ(engineState(), EngineState::idle);

    sink->Stop();
    source.disconnect();
    {
        DiagnosticsCapture quiet;
        EXPECT_EQ(source.selector()->SetDriver("Another ASIO"), S_OK);
        EXPECT_EQ(source.selector()->SetDriver(kDriver), S_OK);
    }
    EXPECT_EQ(source.offeredFormat(), probedFormat);
    EXPECT_EQ(driver->objectsAlive(), 0);
    sink->Release();
}

// Each row runs through both tests under its own name, so row names must be unique and use only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(EachFailingCall, FaultMatrix, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// How long a blocking driver call holds its caller in the tests below. Calls of other drivers'
// filters must return well before it ends: they may take at most half of it.
constexpr std::chrono::milliseconds kBlockingCall(2000);
constexpr std::chrono::milliseconds kPromptCall(kBlockingCall / 2);

// A driver call that blocks until the test lets it go, or kBlockingCall at the longest.
class BlockedCall {
public:
    void block()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait_for(hold, kBlockingCall, [this] { return m_released; });
    }
    bool waitUntilInside()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_inside; });
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_released = false;
};

// A filter on its own driver, connected to a sink of its own.
struct ConnectedSource {
    explicit ConnectedSource(const char *driverName) : name(driverName)
    {
        DiagnosticsCapture quiet;
        EXPECT_EQ(source.selector()->SetDriver(driverName), S_OK);
        EXPECT_EQ(source.connect(sink->InputPin()), S_OK);
        EXPECT_EQ(sink->Pause(), S_OK);
    }
    ~ConnectedSource()
    {
        source.filter()->Stop();
        sink->Stop();
        source.disconnect();
        sink->Release();
    }
    HRESULT pause()
    {
        DiagnosticsCapture quiet;
        return source.filter()->Pause();
    }

    const char *name;
    FilterUnderTest source;
    CSinkFilter *sink = CSinkFilter::Create();
};

// Runs `call` on this thread and says how long it took.
std::chrono::milliseconds timed(const std::function<void()> &call)
{
    const auto begin = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
}

class BlockingDriverTest : public ReliabilityTest {
protected:
    // What a filter on the other driver does while one driver's call blocks: each returns
    // promptly.
    void expectTheOtherFilterUnhindered(ConnectedSource &beside)
    {
        ComRef<IAMStreamConfig> streams;
        ASSERT_EQ(beside.source.pin()->QueryInterface(IID_IAMStreamConfig, streams.outVoid()), S_OK);
        int count = 0, size = 0;
        EXPECT_LT(timed([&] { EXPECT_EQ(streams->GetNumberOfCapabilities(&count, &size), S_OK); }), kPromptCall)
            << "GetNumberOfCapabilities";
        EXPECT_LT(timed([&] { EXPECT_EQ(beside.source.filter()->Stop(), S_OK); }), kPromptCall) << "Stop";
        EXPECT_LT(timed([&] {
                      DiagnosticsCapture quiet;
                      EXPECT_EQ(beside.source.selector()->SetDriver(beside.name), S_OK);
                  }),
                  kPromptCall)
            << "SetDriver";
        EXPECT_LT(timed([&] { EXPECT_EQ(beside.pause(), S_OK); }), kPromptCall) << "Pause";
        EXPECT_EQ(beside.source.object()->lastError().result(), S_OK);
        EXPECT_LT(timed([&] { EXPECT_EQ(beside.source.filter()->Stop(), S_OK); }), kPromptCall) << "Stop again";
    }

    // Opens the driver's control panel on a host's thread, with COM initialised.
    static std::thread showPanelOnAHostThread(IPLASIOSourceConfig *config)
    {
        return std::thread([config] {
            CoInitialize(nullptr);
            EXPECT_EQ(config->ShowDriverControlPanel(), S_OK);
            CoUninitialize();
        });
    }

    // Installed after the fixture's set-up has cleared the registry.
    void SetUp() override
    {
        ReliabilityTest::SetUp();
        blockingDriver = std::make_unique<FakeAsioDriver>("Blocking ASIO");
        otherDriver = std::make_unique<FakeAsioDriver>("Beside ASIO");
    }
    void TearDown() override
    {
        ReliabilityTest::TearDown();
        otherDriver.reset();
        blockingDriver.reset();
    }

    std::unique_ptr<FakeAsioDriver> blockingDriver;
    std::unique_ptr<FakeAsioDriver> otherDriver;
    BlockedCall held;
};

TEST_F(BlockingDriverTest, aDriverWhoseStopBlocksHoldsUpNoFilterOnAnotherDriver)
{
    blockingDriver->script().duringStop = [this](FakeAsioDriver &) { held.block(); };
    ConnectedSource slow("Blocking ASIO");
    ConnectedSource beside("Beside ASIO");
    ASSERT_EQ(slow.pause(), S_OK);
    ASSERT_EQ(beside.pause(), S_OK);
    ASSERT_TRUE(captureIsRunning(slow.source.object()->captureState()));

    std::thread stopping([&] { EXPECT_EQ(slow.source.filter()->Stop(), S_OK); });
    ASSERT_TRUE(held.waitUntilInside());
    expectTheOtherFilterUnhindered(beside);
    held.release();
    stopping.join();
    EXPECT_EQ(blockingDriver->objectsAlive(), 0);
}

#ifndef _WIN32
// Under Wine the fake driver's class object serves only the thread that registered it, so the
// panel, which loads the driver of a stopped filter, runs on the test's thread there.
TEST_F(BlockingDriverTest, aStoppedFiltersOpenPanelHoldsUpNoFilterOnAnotherDriver)
{
    blockingDriver->script().controlPanel = [this](FakeAsioDriver &) {
        held.block();
        return ASE_OK;
    };
    ConnectedSource slow("Blocking ASIO");
    ConnectedSource beside("Beside ASIO");
    ASSERT_EQ(beside.pause(), S_OK);
    ComRef<IPLASIOSourceConfig> config;
    ASSERT_EQ(slow.source.filter()->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()), S_OK);

    std::thread panel = showPanelOnAHostThread(config.get());
    ASSERT_TRUE(held.waitUntilInside());
    expectTheOtherFilterUnhindered(beside);
    held.release();
    panel.join();
    EXPECT_EQ(blockingDriver->objectsAlive(), 0);
}
#endif

// The panel of a running filter's driver is asked on the running driver; the filter's own
// Stop does not wait for it.
TEST_F(BlockingDriverTest, aRunningFiltersOpenPanelHoldsUpNeitherItsOwnStopNorAnotherFilter)
{
    blockingDriver->script().controlPanel = [this](FakeAsioDriver &) {
        held.block();
        return ASE_OK;
    };
    ConnectedSource slow("Blocking ASIO");
    ConnectedSource beside("Beside ASIO");
    ASSERT_EQ(slow.pause(), S_OK);
    ASSERT_EQ(beside.pause(), S_OK);
    ComRef<IPLASIOSourceConfig> config;
    ASSERT_EQ(slow.source.filter()->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()), S_OK);

    std::thread panel = showPanelOnAHostThread(config.get());
    ASSERT_TRUE(held.waitUntilInside());
    expectTheOtherFilterUnhindered(beside);
    EXPECT_LT(timed([&] { EXPECT_EQ(slow.source.filter()->Stop(), S_OK); }), kPromptCall) << "its own Stop";
    held.release();
    panel.join();
    EXPECT_EQ(blockingDriver->objectsAlive(), 0) << "the panel's reference went with the panel";
}

#ifndef _WIN32
// Native only: under Wine the fake driver cannot be created again on the session's monitor
// thread, where the restart makes its new object.
//
// A reset asked for from inside the running driver's panel restarts the driver once the panel
// has returned, on a new object only once the first is gone: a driver that serves one object
// at a time goes on streaming.
TEST_F(BlockingDriverTest, aResetAskedForFromInsideTheRunningDriversPanelWaitsForThePanel)
{
    FakeAsioScript &script = blockingDriver->script();
    script.singleInstance = true;
    std::atomic<int> aliveDuringPanel{-1};
    script.controlPanel = [&](FakeAsioDriver &d) {
        d.asioMessage(kAsioResetRequest, 0);
        // Long enough for the monitor to notice the request many times over.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        aliveDuringPanel = d.objectsAlive();
        return ASE_OK;
    };
    ConnectedSource slow("Blocking ASIO");
    ASSERT_EQ(slow.pause(), S_OK);
    const int created = blockingDriver->objectsCreated();
    ComRef<IPLASIOSourceConfig> config;
    ASSERT_EQ(slow.source.filter()->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()), S_OK);
    EXPECT_EQ(config->ShowDriverControlPanel(), S_OK);
    EXPECT_EQ(aliveDuringPanel.load(), 1) << "no second object while the first is inside its panel";
    {
        DiagnosticsCapture quiet;
        EXPECT_TRUE(eventually([&] {
            const SessionCounts counts = sessionCounts("Blocking ASIO");
            return counts.running && counts.driverStarts == 2;
        }));
    }
    EXPECT_EQ(blockingDriver->objectsCreated(), created + 1);
    EXPECT_EQ(blockingDriver->objectsAlive(), 1);
    EXPECT_EQ(slow.source.object()->lastError().result(), S_OK) << slow.source.object()->lastError().text();
    for (int32_t half : {0, 1, 0})
        blockingDriver->bufferSwitchTimeInfo(half);
    EXPECT_TRUE(slow.sink->WaitForSamples(1, std::chrono::seconds(10))) << "the restarted driver streams";
    EXPECT_EQ(slow.source.filter()->Stop(), S_OK);
}
#endif

}  // namespace
