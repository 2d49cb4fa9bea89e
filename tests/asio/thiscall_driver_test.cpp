// The engine against a driver compiled as drivers are compiled: ThiscallAsioDriver.dll, whose
// table of methods is built in C with every calling convention written out (thiscall for the
// driver's methods on 32-bit x86), installed with its own DllRegisterServer and created by
// CoCreateInstance. Every slot called through our declaration of IASIO must reach its method
// with its arguments, and a capture must deliver the driver's pattern exactly, whichever
// callback the driver uses. The other way round, the simulated driver, built from our
// declaration, must answer calls made through the explicit table.
#include "tests/asio/engine_test_support.h"

#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "tests/support/com_ref.h"
#include "tests/support/module_registration.h"

extern "C" {
#include "tests/support/thiscall_asio_driver.h"
#include "tests/support/thiscall_asio_vtable.h"
}

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace {

// Passing -1 converts the terminator too, which CLSIDFromString relies on to find the end. A
// braced class id takes 39 wide characters with it, so 64 are enough.
CLSID classIdFrom(const char *text)
{
    CLSID id{};
    wchar_t wide[64];
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 64);
    CLSIDFromString(wide, &id);
    return id;
}

// Must yield the same words as the driver's own generator, as the capture test compares against
// it. The sum is unsigned so that it wraps modulo 2^32 instead of overflowing. The odd multiplier
// gives consecutive frames of a channel different words: channel 0 frame 1 gives 2654435761, which
// is -1640531535 as a signed word.
int32_t patternSample(int32_t channel, uint64_t frame)
{
    return static_cast<int32_t>(static_cast<uint32_t>(frame) * 2654435761u +
                                static_cast<uint32_t>(channel) * 1779033703u);
}

// The expected 16-bit value of a 32-bit input word. The order matters: rounding to float first,
// then scaling in double, then cutting towards zero. -1640531535 gives -25031, and 1073741824
// scales to 16383.5 and gives 16383. INT32_MIN gives -32767, so -32768 does not occur.
int16_t pcm16(int32_t word)
{
    return static_cast<int16_t>(std::trunc(static_cast<double>(static_cast<float>(word)) * 32767.0 / 2147483648.0));
}

class ThiscallDriverTest : public EngineTest {
protected:
    // The base set-up comes first because off Windows it clears the registry, which would wipe a
    // registration made earlier. COM is initialised on the test's thread before the driver can be
    // created, and a failed assertion here leaves `capture` null.
    void SetUp() override
    {
        EngineTest::SetUp();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_TRUE(module.loaded());
        ASSERT_EQ(module.registerServer(), S_OK);
        capture = createCaptureState();
        capture->sink = &sink;
    }
    // Undoes the set-up from the inside out: the capture goes before the engine's state is reset,
    // the driver is unregistered only when neither needs it, and COM is closed last.
    void TearDown() override
    {
        destroyCaptureState(capture);
        EngineTest::TearDown();
        EXPECT_EQ(module.unregisterServer(), S_OK);
        CoUninitialize();
    }

    ComModule module{THISCALL_ASIO_MODULE};
    // The capture holds only a pointer to this sink. As a member it outlives TearDown, where the
    // capture is destroyed.
    RecordingSink sink;
    CaptureState *capture = nullptr;
};

// One call through our declaration and what it must have done.
struct SlotCase {
    const char *method;
    // A std::function rather than a plain function pointer, because the createBuffers case
    // captures the test's locals.
    std::function<void(IASIO *)> check;
};

// All cases share one driver object and run in table order, so the order is part of the test: init
// comes first, the position is asked for before any start, and buffers are created, run and
// disposed in that sequence. A new case has to fit the state its predecessors leave.
TEST_F(ThiscallDriverTest, everySlotReachesItsMethodWithItsArguments)
{
    // The same id serves as class and as interface, since an ASIO driver is asked for its
    // interface by its own class id.
    const CLSID id = classIdFrom(TA_CLSID_TEXT);
    ComRef<IASIO> driver;
    ASSERT_EQ(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, id, driver.outVoid()), S_OK);

    // Kept outside the table because ASIO lets a driver hold on to the callbacks pointer from
    // createBuffers until disposeBuffers, which spans several cases.
    ASIOCallbacks callbacks{};
    std::vector<ASIOBufferInfo> entries = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 1, {}}};
    const SlotCase cases[] = {
        {"init", [](IASIO *d) { EXPECT_EQ(d->init(nullptr), ASIOTrue); }},
        {"getDriverName",
         [](IASIO *d) {
             // The preset text makes a call that returns without writing the name fail the
             // comparison.
             char name[32] = "unchanged";
             d->getDriverName(name);
             EXPECT_STREQ(name, TA_DRIVER_NAME);
         }},
        {"getDriverVersion", [](IASIO *d) { EXPECT_EQ(d->getDriverVersion(), TA_DRIVER_VERSION); }},
        {"getErrorMessage",
         [](IASIO *d) {
             char text[124] = "unchanged";
             d->getErrorMessage(text);
             EXPECT_STREQ(text, TA_ERROR_MESSAGE);
         }},
        {"getChannels",
         [](IASIO *d) {
             int32_t inputs = 0, outputs = 0;
             EXPECT_EQ(d->getChannels(&inputs, &outputs), ASE_OK);
             EXPECT_EQ(inputs, TA_INPUTS);
             EXPECT_EQ(outputs, TA_OUTPUTS);
         }},
        {"getLatencies",
         [](IASIO *d) {
             int32_t input = 0, output = 0;
             EXPECT_EQ(d->getLatencies(&input, &output), ASE_OK);
             EXPECT_EQ(input, TA_INPUT_LATENCY);
             EXPECT_EQ(output, TA_OUTPUT_LATENCY);
         }},
        {"getBufferSize",
         [](IASIO *d) {
             int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
             EXPECT_EQ(d->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
             EXPECT_EQ(minSize, TA_MIN_SIZE);
             EXPECT_EQ(maxSize, TA_MAX_SIZE);
             EXPECT_EQ(preferred, TA_PREFERRED_SIZE);
             EXPECT_EQ(granularity, TA_GRANULARITY);
         }},
        {"canSampleRate",  // a double on the stack after the object
         [](IASIO *d) {
             EXPECT_EQ(d->canSampleRate(TA_OTHER_RATE), ASE_OK);
             // A second rate with a different answer shows that the value itself arrived, not
             // merely that the call did.
             EXPECT_EQ(d->canSampleRate(22050.0), ASE_NoClock);
         }},
        {"setSampleRate and getSampleRate",
         [](IASIO *d) {
             ASIOSampleRate rate = 0;
             EXPECT_EQ(d->setSampleRate(TA_OTHER_RATE), ASE_OK);
             EXPECT_EQ(d->getSampleRate(&rate), ASE_OK);
             EXPECT_EQ(rate, TA_OTHER_RATE);
             EXPECT_EQ(d->setSampleRate(96000.0), ASE_NoClock);
             // Puts the usual rate back, so the later cases do not run at the other one.
             EXPECT_EQ(d->setSampleRate(TA_RATE), ASE_OK);
             EXPECT_EQ(d->getSampleRate(&rate), ASE_OK);
             EXPECT_EQ(rate, TA_RATE);
         }},
        {"getClockSources and setClockSource",
         [](IASIO *d) {
             ASIOClockSource clocks[2]{};
             // Goes in as the room in `clocks` and comes back as the number of sources filled in.
             int32_t count = 2;
             EXPECT_EQ(d->getClockSources(clocks, &count), ASE_OK);
             EXPECT_EQ(count, 1);
             EXPECT_STREQ(clocks[0].name, "Internal");
             EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
             EXPECT_EQ(d->setClockSource(0), ASE_OK);
             EXPECT_EQ(d->setClockSource(1), ASE_InvalidParameter);
         }},
        {"getChannelInfo",
         [](IASIO *d) {
             ASIOChannelInfo info{};
             // `channel` and `isInput` are the question, the other fields the answer. Channels
             // count from 0, so channel 1 is the one named "Out 2".
             info.channel = 1;
             info.isInput = ASIOFalse;
             EXPECT_EQ(d->getChannelInfo(&info), ASE_OK);
             EXPECT_EQ(info.type, TA_SAMPLE_TYPE);
             EXPECT_STREQ(info.name, "Out 2");
             // One past the last input, the first index that must be refused.
             info.channel = TA_INPUTS;
             info.isInput = ASIOTrue;
             EXPECT_EQ(d->getChannelInfo(&info), ASE_InvalidParameter);
         }},
        {"getSamplePosition before a start",
         [](IASIO *d) {
             ASIOSamples position{};
             ASIOTimeStamp time{};
             EXPECT_EQ(d->getSamplePosition(&position, &time), ASE_SPNotAdvancing);
         }},
        {"createBuffers",
         [&](IASIO *d) {
             EXPECT_EQ(d->createBuffers(entries.data(), 3, 1000, &callbacks), ASE_InvalidParameter);  // no bufferSwitch
             callbacks.bufferSwitch = [](int32_t, ASIOBool) {};
             callbacks.asioMessage = [](int32_t, int32_t, void *, double *) -> int32_t { return 0; };
             EXPECT_EQ(d->createBuffers(entries.data(), 3, 64, &callbacks), ASE_OK);
             for (const ASIOBufferInfo &entry : entries) {
                 EXPECT_NE(entry.buffers[0], nullptr);
                 EXPECT_NE(entry.buffers[1], entry.buffers[0]);
             }
             // Output channel 1 is the third entry handed to createBuffers, so it must now be
             // reported as active.
             ASIOChannelInfo info{};
             info.channel = 1;
             info.isInput = ASIOFalse;
             EXPECT_EQ(d->getChannelInfo(&info), ASE_OK);
             EXPECT_EQ(info.isActive, ASIOTrue);
         }},
        {"start, getSamplePosition and stop",
         [](IASIO *d) {
             EXPECT_EQ(d->start(), ASE_OK);
             // Starts at values that cannot pass: `hi` must become 0, and a `lo` left at 1 fails
             // because 1 % 64 is 1. A position of 0 is accepted, as the driver may not have
             // finished a buffer yet.
             ASIOSamples position{1, 1};
             ASIOTimeStamp time{};
             EXPECT_EQ(d->getSamplePosition(&position, &time), ASE_OK);
             EXPECT_EQ(position.hi, 0u);
             EXPECT_EQ(position.lo % 64, 0u);
             EXPECT_EQ(d->stop(), ASE_OK);
         }},
        {"disposeBuffers", [](IASIO *d) {
             EXPECT_EQ(d->disposeBuffers(), ASE_OK);
             // The first call took the buffers away, so a repeat must be refused.
             EXPECT_EQ(d->disposeBuffers(), ASE_InvalidMode);
         }},
        {"controlPanel", [](IASIO *d) { EXPECT_EQ(d->controlPanel(), ASE_OK); }},
        {"future",
         [](IASIO *d) {
             int32_t seen = 0;
             EXPECT_EQ(d->future(0x2345, &seen), ASE_SUCCESS);
             EXPECT_EQ(seen, 0x2345);
             EXPECT_EQ(d->future(1, nullptr), ASE_InvalidParameter);
         }},
        {"outputReady", [](IASIO *d) { EXPECT_EQ(d->outputReady(), ASE_OK); }},
    };
    for (const SlotCase &c : cases) {
        SCOPED_TRACE(c.method);
        c.check(driver.get());
    }
}

TEST_F(ThiscallDriverTest, aProbeReadsTheDriversFacts)
{
    ASSERT_TRUE(ensureDriverList());
    DriverInfo info{};
    // Holds back what the probe prints; its destructor ends the capture of standard error, even
    // when an assertion leaves the test early.
    DiagnosticsCapture out;
    ASSERT_TRUE(probeDriver(TA_DRIVER_NAME, &info));
    EXPECT_STREQ(info.identity.name, TA_DRIVER_NAME);
    EXPECT_EQ(info.identity.driverVersion, TA_DRIVER_VERSION);
    EXPECT_EQ(info.numInputChannels, TA_INPUTS);
    EXPECT_EQ(info.numOutputChannels, TA_OUTPUTS);
    EXPECT_EQ(info.preferredSize, TA_PREFERRED_SIZE);
    EXPECT_EQ(info.sampleRate, TA_RATE);
}

// The driver's own thread calls back with time information (the host says it supports it) or,
// when told to, with the plain buffer switch; either way the buffers hold the pattern of the
// buffers after the first, which every run drops, with continuous times.
TEST_F(ThiscallDriverTest, aCaptureDeliversThePatternExactlyThroughEitherCallback)
{
    struct CallbackCase {
        const char *variable;  // THISCALL_ASIO_CALLBACKS
        int32_t mode;          // callbackMode once the driver has called
    };
    for (const CallbackCase c : {CallbackCase{"", 1}, CallbackCase{"plain", 2}}) {
        SCOPED_TRACE(c.variable);
        // Has to be set before startCapture, so that the run it starts uses this callback.
        SetEnvironmentVariableA("THISCALL_ASIO_CALLBACKS", c.variable);
        resetCaptureEngine();
        // A new sink for each pass, so index 0 below is the first buffer of this run.
        RecordingSink runSink;
        capture->sink = &runSink;
        DiagnosticsCapture out;
        const CaptureError started = startCapture(capture, TA_DRIVER_NAME);
        // Read before the assertions so that a failed start shows the engine's own messages. It
        // also ends the capture of standard error, which the next pass begins again.
        const std::string printed = out.text();
        ASSERT_EQ(started, CaptureError::none) << printed;
        ASSERT_TRUE(captureIsRunning()) << printed;
        // Bounds the wait: if the driver stops calling back, the loop ends and the size check
        // below fails instead of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (runSink.bufferCount() < 8 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Stopping before the copy is taken means the checks cover the whole run, including
        // buffers that arrived after the eighth.
        stopCapture(capture);
        EXPECT_EQ(callbackMode, c.mode);

        const std::vector<RecordedBuffer> buffers = runSink.buffers();
        ASSERT_GE(buffers.size(), 8u);
        for (size_t n = 0; n < buffers.size(); ++n) {
            ASSERT_EQ(buffers[n].byteCount, TA_PREFERRED_SIZE * TA_INPUTS * 2);
            // Times are whole multiples of one buffer's length, so each buffer starts exactly
            // where the one before stopped: buffer 2 runs from 232198 to 348297.
            EXPECT_EQ(buffers[n].startTime, static_cast<int64_t>(n) * 116099);
            EXPECT_EQ(buffers[n].stopTime, static_cast<int64_t>(n + 1) * 116099);
            const std::vector<int16_t> samples = buffers[n].samples();
            // Samples are interleaved by channel. Delivered buffer n holds the driver's buffer n +
            // 1, so buffer 0 begins at frame TA_PREFERRED_SIZE; a lost or repeated buffer would
            // shift all later ones. ASSERT stops at the first mismatch rather than reporting
            // thousands.
            for (int32_t k = 0; k < TA_PREFERRED_SIZE; ++k)
                for (int32_t ch = 0; ch < TA_INPUTS; ++ch)
                    ASSERT_EQ(samples[static_cast<size_t>(k * TA_INPUTS + ch)],
                              pcm16(patternSample(ch, (n + 1) * TA_PREFERRED_SIZE + static_cast<uint64_t>(k))))
                        << "buffer " << n << " sample " << k << " channel " << ch;
        }
    }
    // Null removes the variable, which is process-wide and would otherwise reach later tests.
    SetEnvironmentVariableA("THISCALL_ASIO_CALLBACKS", nullptr);
    // The last pass's sink is gone by now, so the capture must not keep pointing at it during
    // TearDown.
    capture->sink = &sink;
}

// The simulated driver's object called through the explicit table: its methods must take the
// object from where a compiled host puts it.
TEST_F(ThiscallDriverTest, theSimulatedDriverAnswersThroughTheExplicitTable)
{
    // Declared before the factory and so destroyed after it, since the factory's code lives in
    // this module.
    ComModule simulated{SIMULATED_ASIO_MODULE};
    ASSERT_TRUE(simulated.loaded());
    ComRef<IClassFactory> factory;
    const CLSID simulatedId = CLSID_SimulatedAsioDriver;
    ASSERT_EQ(simulated.getClassObject(simulatedId, IID_IClassFactory, factory.outVoid()), S_OK);
    void *object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, simulatedId, &object), S_OK);
    // Works because a COM object starts with the pointer to its table of methods, which is where
    // TaDriver has `vtbl`. From here the object is passed by hand as each call's first argument.
    TaDriver *driver = static_cast<TaDriver *>(object);

    EXPECT_EQ(driver->vtbl->init(driver, nullptr), 1);
    char name[32] = "";
    driver->vtbl->getDriverName(driver, name);
    EXPECT_STREQ(name, kSimulatedAsioDriverName);
    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(driver->vtbl->getChannels(driver, &inputs, &outputs), ASE_OK);
    EXPECT_GT(inputs, 0);
    EXPECT_GT(outputs, 0);
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    EXPECT_EQ(driver->vtbl->getBufferSize(driver, &minSize, &maxSize, &preferred, &granularity), ASE_OK);
    EXPECT_LE(minSize, preferred);
    EXPECT_LE(preferred, maxSize);
    double rate = 0;
    EXPECT_EQ(driver->vtbl->getSampleRate(driver, &rate), ASE_OK);
    EXPECT_EQ(driver->vtbl->canSampleRate(driver, rate), ASE_OK);
    EXPECT_EQ(driver->vtbl->canSampleRate(driver, 12345.0), ASE_NoClock);
    TaChannelInfo info{};
    info.channel = 0;
    info.isInput = 1;
    EXPECT_EQ(driver->vtbl->getChannelInfo(driver, &info), ASE_OK);
    // CreateInstance gave the only reference and no ComRef holds it, so it is released by hand. A
    // count of 0 shows that no other call kept one; `driver` is invalid afterwards.
    EXPECT_EQ(driver->vtbl->Release(driver), 0u);
}

}  // namespace
