// Probing, starting and stopping through the fake driver: the steps, their codes, what
// they print, and the engine's handling of runs, records and drivers across calls.
#include "tests/asio/engine_test_support.h"

#include "tests/support/fake_asio_driver.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "baseclasses/base_object.h"

namespace {

// What the identity step prints for the fake. asioVersion is 0 and driverVersion 7 because those
// are the values the record holds after init, so a change in the fake's answers has to be made
// here too.
const char *const kIdentityLines = "asioVersion:   0\n"
                                   "driverVersion: 7\n"
                                   "Name:          Fake ASIO\n"
                                   "ErrorMessage:  No ASIO Driver Error\n";
// What the static-data step prints, one line per setting in the order read. The failure table
// further down counts these lines to tell how far a broken read got.
const char *const kStaticLines = "ASIOGetChannels (inputs: 2, outputs: 2);\n"
                                 "ASIOGetBufferSize (min: 64, max: 4096, preferred: 512, granularity: -1);\n"
                                 "ASIOGetSampleRate (sampleRate: 44100.000000);\n"
                                 "ASIOOutputReady(); - Supported\n";
// The latencies line comes from creating the buffers, the message after it from the start itself.
// The spelling of the message is part of the expected text and must match the engine's output byte
// for byte.
const char *const kStartLines = "ASIOGetLatencies (input: 512, output: 1024);\n"
                                "\nASIO Driver started succefully.\n\n";

// Compares whole log entries. An entry that carries arguments, such as "getChannelInfo in 0", is
// not counted under its bare method name; tests that need that match on the prefix instead.
int countOf(const std::vector<std::string> &calls, const std::string &call)
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Looks at raw bytes, so for a struct any padding has to be zero as well as the named fields.
bool isAllZero(const void *memory, size_t bytes)
{
    const uint8_t *p = static_cast<const uint8_t *>(memory);
    return std::all_of(p, p + bytes, [](uint8_t b) { return b == 0; });
}

// Gives each test a fake registered under the name "Fake", a sink that keeps recorded buffers and
// one capture record wired to that sink. Tests either go through probeDriver and startCapture,
// which load the driver by name, or attach the fake by hand to run a single engine step.
class LifecycleTest : public EngineTest {
protected:
    // The base set-up runs before the fake and the record are made, and the tear-down undoes the
    // three in a matching order.
    void SetUp() override
    {
        EngineTest::SetUp();
        fake = std::make_unique<FakeAsioDriver>("Fake");
        capture = createCaptureState();
        capture->sink = &sink;
    }
    // The record goes first because destroying a record that is still running stops its run, and
    // that calls into the fake. A test may therefore end with the capture running. The fake has to
    // outlive both the record and the base tear-down.
    void TearDown() override
    {
        destroyCaptureState(capture);
        EngineTest::TearDown();
        fake.reset();
    }

    // The engine's handle on the fake, as loadDriver would leave it, for the single steps.
    void attachDriver() { currentDriver = fake->createObject(); }
    // Gives back the reference taken by attachDriver and clears the engine's pointer, so that a
    // later step finds no driver instead of a released object. Calling it with nothing attached is
    // harmless.
    void detachDriver()
    {
        if (currentDriver != nullptr)
            currentDriver->Release();
        currentDriver = nullptr;
    }

    std::unique_ptr<FakeAsioDriver> fake;
    RecordingSink sink;
    // Created in SetUp and handed back to destroyCaptureState in TearDown, so a test that wants to
    // destroy a record midway makes its own.
    CaptureState *capture = nullptr;
};

TEST_F(LifecycleTest, aProbeReadsTheDriversFactsPrintsThemAndReleasesTheDriver)
{
    DriverInfo info{};
    DiagnosticsCapture out;
    EXPECT_TRUE(probeDriver("Fake", &info));
    EXPECT_EQ(out.text(), std::string(kIdentityLines) + kStaticLines);

    EXPECT_EQ(info.identity.asioVersion, 0);
    EXPECT_EQ(info.identity.driverVersion, 7);
    EXPECT_STREQ(info.identity.name, "Fake ASIO");
    EXPECT_STREQ(info.identity.errorMessage, "No ASIO Driver Error");
    void *sysRef = info.identity.sysRef;  // packed: read it out before comparing
    EXPECT_EQ(sysRef, nullptr);
    EXPECT_EQ(info.numInputChannels, 2);
    EXPECT_EQ(info.numOutputChannels, 2);
    EXPECT_EQ(info.preferredSize, 512);
    EXPECT_EQ(info.sampleRate, 44100.0);
    EXPECT_TRUE(info.outputReadySupported);
    // A probe reads facts without creating buffers, so the buffer count stays at zero although two
    // input channels were found.
    EXPECT_EQ(info.numInputBuffers, 0);

    // Then the facts the pin offers: which standard rates, the latencies, the inputs' types.
    EXPECT_EQ(info.acceptedRates, standardRateBit(5) | standardRateBit(6)) << "44100 and 48000 Hz";
    EXPECT_EQ(info.inputLatency, 512);
    EXPECT_EQ(info.outputLatency, 1024);
    EXPECT_EQ(info.channelInfos[0].type, ASIOSTInt32LSB);
    EXPECT_EQ(info.channelInfos[1].channel, 1);
    EXPECT_EQ(info.channelInfos[1].isInput, ASIOTrue);

    // The log fixes the order of the whole probe. Init settles the rate first (the question about
    // 44100, then the set), the static settings follow, then the eleven standard rates are asked
    // in ascending order. Counting from zero, 44100 is the sixth and 48000 the seventh, hence bits
    // 5 and 6 above. outputReady is missing because the fake counts it apart from this log.
    EXPECT_EQ(fake->calls(),
              (std::vector<std::string>{"create", "init", "getDriverName", "getDriverVersion", "canSampleRate 44100",
                                        "setSampleRate 44100", "getChannels", "getBufferSize", "getSampleRate",
                                        "canSampleRate 8000", "canSampleRate 11025", "canSampleRate 16000",
                                        "canSampleRate 22050", "canSampleRate 32000", "canSampleRate 44100",
                                        "canSampleRate 48000", "canSampleRate 88200", "canSampleRate 96000",
                                        "canSampleRate 176400", "canSampleRate 192000", "getLatencies",
                                        "getChannelInfo in 0", "getChannelInfo in 1", "release"}));
    // The probe has to let go of the object and also reset the loader's pointer and the list's
    // current index, or a later load would take the driver for one still selected.
    EXPECT_EQ(fake->objectsAlive(), 0);
    EXPECT_EQ(currentDriver, nullptr);
    EXPECT_EQ(driverList->currentIndex, -1);
}

TEST_F(LifecycleTest, aProbeOfAnUnknownNamePrintsNothingAndLeavesTheRecordZero)
{
    DriverInfo info{};
    DiagnosticsCapture out;
    EXPECT_FALSE(probeDriver("Unknown", &info));
    EXPECT_EQ(out.text(), "");
    // The record started zeroed, so this shows that a failed lookup returns before writing
    // anything into it, default names included.
    EXPECT_TRUE(isAllZero(&info, sizeof info));
    EXPECT_EQ(fake->objectsCreated(), 0);
}

TEST_F(LifecycleTest, aProbeWhoseInitFailsKeepsTheDriversTextAndReleasesIt)
{
    // init answers with an ASIOBool, so a refusal is ASIOFalse and not an error code. The reason
    // has to be fetched from the driver as text before the driver is released.
    fake->script().initResult = ASIOFalse;
    DriverInfo info{};
    DiagnosticsCapture out;
    EXPECT_FALSE(probeDriver("Fake", &info));
    EXPECT_EQ(out.text(), "");
    // The name falls back to the same text as when there is no driver at all, while the error
    // message keeps the driver's own words.
    EXPECT_STREQ(info.identity.name, "No ASIO Driver");
    EXPECT_STREQ(info.identity.errorMessage, "fake driver refused");
    EXPECT_EQ(fake->objectsAlive(), 0);
    EXPECT_EQ(driverList->currentIndex, -1);
    EXPECT_EQ(currentDriver, nullptr);
}

// One driver rate with the rates it accepts, and what the probe should make of them. rateLines
// counts the printed sample rate lines: one for a plain read, two when the engine sets 44100
// itself and reads the rate back.
struct RateCase {
    const char *name;
    double driverRate;
    std::vector<double> accepted;
    bool refuseCanSampleRate;  // canSampleRate(44100) fails even where setSampleRate would not
    bool probes;
    double finalRate;
    int rateLines;
};

class EffectiveRateTest : public LifecycleTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(EffectiveRateTest, theProbeEndsAtTheRateTheRateRuleGives)
{
    const RateCase &c = GetParam();
    fake->script().sampleRate = c.driverRate;
    fake->script().acceptedRates = c.accepted;
    // The failure is used up by the first canSampleRate call, which is init's question about
    // 44100. Init then leaves the driver's rate alone, and the later static-data step meets the
    // out-of-range rate and has to replace it.
    if (c.refuseCanSampleRate)
        fake->failNext("canSampleRate", ASE_NoClock);

    DriverInfo info{};
    DiagnosticsCapture out;
    EXPECT_EQ(probeDriver("Fake", &info), c.probes);
    std::string printed = out.text();
    // NaN is not equal to itself, so an equality check would fail even when the rate was kept as
    // it should be.
    if (std::isnan(c.finalRate))
        EXPECT_TRUE(std::isnan(info.sampleRate));
    else
        EXPECT_EQ(info.sampleRate, c.finalRate);
    size_t lines = 0;
    // The search restarts one character past the last match, so each printed line is counted once.
    for (size_t at = printed.find("ASIOGetSampleRate"); at != std::string::npos;
         at = printed.find("ASIOGetSampleRate", at + 1))
        ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(c.rateLines)) << printed;
    // The output-ready line is the last one printed, so its presence shows that the settings
    // before it were all read.
    EXPECT_EQ(printed.find("ASIOOutputReady") != std::string::npos, c.probes);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two rules meet here. Init moves the driver to 44100 if it accepts that, so 48000 becomes 44100
// with one line printed. The static read then replaces a rate of zero or below, or above 96000:
// 192000 is printed, 44100 is set, read back and printed again. Exactly 96000 is within range and
// stays. When 44100 is refused at that point the probe fails and the record still shows 192000.
// NaN compares false with either bound, so it stays.
INSTANTIATE_TEST_SUITE_P(
    Rates, EffectiveRateTest,
    ::testing::Values(RateCase{"OtherRateAccepting44100", 48000.0, {44100.0, 48000.0}, false, true, 44100.0, 1},
                      RateCase{"OtherRateRefusing44100", 48000.0, {48000.0}, false, true, 48000.0, 1},
                      RateCase{"Exactly96000Kept", 96000.0, {96000.0}, false, true, 96000.0, 1},
                      RateCase{"Above96000Forced", 192000.0, {44100.0, 192000.0}, true, true, 44100.0, 2},
                      RateCase{"Above96000Refused", 192000.0, {192000.0}, false, false, 192000.0, 1},
                      RateCase{"ZeroReplaced", 0.0, {44100.0}, true, true, 44100.0, 2},
                      RateCase{"NegativeReplaced", -1.0, {44100.0}, true, true, 44100.0, 2},
                      RateCase{"NotANumberKept", kNaN, {48000.0}, false, true, kNaN, 1}),
    [](const ::testing::TestParamInfo<RateCase> &info) { return std::string(info.param.name); });

// One driver method made to fail during the static-data step. callsToPass is the number of calls
// that succeed before the failing one, which is how the second read of the rate can be hit without
// breaking the first.
struct StaticFailure {
    const char *name;
    const char *method;
    int callsToPass;
    double driverRate;
    int32_t result;
    int linesPrinted;
};

class StaticDataFailureTest : public LifecycleTest, public ::testing::WithParamInterface<StaticFailure> {};

// Runs the static-data step alone on an attached driver. Init is left out on purpose, since its
// own setSampleRate call could use up the failure meant for the forced rate.
TEST_P(StaticDataFailureTest, eachSettingThatCannotBeReadHasItsOwnCode)
{
    const StaticFailure &c = GetParam();
    fake->script().sampleRate = c.driverRate;
    // 44100 is accepted here, so in the rows with a rate of zero the forced change can fail only
    // through the scripted error and not because the fake refuses the rate.
    fake->script().acceptedRates = {44100.0};
    fake->failNext(c.method, ASE_HWMalfunction, c.callsToPass);
    attachDriver();
    DriverInfo info{};
    DiagnosticsCapture out;
    EXPECT_EQ(queryStaticData(&info), c.result);
    std::string printed = out.text();
    // Each setting prints one line once it has been read, so the count tells where the step
    // stopped. In the SecondRead row the channels, the buffer size and the first rate are out,
    // which makes three, before the read-back fails.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), c.linesPrinted) << printed;
    detachDriver();
}

// A rate of 48000 needs no correction, so those rows go straight through. A rate of 0.0 sends the
// step into the forced change, where the set and the read-back have separate codes. A failing
// outputReady is an answer, not an error: the result is 0 and all four lines appear.
INSTANTIATE_TEST_SUITE_P(Steps, StaticDataFailureTest,
                         ::testing::Values(StaticFailure{"Channels", "getChannels", 0, 48000.0, -1, 0},
                                           StaticFailure{"BufferSize", "getBufferSize", 0, 48000.0, -2, 1},
                                           StaticFailure{"SampleRate", "getSampleRate", 0, 48000.0, -3, 2},
                                           StaticFailure{"ForcedRate", "setSampleRate", 0, 0.0, -5, 3},
                                           StaticFailure{"SecondRead", "getSampleRate", 1, 0.0, -6, 3},
                                           StaticFailure{"OutputReadyIsNoFailure", "outputReady", 0, 48000.0, 0, 4}),
                         [](const ::testing::TestParamInfo<StaticFailure> &info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, outputReadyThatFailsIsReportedAsNotSupported)
{
    // The driver's error code for outputReady becomes a plain "Not supported" and a false flag.
    // The probe as a whole still succeeds.
    fake->script().outputReadyResult = ASE_NotPresent;
    DriverInfo info{};
    DiagnosticsCapture out;
    EXPECT_TRUE(probeDriver("Fake", &info));
    EXPECT_NE(out.text().find("ASIOOutputReady(); - Not supported\n"), std::string::npos);
    EXPECT_FALSE(info.outputReadySupported);
}

TEST_F(LifecycleTest, withoutADriverEveryStepFailsWithItsCodeAndSetsItsOutputs)
{
    ASSERT_EQ(currentDriver, nullptr);
    DriverInfo info;
    // Filled with a non-zero pattern so that the zeros and texts checked below must have been
    // written by the engine. A zeroed record would hide an output that was left untouched.
    std::memset(&info, 0x5A, sizeof info);
    // Both halves point at a real, non-null address, so the nulls expected after
    // createDriverBuffers can come from that call alone.
    for (ASIOBufferInfo &entry : info.bufferInfos)
        entry.buffers[0] = entry.buffers[1] = &info;
    DiagnosticsCapture out;

    EXPECT_EQ(initDriver(&info), ASE_NotPresent);
    EXPECT_EQ(info.identity.driverVersion, 0);
    EXPECT_STREQ(info.identity.name, "No ASIO Driver");

    EXPECT_EQ(queryStaticData(&info), -1);
    EXPECT_EQ(info.numInputChannels, 0);
    EXPECT_EQ(info.numOutputChannels, 0);

    // Three inputs and one output make four buffer entries, the range the loop below walks. The
    // counts are filled in and the pointers cleared even though the call fails, so a caller can go
    // over the entries without meeting stale addresses.
    info.numInputChannels = 3;
    info.numOutputChannels = 1;
    EXPECT_EQ(createDriverBuffers(capture, &info), ASE_NotPresent);
    EXPECT_EQ(info.numInputBuffers, 3);
    EXPECT_EQ(info.numOutputBuffers, 1);
    for (int i = 0; i < 4; ++i) {
        // Copied into locals because EXPECT_EQ takes its arguments by reference and these are
        // members of packed records.
        void *halves[2] = {info.bufferInfos[i].buffers[0], info.bufferInfos[i].buffers[1]};
        EXPECT_EQ(halves[0], nullptr);
        EXPECT_EQ(halves[1], nullptr);
    }
    EXPECT_EQ(out.text(), "");
}

// A request that names its count (a chosen format) takes up to 64 inputs from its first one;
// one that names none stays at 32.
TEST_F(LifecycleTest, aRequestThatNamesItsCountGetsBuffersForUpTo64InputsFromItsFirstInput)
{
    // With 70 inputs the count is the smallest of what was asked, what is left after the first
    // input, and 64. From 10 with 64 asked, 70 - 10 leaves 60. From 6 with no count, 64 are left
    // but the default of 32 applies. Asking for 33 shows that a named count passes the default.
    const struct {
        int32_t firstInput, inputCount, buffers;
    } cases[] = {{3, 64, 64}, {0, 100, 64}, {10, 64, 60}, {6, 0, 32}, {0, 33, 33}};
    fake->script().inputChannels = 70;
    fake->script().outputChannels = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.firstInput << ", " << c.inputCount << " inputs");
        attachDriver();
        DriverInfo info{};
        info.numInputChannels = 70;
        info.numOutputChannels = 2;
        info.preferredSize = 64;
        capture->request.firstInput = c.firstInput;
        capture->request.inputCount = c.inputCount;
        DiagnosticsCapture out;
        ASSERT_EQ(createDriverBuffers(capture, &info), ASE_OK);
        EXPECT_EQ(info.numInputBuffers, c.buffers);
        EXPECT_EQ(info.numOutputBuffers, 2);
        const FakeBufferRequest &request = fake->bufferRequest();
        // The two outputs follow the inputs, so the request holds two entries more than the input
        // count. Stopping here on a mismatch keeps the loop below from indexing past the end.
        ASSERT_EQ(request.entries.size(), static_cast<size_t>(c.buffers + 2));
        for (int32_t i = 0; i < c.buffers; ++i) {
            EXPECT_EQ(request.entries[static_cast<size_t>(i)].isInput, ASIOTrue);
            // Entry i stands for channel firstInput + i. The driver's request and the engine's
            // channel records must both carry that shift, or samples would be read with another
            // channel's type.
            EXPECT_EQ(request.entries[static_cast<size_t>(i)].channelNum, c.firstInput + i);
            EXPECT_EQ(info.channelInfos[i].channel, c.firstInput + i);
        }
        // The step is run without a session to clean up after it, so the test disposes of the
        // buffers and releases the driver before the next case attaches a fresh object.
        currentDriver->disposeBuffers();
        detachDriver();
    }
}

TEST_F(LifecycleTest, buffersAreCreatedForAtMost64InputsFollowedByAtMost32Outputs)
{
    fake->script().inputChannels = 70;
    fake->script().outputChannels = 40;
    // Scripts the types of the first two outputs. The remaining ones take the fake's default,
    // which is why output 2 is expected as Int32 below.
    fake->script().outputTypes = {ASIOSTInt16LSB, ASIOSTFloat64LSB};
    attachDriver();
    DriverInfo info{};
    info.numInputChannels = 70;
    info.numOutputChannels = 40;
    info.preferredSize = 256;
    capture->request.inputCount = 70;
    DiagnosticsCapture out;
    EXPECT_EQ(createDriverBuffers(capture, &info), ASE_OK);
    EXPECT_EQ(out.text(), "ASIOGetLatencies (input: 512, output: 1024);\n");

    EXPECT_EQ(info.numInputBuffers, 64);
    EXPECT_EQ(info.numOutputBuffers, 32);
    const FakeBufferRequest &request = fake->bufferRequest();
    // 64 inputs and 32 outputs give 96 entries, with the outputs starting at index 64.
    EXPECT_EQ(request.count, 96);
    EXPECT_EQ(request.bufferSize, 256);
    ASSERT_EQ(request.entries.size(), 96u);
    for (int32_t i = 0; i < 96; ++i) {
        bool isInput = i < 64;
        EXPECT_EQ(request.entries[static_cast<size_t>(i)].isInput, isInput ? ASIOTrue : ASIOFalse) << i;
        // Channel numbers start again at zero for the outputs: entry 64 is output 0 and entry 95
        // is output 31.
        EXPECT_EQ(request.entries[static_cast<size_t>(i)].channelNum, isInput ? i : i - 64) << i;
        // channelInfos and bufferInfos run in parallel, so the same index must name the same
        // channel and direction in both. Anything that reads a type for a buffer relies on this.
        EXPECT_EQ(info.channelInfos[i].channel, info.bufferInfos[i].channelNum);
        EXPECT_EQ(info.channelInfos[i].isInput, info.bufferInfos[i].isInput);
        void *halves[2] = {info.bufferInfos[i].buffers[0], info.bufferInfos[i].buffers[1]};
        EXPECT_NE(halves[0], nullptr);
        EXPECT_NE(halves[1], nullptr);
    }
    EXPECT_EQ(info.channelInfos[0].type, ASIOSTInt32LSB);
    EXPECT_EQ(info.channelInfos[64].type, ASIOSTInt16LSB);
    EXPECT_EQ(info.channelInfos[65].type, ASIOSTFloat64LSB);
    EXPECT_EQ(info.channelInfos[66].type, ASIOSTInt32LSB);
    EXPECT_EQ(fake->callbacks(), sessionAt(0).currentCallbacks());
    EXPECT_EQ(info.inputLatency, 512);
    EXPECT_EQ(info.outputLatency, 1024);
    currentDriver->disposeBuffers();
    detachDriver();
}

TEST_F(LifecycleTest, creatingBuffersStopsAtTheFirstFailingDriverCode)
{
    struct Row {
        const char *method;
        int callsToPass;
        int channelInfoCalls;
    };
    // The channelInfoCalls column places each failure in the order create, channel infos,
    // latencies. With two inputs and two outputs there are four infos to read. A failure after two
    // that pass is the third call, and one in getLatencies comes after all four.
    const Row rows[] = {{"createBuffers", 0, 0}, {"getChannelInfo", 2, 3}, {"getLatencies", 0, 4}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.method);
        attachDriver();
        // Cleared after attaching, so the log holds just what createDriverBuffers sends.
        fake->clearCalls();
        fake->failNext(row.method, ASE_InvalidMode, row.callsToPass);
        DriverInfo info{};
        info.numInputChannels = 2;
        info.numOutputChannels = 2;
        info.preferredSize = 64;
        DiagnosticsCapture out;
        EXPECT_EQ(createDriverBuffers(capture, &info), ASE_InvalidMode);
        EXPECT_EQ(out.text(), "");
        std::vector<std::string> calls = fake->calls();
        int channelInfoCalls = 0;
        // A log entry names the direction and channel after the method, so this tests for the
        // prefix. The comparison gives true or false, which adds one or zero.
        for (const std::string &call : calls)
            channelInfoCalls += call.rfind("getChannelInfo", 0) == 0;
        EXPECT_EQ(channelInfoCalls, row.channelInfoCalls);
        currentDriver->disposeBuffers();
        detachDriver();
    }
}

// A host may write its recording to standard output: the diagnostics go to standard error.
TEST_F(LifecycleTest, aProbeAStartAndAStopWriteNothingOnStandardOutput)
{
    DriverInfo info{};
    ::testing::internal::CaptureStdout();
    DiagnosticsCapture diagnostics;
    EXPECT_TRUE(probeDriver("Fake", &info));
    EXPECT_EQ(startCapture(capture, "Fake"), CaptureError::none);
    EXPECT_TRUE(captureIsRunning());
    EXPECT_EQ(stopCapture(capture), 0);
    const std::string printed = diagnostics.text();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The start repeats the identity and static lines because it loads and reads the driver
    // afresh, even right after a probe. Its own lines follow, and the stop adds nothing.
    EXPECT_EQ(printed, std::string(kIdentityLines) + kStaticLines + kIdentityLines + kStaticLines + kStartLines);
}

TEST_F(LifecycleTest, aStartConfiguresAndStartsTheDriverAndBuffersReachTheStartingRecord)
{
    DiagnosticsCapture out;
    EXPECT_EQ(startCapture(capture, "Fake"), CaptureError::none);
    EXPECT_EQ(out.text(), std::string(kIdentityLines) + kStaticLines + kStartLines);
    EXPECT_TRUE(captureIsRunning());
    EXPECT_EQ(currentCaptureState, capture);
    // The driver's callbacks are plain functions without a context argument, so a session is
    // recognised by which set of functions the driver was given. This checks that the first slot
    // got the expected set.
    EXPECT_EQ(fake->callbacks()->bufferSwitch, &bufferSwitch) << "the first session's callbacks";
    EXPECT_EQ(fake->callbacks()->sampleRateDidChange, &sampleRateDidChange);
    EXPECT_EQ(fake->callbacks()->asioMessage, &asioMessage);
    EXPECT_EQ(fake->callbacks()->bufferSwitchTimeInfo, &bufferSwitchTimeInfo);
    EXPECT_EQ(fake->callbacks(), sessionAt(0).currentCallbacks());
    EXPECT_EQ(activeDriverInfo.sampleRate, 44100.0);

    // Int32 samples are scaled to 16 bits by dividing by 65540 and dropping the fraction.
    // 0x40000000 is 1073741824, which gives 16383, and its negative gives -16383. A shift by 16
    // bits would give 16384 instead.
    fake->fillInput(0, 1, std::vector<int32_t>(512, 0x40000000));
    fake->fillInput(1, 1, std::vector<int32_t>(512, static_cast<int32_t>(0xC0000000u)));
    // Puts noise into an output half, so that the zeros found later show that the engine silences
    // the outputs it opened.
    fake->fillOutput(0, 1, 0x77);
    // The first switch of a run records nothing, so two switches yield one buffer, the one taken
    // from half 1.
    fake->bufferSwitchTimeInfo(0);
    fake->bufferSwitchTimeInfo(1);
    std::vector<RecordedBuffer> buffers = sink.buffers();
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].startTime, 0);
    // 512 frames at 44100 Hz last 116099.77 units of 100 nanoseconds, and the fraction is dropped.
    EXPECT_EQ(buffers[0].stopTime, 116099);
    // 512 frames, two channels, two bytes for each sample: 2048 bytes.
    EXPECT_EQ(buffers[0].byteCount, 512 * 2 * 2);
    EXPECT_EQ(buffers[0].samples()[0], 16383);
    EXPECT_EQ(buffers[0].samples()[1], -16383);
    EXPECT_TRUE(isAllZero(fake->output(0, 1), fake->outputBytes(0)));
    EXPECT_EQ(fake->outputReadyCalls(), 1 + 2);  // once while probing the settings, once per buffer

    fake->clearCalls();
    DiagnosticsCapture quiet;
    EXPECT_EQ(stopCapture(capture), 0);
    EXPECT_EQ(quiet.text(), "");
    // The order matters: the driver has to stop before its buffers go, and the buffers have to go
    // before the object is released. Otherwise a callback could run on memory that is no longer
    // there.
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"stop", "disposeBuffers", "release"}));
    EXPECT_FALSE(captureIsRunning());
    EXPECT_EQ(currentDriver, nullptr);
    // The stop clears the streaming state but keeps the sink, so the same record can be started
    // again without being wired up anew.
    EXPECT_EQ(capture->pcmBuffer, nullptr);
    EXPECT_EQ(capture->pcmBufferBytes, 0);
    EXPECT_EQ(capture->frameDuration, 0);
    EXPECT_EQ(capture->stopTime, 0);
    EXPECT_EQ(capture->sink, &sink);
}

TEST_F(LifecycleTest, aStartResetsTheRecordAndTheCallbackLatch)
{
    capture->frameDuration = 5;
    capture->startTime = 10;
    capture->stopTime = 15;
    capture->channelCount = 9;
    // A heap block, because the record owns its buffer: the start clears the pointer and the test
    // does not free the block itself.
    capture->pcmBuffer = static_cast<uint8_t *>(std::malloc(8));
    capture->pcmBufferBytes = 8;
    callbackMode = 2;
    DiagnosticsCapture out;
    // An unknown name makes the start fail early, so the zeros below come from the reset and were
    // not overwritten by a run.
    startCapture(capture, "Unknown");
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(callbackMode, 0);
    EXPECT_EQ(capture->frameDuration, 0);
    EXPECT_EQ(capture->startTime, 0);
    EXPECT_EQ(capture->stopTime, 0);
    EXPECT_EQ(capture->channelCount, 0);
    EXPECT_EQ(capture->pcmBuffer, nullptr);
    EXPECT_EQ(capture->pcmBufferBytes, 0);
    EXPECT_FALSE(captureIsRunning());
}

TEST_F(LifecycleTest, aStartThatFailsReleasesTheDriverAtOnce)
{
    struct Row {
        const char *method;
        bool buffersMade;
    };
    for (const Row &row : {Row{"start", true}, Row{"getLatencies", true}, Row{"getChannelInfo", true},
                           Row{"createBuffers", false}, Row{"getBufferSize", false}}) {
        SCOPED_TRACE(row.method);
        // The scripted failure survives clearCalls, which empties just the log. It is used up in
        // this pass, so each row starts with one fault of its own.
        fake->failNext(row.method, ASE_HWMalfunction);
        fake->clearCalls();
        DiagnosticsCapture out;
        startCapture(capture, "Fake");
        EXPECT_EQ(out.text().find("ASIO Driver started"), std::string::npos);
        EXPECT_FALSE(captureIsRunning());
        EXPECT_FALSE(captureSubscribed(capture));
        EXPECT_EQ(currentDriver, nullptr);
        EXPECT_EQ(fake->objectsAlive(), 0);
        EXPECT_FALSE(fake->hasBuffers());
        std::vector<std::string> calls = fake->calls();
        // Guards the step back of two from the end of the log in the next check.
        ASSERT_GE(calls.size(), 2u);
        // disposeBuffers is sent before the release even in the rows that fail before buffers
        // exist, so the clean-up is one path that does not depend on how far the start got.
        EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
                  (std::vector<std::string>{"disposeBuffers", "release"}));
        EXPECT_EQ(countOf(calls, "stop"), 0) << "a driver that never started is not stopped";

        // The failed start has already cleaned up, so a stop that follows must not send the driver
        // anything a second time.
        fake->clearCalls();
        stopCapture(capture);
        EXPECT_TRUE(fake->calls().empty());
    }
}

TEST_F(LifecycleTest, aStartAsksForTheRequestedRateAndTheRecordTakesTheRequestedInputsOfAllTheDriversBuffers)
{
    fake->script().inputChannels = 6;
    fake->script().preferredSize = 16;
    fake->script().sampleRate = 48000.0;
    fake->script().acceptedRates = {44100.0, 48000.0, 192000.0};
    // The driver has six inputs, numbered 0 to 5. A request from 4 for 8 finds just two left and
    // fails instead of being cut short, and a first input of 6 is one past the end even when no
    // count is named. A rate of 0.0 means none was asked, which leads to 44100.
    const struct {
        const char *name;
        CaptureRequest request;
        double rate;
        std::vector<int32_t> inputs;
        CaptureError error = CaptureError::none;  // a request the driver cannot meet fails
    } cases[] = {
        {"nothing asked: 44100 Hz and every input", {0.0, 0, 0}, 44100.0, {0, 1, 2, 3, 4, 5}},
        {"a rate above 96000 Hz that was asked is kept", {192000.0, 0, 2}, 192000.0, {0, 1}},
        {"a rate the driver refuses fails the start", {96000.0, 0, 0}, 0.0, {}, CaptureError::rateRefused},
        {"inputs from the fourth on", {48000.0, 3, 2}, 48000.0, {3, 4}},
        {"more inputs than remain fail the start", {48000.0, 4, 8}, 0.0, {}, CaptureError::formatChanged},
        {"a first input beyond the driver's fails the start", {48000.0, 9, 1}, 0.0, {}, CaptureError::formatChanged},
        {"a first input beyond the driver's, no count named", {48000.0, 6, 0}, 0.0, {}, CaptureError::formatChanged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Put back for each case, so that a rate set during an earlier start does not decide the
        // next one.
        fake->script().sampleRate = 48000.0;
        capture->request = c.request;
        DiagnosticsCapture out;
        // The sink collects across all the cases, so new buffers are counted from here and the
        // newest is taken from the back.
        const size_t buffersBefore = sink.bufferCount();
        EXPECT_EQ(startCapture(capture, "Fake"), c.error);
        if (c.error != CaptureError::none) {
            EXPECT_FALSE(captureIsRunning());
            EXPECT_EQ(fake->objectsAlive(), 0) << "a start that fails releases its driver";
            stopCapture(capture);
            continue;
        }
        ASSERT_TRUE(captureIsRunning());
        EXPECT_EQ(activeDriverInfo.sampleRate, c.rate);
        std::vector<int32_t> buffered;
        for (const ASIOBufferInfo &entry : fake->bufferRequest().entries)
            if (entry.isInput == ASIOTrue)
                buffered.push_back(entry.channelNum);
        EXPECT_EQ(buffered, (std::vector<int32_t>{0, 1, 2, 3, 4, 5})) << "the session opens every input";
        EXPECT_EQ(activeDriverInfo.numInputBuffers, 6);
        // Channel c is filled with (c + 1) * 65540, which scales to c + 1, so a sample's value
        // tells which channel it came from.
        for (int32_t channel = 0; channel < 6; ++channel)
            fake->fillInput(channel, 1, std::vector<int32_t>(16, (channel + 1) * 65540));
        fake->bufferSwitchTimeInfo(0);
        fake->bufferSwitchTimeInfo(1);
        EXPECT_EQ(capture->channelCount, static_cast<int32_t>(c.inputs.size()));
        std::vector<RecordedBuffer> buffers = sink.buffers();
        ASSERT_EQ(buffers.size(), buffersBefore + 1);
        std::vector<int16_t> pcm = buffers.back().samples();
        // 16 frames for each input the record takes, not for each input the session opened.
        ASSERT_EQ(pcm.size(), 16 * c.inputs.size());
        // Samples are interleaved, so the first frame holds one sample per taken channel. A
        // request from 3 for two inputs reads 4 and 5 here.
        for (size_t k = 0; k < c.inputs.size(); ++k)
            EXPECT_EQ(pcm[k], c.inputs[k] + 1) << "channel " << k;
        stopCapture(capture);
        EXPECT_EQ(capture->request.inputCount, c.request.inputCount) << "a reset keeps the request";
    }
}

TEST_F(LifecycleTest, aStartWhoseInitFailsReleasesTheDriverAtOnce)
{
    fake->script().initResult = ASIOFalse;
    DiagnosticsCapture out;
    startCapture(capture, "Fake");
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(currentDriver, nullptr);
    EXPECT_EQ(driverList->currentIndex, -1);
    EXPECT_EQ(fake->objectsAlive(), 0);
    EXPECT_EQ(countOf(fake->calls(), "disposeBuffers"), 0) << "a driver that refused init has no buffers";

    // The same driver can be loaded again once it agrees to init. Two objects in total, the
    // start's and the probe's, show that the refused one was not kept for reuse.
    fake->script().initResult = ASIOTrue;
    DriverInfo info{};
    EXPECT_TRUE(probeDriver("Fake", &info));
    EXPECT_EQ(fake->objectsAlive(), 0);
    EXPECT_EQ(fake->objectsCreated(), 2);
}

TEST_F(LifecycleTest, stoppingWithoutADriverOnlyResetsTheRecord)
{
    capture->frameDuration = 100;
    capture->stopTime = 200;
    capture->pcmBuffer = static_cast<uint8_t *>(std::malloc(4));
    callbackMode = 1;
    EXPECT_EQ(stopCapture(capture), 0);
    EXPECT_EQ(capture->frameDuration, 0);
    EXPECT_EQ(capture->stopTime, 0);
    EXPECT_EQ(capture->pcmBuffer, nullptr);
    // A stop leaves the callback latch as it is; resetting it belongs to the start.
    EXPECT_EQ(callbackMode, 1);
    EXPECT_EQ(fake->objectsCreated(), 0);
}

TEST_F(LifecycleTest, moreThan32InputsCaptureTheFirst32WhenTheRequestNamesNoCount)
{
    fake->script().inputChannels = 40;
    fake->script().preferredSize = 64;
    startCapture(capture, "Fake");
    ASSERT_TRUE(captureIsRunning());
    // Just the first 32 of the 40 inputs are filled, since no others should reach the record. Each
    // value scales to c + 1.
    for (int32_t c = 0; c < 32; ++c)
        fake->fillInput(c, 1, std::vector<int32_t>(64, (c + 1) * 65540));
    fake->bufferSwitchTimeInfo(0);
    fake->bufferSwitchTimeInfo(1);
    EXPECT_EQ(capture->channelCount, 32);
    std::vector<RecordedBuffer> buffers = sink.buffers();
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].byteCount, 64 * 32 * 2);
    std::vector<int16_t> pcm = buffers[0].samples();
    // With 32 interleaved channels index 32 begins the second frame, so this also shows that the
    // frame width is 32 and not 40.
    for (int32_t c = 0; c < 32; ++c)
        EXPECT_EQ(pcm[static_cast<size_t>(32 + c)], c + 1);
    stopCapture(capture);
}

TEST_F(LifecycleTest, anotherRecordJoinsTheRunningDriverAndOnlyTheLastToLeaveEndsIt)
{
    fake->script().driverThread = true;
    fake->script().period = std::chrono::microseconds(200);
    startCapture(capture, "Fake");
    ASSERT_TRUE(captureIsRunning());
    // Buffers have to be flowing before another record joins, or the checks below would not show
    // that the stream carried on undisturbed.
    ASSERT_TRUE(fake->waitForBuffers(5, std::chrono::seconds(10)));

    CaptureState *other = createCaptureState();
    RecordingSink otherSink;
    RecordingEvents otherEvents;
    other->sink = &otherSink;
    other->events = &otherEvents;
    EXPECT_EQ(currentCaptureState, capture);

    // The steps build on one another, so their order is fixed: the other record stops before
    // joining, joins, joins again while a member, then leaves. otherJoined is its membership after
    // the step. The last step uses a third record, which joins and leaves by being destroyed.
    const struct {
        const char *what;
        std::function<void()> call;
        bool otherJoined;
    } visitors[] = {
        {"another record's stop before it started", [&] { EXPECT_EQ(stopCapture(other), 0); }, false},
        {"another record's start joins", [&] { EXPECT_EQ(startCapture(other, "Fake"), CaptureError::none); }, true},
        {"its start again joins afresh", [&] { EXPECT_EQ(startCapture(other, "Fake"), CaptureError::none); }, true},
        {"another record's stop leaves", [&] { EXPECT_EQ(stopCapture(other), 0); }, false},
        {"a passing record's destruction", [&] {
             CaptureState *passing = createCaptureState();
             startCapture(passing, "Fake");
             destroyCaptureState(passing);
         }, false},
    };
    for (const auto &visitor : visitors) {
        SCOPED_TRACE(visitor.what);
        fake->clearCalls();
        const size_t buffersBefore = sink.bufferCount();
        const size_t otherBefore = otherSink.bufferCount();
        visitor.call();
        // Streaming itself leaves no entry in this log, so an empty log means that the step sent
        // the driver no control call.
        EXPECT_TRUE(fake->calls().empty()) << "the running driver is neither created, restarted nor stopped";
        EXPECT_TRUE(captureIsRunning());
        EXPECT_TRUE(captureSubscribed(capture));
        EXPECT_EQ(captureSubscribed(other), visitor.otherJoined);
        EXPECT_EQ(currentCaptureState, capture);
        // waitForBuffers takes a running total, so the target is the present count plus five. That
        // makes sure buffers arrived after the step and not just before it.
        ASSERT_TRUE(fake->waitForBuffers(fake->buffersDelivered() + 5, std::chrono::seconds(10)));
        EXPECT_GT(sink.bufferCount(), buffersBefore) << "buffers still reach the first record";
        if (visitor.otherJoined) {
            EXPECT_GT(otherSink.bufferCount(), otherBefore) << "and the one that joined";
        }
    }
    EXPECT_TRUE(otherEvents.failures().empty());
    // Four joins or starts so far share one driver object and one driver start.
    EXPECT_EQ(fake->objectsCreated(), 1);
    EXPECT_EQ(sessionCounts("Fake").driverStarts, 1);

    // The last record's own start leaves the session, which ends it, before it opens it again.
    fake->clearCalls();
    startCapture(capture, "Fake");
    std::vector<std::string> calls = fake->calls();
    // Guards the four steps forward from the start of the log.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"stop", "disposeBuffers", "release", "create"}));
    EXPECT_TRUE(captureIsRunning());

    stopCapture(capture);
    EXPECT_FALSE(captureSubscribed(capture));
    EXPECT_EQ(openSessionCount(), 0);
    EXPECT_FALSE(fake->threadRunning());
    EXPECT_EQ(fake->objectsAlive(), 0);
    // Destroyed before its sink and events, which are locals of this test, go out of scope.
    destroyCaptureState(other);
}

TEST_F(LifecycleTest, aStartThatHoldsNoDriverLeavesNoRunOpen)
{
    RecordingEvents events;
    capture->events = &events;
    // Ordered so that the refusing driver comes last, because initResult stays false from then on.
    // Each row fails at a later point: no name given, name not in the list, driver found but
    // unwilling.
    const struct {
        const char *name;
        std::function<void()> script;
        CaptureError error;
    } rows[] = {
        {"", [] {}, CaptureError::noDriverSelected},
        {"Unknown", [] {}, CaptureError::driverNotFound},
        {"Fake", [&] { fake->script().initResult = ASIOFalse; }, CaptureError::initRefused},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.script();
        DiagnosticsCapture quiet;
        EXPECT_EQ(startCapture(capture, row.name), row.error);
        EXPECT_FALSE(captureSubscribed(capture));
        EXPECT_EQ(openSessionCount(), 0);
        stopCapture(capture);
    }
    // Each failed start reports one error to the record's events, and the stop that follows it
    // adds none.
    EXPECT_EQ(events.errors(), (std::vector<CaptureError>{CaptureError::noDriverSelected, CaptureError::driverNotFound,
                                                         CaptureError::initRefused}));
    // The third report is the init refusal, whose text has to carry the driver's own reason.
    EXPECT_NE(events.failures()[2].text.find("fake driver refused"), std::string::npos) << events.failures()[2].text;
}

TEST_F(LifecycleTest, aProbeDuringARunAnswersFromTheSessionAndTouchesNoDriver)
{
    fake->script().inputTypes = {ASIOSTInt32LSB, ASIOSTInt24LSB};
    // This probe runs while the driver is idle and learns the accepted rates. Its result is what
    // the probe during the run is measured against.
    DriverInfo probed{};
    {
        DiagnosticsCapture quiet;
        ASSERT_TRUE(probeDriver("Fake", &probed));
    }
    fake->script().acceptedRates = {44100.0};  // what the probe learnt stands
    startCapture(capture, "Fake");
    ASSERT_TRUE(captureIsRunning());
    fake->clearCalls();
    DriverInfo info;
    // A non-zero pattern, so that the fields checked below have to be filled from the session even
    // though no driver is asked.
    std::memset(&info, 0x3C, sizeof info);
    DiagnosticsCapture out;
    EXPECT_TRUE(probeDriver("Fake", &info));
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(fake->calls().empty());
    EXPECT_EQ(fake->objectsCreated(), 2) << "the probe's and the session's";
    EXPECT_EQ(info.sampleRate, 44100.0);
    // The script now accepts 44100 alone, so 48000 in the answer can come only from what was
    // learnt before the run.
    EXPECT_EQ(info.acceptedRates, standardRateBit(5) | standardRateBit(6)) << "44100 and 48000 Hz, as probed";
    EXPECT_EQ(info.numInputChannels, 2);
    EXPECT_EQ(info.channelInfos[1].type, ASIOSTInt24LSB);
    EXPECT_EQ(info.inputLatency, 512);
    EXPECT_NE(sessionAt(0).stream.driver, nullptr) << "the session keeps its driver";
    EXPECT_EQ(currentDriver, nullptr) << "the session's driver is its own, not the loader's";
    stopCapture(capture);
}

TEST_F(LifecycleTest, aRecordCreatedDuringARunDoesNotTakeTheCallbacksAway)
{
    startCapture(capture, "Fake");
    CaptureState *later = createCaptureState();
    RecordingSink laterSink;
    later->sink = &laterSink;
    // Creating a record leaves the current one in place. It becomes current through a start, not
    // by being the newest.
    EXPECT_EQ(currentCaptureState, capture);

    fake->bufferSwitchTimeInfo(0);
    fake->bufferSwitchTimeInfo(1);
    EXPECT_EQ(sink.bufferCount(), 1u);
    EXPECT_EQ(laterSink.bufferCount(), 0u);

    destroyCaptureState(later);
    EXPECT_EQ(currentCaptureState, capture);
    EXPECT_TRUE(captureIsRunning());
    stopCapture(capture);
    EXPECT_EQ(currentCaptureState, nullptr);

    CaptureState *idle = createCaptureState();
    EXPECT_EQ(currentCaptureState, nullptr) << "a new record subscribes to nothing";
    destroyCaptureState(idle);
}

TEST_F(LifecycleTest, destroyingTheRunningRecordStopsTheRunFirst)
{
    fake->script().driverThread = true;
    fake->script().period = std::chrono::microseconds(200);
    // A record of its own, because TearDown destroys the fixture's and this one is destroyed
    // within the test.
    CaptureState *running = createCaptureState();
    running->sink = &sink;
    startCapture(running, "Fake");
    ASSERT_TRUE(fake->waitForBuffers(3, std::chrono::seconds(10)));
    // The driver's thread is still delivering at this point, so the run has to end before the
    // record's memory goes.
    destroyCaptureState(running);
    EXPECT_FALSE(captureIsRunning());
    EXPECT_EQ(currentCaptureState, nullptr);
    EXPECT_FALSE(fake->threadRunning());
    EXPECT_EQ(fake->objectsAlive(), 0);
    EXPECT_EQ(countOf(fake->calls(), "stop"), 1);
}

TEST_F(LifecycleTest, aDriverThreadStreamsConsecutiveBuffersUntilStopReturns)
{
    fake->script().driverThread = true;
    // With no period the fake's thread waits to be handed buffers, so releaseBuffers fixes the
    // number exactly and the test does not depend on timing.
    fake->script().period = std::chrono::microseconds(0);
    fake->script().preferredSize = 480;
    fake->script().sampleRate = 48000.0;
    fake->script().acceptedRates = {48000.0};
    int32_t value = 0;
    // Runs on the driver's thread and holds value by reference. That works because stopCapture
    // ends the thread before this scope is left. Each buffer carries its own running number after
    // scaling.
    fake->script().beforeEachBuffer = [&value](FakeAsioDriver &driver, int32_t half) {
        ++value;
        driver.fillInput(0, half, std::vector<int32_t>(480, value * 65540));
    };
    startCapture(capture, "Fake");
    ASSERT_TRUE(captureIsRunning());
    fake->releaseBuffers(20);
    ASSERT_TRUE(fake->waitForBuffers(20, std::chrono::seconds(10)));
    stopCapture(capture);
    EXPECT_FALSE(fake->threadRunning());
    EXPECT_EQ(callbackMode, 1);  // the driver asked the host and chose time information

    std::vector<RecordedBuffer> buffers = sink.buffers();
    // Twenty are released and the first records nothing, which leaves nineteen.
    ASSERT_EQ(buffers.size(), 19u);
    for (size_t n = 0; n < buffers.size(); ++n) {
        // 480 frames at 48000 Hz last 10 milliseconds, or 100000 units, so each buffer starts
        // exactly where the one before it stopped.
        EXPECT_EQ(buffers[n].startTime, static_cast<int64_t>(n) * 100000);
        EXPECT_EQ(buffers[n].stopTime, static_cast<int64_t>(n + 1) * 100000);
        // The buffer with value 1 is the one not recorded, so record 0 holds 2 and record n holds
        // n + 2.
        EXPECT_EQ(buffers[n].samples()[0], static_cast<int16_t>(n + 2));
    }
}

#ifndef _WIN32

TEST_F(LifecycleTest, anUnsupportedFormatIsShownOncePerRun)
{
    fake->script().inputType = ASIOSTDSDInt8LSB1;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        startCapture(capture, "Fake");
        // Six buffers in the unsupported format, so a message per buffer would show up as more
        // than one box.
        for (int i = 0; i < 6; ++i)
            fake->bufferSwitchTimeInfo(i % 2);
        stopCapture(capture);
        // The box is shown apart from the callback, so the test waits for it. The short sleep that
        // follows gives a surplus box time to appear before the count is taken.
        ASSERT_TRUE(waitForMessageBoxes(static_cast<size_t>(run)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<platform::testing::MessageBoxCall> shown = platform::testing::messageBoxCalls();
        ASSERT_EQ(shown.size(), static_cast<size_t>(run));
        EXPECT_EQ(shown.back().text, "Unsupported ASIO format");
        EXPECT_EQ(shown.back().caption, "");
        EXPECT_EQ(shown.back().type, static_cast<UINT>(MB_OK));
    }
    // Data in a format that cannot be converted is dropped, not passed on to the sink raw.
    EXPECT_EQ(sink.bufferCount(), 0u);
}

// The box is modal: it returns when the user dismisses it. Neither the driver's thread nor Stop
// may wait for that.
TEST_F(LifecycleTest, theUnsupportedFormatBoxHoldsUpNeitherTheDriversThreadNorStop)
{
    struct Box {
        std::mutex mutex;
        std::condition_variable dismissed;
        bool open = true;
    };
    // Shared, so that the handler's own copy keeps the mutex and condition alive for as long as a
    // box may still be waiting on them.
    auto box = std::make_shared<Box>();
    platform::testing::setMessageBoxHandler([box](const platform::testing::MessageBoxCall &) {
        std::unique_lock<std::mutex> lock(box->mutex);
        // The predicate covers a dismissal that comes before the wait begins, and spurious
        // wake-ups.
        box->dismissed.wait(lock, [&] { return !box->open; });
        return IDOK;
    });
    auto dismiss = [box] {
        std::lock_guard<std::mutex> lock(box->mutex);
        box->open = false;
        box->dismissed.notify_all();
    };
    // The baseline for the count of active objects. An open box must raise it, and the end of the
    // test waits for it to come back down.
    const LONG objectsBefore = CBaseObject::ObjectsActive();

    fake->script().inputType = ASIOSTDSDInt8LSB1;
    fake->script().driverThread = true;
    startCapture(capture, "Fake");
    fake->releaseBuffers(12);
    // The results are kept in variables and checked at the end. An assertion that left the test
    // early would leave the box open and, later on, a thread that was not joined.
    const bool driverWentOn = fake->waitForBuffers(12, std::chrono::seconds(10));
    const bool shown = waitForMessageBoxes(1);
    const bool moduleBusy = CBaseObject::ObjectsActive() > objectsBefore;

    std::atomic<bool> stopped{false};
    // Stopping on a thread of its own lets the test give up after ten seconds if the stop does
    // wait for the box.
    std::thread stopper([&] {
        stopCapture(capture);
        stopped.store(true);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopped.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read before the box is dismissed, since afterwards a stop that had been waiting would return
    // as well and the result would say nothing.
    const bool stopReturnedWithTheBoxOpen = stopped.load();
    // The dismissal has to come before the join. If the stop were waiting for the box, joining
    // first would hang the test.
    dismiss();
    stopper.join();
    platform::testing::setMessageBoxHandler({});

    EXPECT_TRUE(driverWentOn) << "the driver's thread waited for the box";
    EXPECT_TRUE(shown);
    EXPECT_TRUE(moduleBusy) << "the module may not unload under an open box";
    EXPECT_TRUE(stopReturnedWithTheBoxOpen);
    EXPECT_FALSE(fake->threadRunning());
    EXPECT_EQ(fake->objectsAlive(), 0);
    EXPECT_EQ(platform::testing::messageBoxCalls().size(), 1u);
    EXPECT_EQ(sink.bufferCount(), 0u);
    // Waits until the box has let go of the module, so that nothing of it runs on into the next
    // test or shifts that test's baseline.
    while (CBaseObject::ObjectsActive() > objectsBefore)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(LifecycleTest, aRegistryWithoutTheDriversKeyGivesAnEmptyListAndNoStartUntilTheKeyIsThere)
{
    // Each failCall covers one attempt to open the key, so it is set again before the start, which
    // makes a second attempt.
    platform::testing::failCall("RegOpenKeyA", ERROR_FILE_NOT_FOUND);
    // A missing key is not a failure to build the list: the call succeeds and the list is empty.
    ASSERT_TRUE(ensureDriverList());
    EXPECT_EQ(driverList->driverCount, 0);
    // The name is not in the list, so the start reads the registry again, still without the key.
    platform::testing::failCall("RegOpenKeyA", ERROR_FILE_NOT_FOUND);
    {
        DiagnosticsCapture out;
        startCapture(capture, "Fake");
        EXPECT_EQ(out.text(), "");
    }
    ASSERT_NE(driverList, nullptr);
    EXPECT_EQ(driverList->driverCount, 0);
    EXPECT_EQ(fake->objectsCreated(), 0);
    EXPECT_FALSE(captureIsRunning());

    DiagnosticsCapture out;
    // No failure is set this time. The name is still not in the empty list, so the start reads the
    // registry again, finds the key and goes on to run.
    startCapture(capture, "Fake");
    EXPECT_NE(out.text().find("ASIO Driver started succefully."), std::string::npos);
    EXPECT_EQ(driverList->driverCount, 1);
    // The capture is left running here, and TearDown ends it by destroying the record.
    EXPECT_TRUE(captureIsRunning());
}

#endif

} // namespace
