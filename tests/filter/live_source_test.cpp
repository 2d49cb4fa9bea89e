// CLiveSource through its COM interfaces, against the sink fixture and the fake ASIO driver.
#include "tests/filter/filter_harness.h"
#include "tests/filter/scripted_sink.h"
#include "ASIOSource/session/callback_trampolines.h"
#include "tests/support/engine_test_hooks.h"
#include "tests/support/event_recording_graph.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The fake driver is created under this name and the filters select it by this name. A test that
// wants a driver that cannot be found passes some other string to SetDriver.
const char kDriverName[] = "Filter Test ASIO";

// Compares whole strings, so "start" does not match a longer entry that contains it. A call that
// was not recorded gives 0, which is how the tests show that a driver was left alone.
int occurrences(const std::vector<std::string> &calls, const std::string &call)
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Where `call` first appears in `calls`, or -1.
int positionOf(const std::vector<std::string> &calls, const std::string &call)
{
    // Only the first match counts, so a test clears the recorded calls before the step whose order
    // it checks. The -1 for an absent call is less than every real position, so an order check
    // needs to know that its left-hand call is there.
    auto found = std::find(calls.begin(), calls.end(), call);
    return found == calls.end() ? -1 : static_cast<int>(found - calls.begin());
}

FILTER_STATE stateOf(IBaseFilter *filter)
{
    FILTER_STATE state = State_Stopped;
    // A timeout of 0 does not wait, so S_OK also says that no state change was still pending when
    // the call was made.
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    return state;
}

// Each test gets one fake driver and one new filter. The capture engine's state, such as
// currentCaptureState, is global to the process, so it is reset on both sides of a test; otherwise
// a run left by one test would show up in the next. Sinks are made by the tests, which must also
// take them apart with disconnect().
class LiveSourceTest : public ::testing::Test {
protected:
    LiveSourceTest() : driver(kDriverName) {}

    void SetUp() override
    {
        // The reset comes before the filter is made, so the filter starts with no capture record
        // from an earlier test.
        resetCaptureEngine();
        filter.reset(newLiveSource());
        ASSERT_TRUE(filter);
    }
    void TearDown() override
    {
        // Some tests release the filter themselves, so it may be null here.
        if (filter)
            filter->Stop();
        // The filter goes before the engine is reset, so that its own release can still end its
        // run in the engine that holds it.
        filter.reset();
        resetCaptureEngine();
    }

    // A sink connected to `source`'s pin; disconnected again by disconnect().
    ComRef<CSinkFilter> connectedSink(CLiveSource *source)
    {
        ComRef<CSinkFilter> sink(CSinkFilter::Create());
        // The null media type leaves the choice to the two pins, which settle on the source's
        // current format. A test that wants another format must set it before this call.
        EXPECT_EQ(source->pin()->Connect(sink->InputPin(), nullptr), S_OK);
        return sink;
    }
    // Both filters are stopped first because the base classes refuse to disconnect a pin while its
    // filter is not stopped. Each pin then drops only its own side, so both calls are needed: a
    // connection left in place would keep the filters referenced after the test's own references
    // are gone.
    static void disconnect(CLiveSource *source, CBaseFilter *sink, IPin *input)
    {
        source->Stop();
        sink->Stop();
        source->pin()->Disconnect();
        input->Disconnect();
    }

    // Declared before the filter, so it is destroyed after it and a filter still alive then can
    // call its driver.
    FakeAsioDriver driver;
    ComRef<CLiveSource> filter;
};

TEST_F(LiveSourceTest, ANewFilterIsASourceWithOneAudioOutPinOfStereo16Bit44100)
{
    EXPECT_EQ(filter->GetPinCount(), 1);
    EXPECT_EQ(filter->GetPin(0), filter->pin());
    // Only index 0 is valid; one past the end and a negative index both give null.
    EXPECT_EQ(filter->GetPin(1), nullptr);
    EXPECT_EQ(filter->GetPin(-1), nullptr);
    EXPECT_EQ(filter->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE));

    CLSID clsid = GUID_NULL;
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_ASIOSource));
    EXPECT_EQ(stateOf(filter.get()), State_Stopped);
    EXPECT_EQ(filter->Register(), S_FALSE) << "no setup data: the module registers itself";
    LPWSTR vendor = nullptr;
    EXPECT_EQ(filter->QueryVendorInfo(&vendor), E_NOTIMPL);

    PIN_INFO info{};
    ASSERT_EQ(filter->pin()->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), L"Audio out");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter *>(filter.get()));
    // QueryPinInfo returns the filter with a reference added. Without this Release the fixture's
    // release would not be the last one, and the filter would outlive the test.
    info.pFilter->Release();

    const WAVEFORMATEXTENSIBLE format = filter->pin()->format();
    EXPECT_EQ(format.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format.Format.nChannels, 2);
    EXPECT_EQ(format.Format.wBitsPerSample, 16);
    EXPECT_EQ(format.Format.nSamplesPerSec, 44100u);

    EXPECT_FALSE(captureSubscribed(filter->captureState())) << "a new filter subscribes to no driver";
    EXPECT_EQ(currentCaptureState, nullptr);
    // The capture record reaches the filter through this pointer: buffers of a run are handed to
    // the pin's IPLLiveAudioSource interface.
    EXPECT_EQ(filter->captureState()->sink, static_cast<IPLLiveAudioSource *>(filter->pin()));
}

// Says which object implements an interface that the filter is asked for; none means that the
// query must fail.
enum class Owner { filter, pin, none };

TEST_F(LiveSourceTest, QueryInterfaceOnTheFilterAnswersItsOwnAndThePinsTwoInterfaces)
{
    const struct {
        const char *name;
        const IID &iid;
        Owner owner;
        // The address is compared as a plain pointer. With several base classes each interface has
        // its own address inside the object, so each row casts to the exact interface before the
        // conversion to void.
        void *expected;
    } cases[] = {
        {"IBaseFilter", IID_IBaseFilter, Owner::filter, static_cast<IBaseFilter *>(filter.get())},
        {"IMediaFilter", IID_IMediaFilter, Owner::filter, static_cast<IMediaFilter *>(filter.get())},
        {"IPersist", IID_IPersist, Owner::filter, static_cast<IPersist *>(filter.get())},
        {"IAMovieSetup", IID_IAMovieSetup, Owner::filter, static_cast<IAMovieSetup *>(filter.get())},
        {"IAMFilterMiscFlags", IID_IAMFilterMiscFlags, Owner::filter,
         static_cast<IAMFilterMiscFlags *>(filter.get())},
        {"IPLASIOSourceFilter", IID_IPLASIOSourceFilter, Owner::filter,
         static_cast<IPLASIOSourceFilter *>(filter.get())},
        {"IReferenceClock", IID_IReferenceClock, Owner::filter, static_cast<IReferenceClock *>(filter->clock())},
        {"IPLASIOSourceConfig", IID_IPLASIOSourceConfig, Owner::filter,
         static_cast<IPLASIOSourceConfig *>(filter.get())},
        {"IPLLiveAudioSource", IID_IPLLiveAudioSource, Owner::pin,
         static_cast<IPLLiveAudioSource *>(filter->pin())},
        {"IAMPushSource", IID_IAMPushSource, Owner::pin, static_cast<IAMPushSource *>(filter->pin())},
        {"IPin", IID_IPin, Owner::none, nullptr},
        {"IQualityControl", IID_IQualityControl, Owner::none, nullptr},
        {"IAMLatency", IID_IAMLatency, Owner::none, nullptr},
        {"IAMStreamConfig", IID_IAMStreamConfig, Owner::none, nullptr},
        {"IKsPropertySet", IID_IKsPropertySet, Owner::none, nullptr},
        {"IMemInputPin", IID_IMemInputPin, Owner::none, nullptr},
        {"IClassFactory", IID_IClassFactory, Owner::none, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A value that is not null, so that the null expected after a refused query shows that
        // QueryInterface cleared it.
        void *out = reinterpret_cast<void *>(1);
        HRESULT hr = filter->QueryInterface(c.iid, &out);
        if (c.owner == Owner::none) {
            EXPECT_EQ(hr, E_NOINTERFACE);
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(out, c.expected);
        // One reference is the fixture's and one is from this query. The count is the same for the
        // pin's interfaces and for the clock, since none of them has a life apart from the
        // filter's.
        EXPECT_EQ(referenceCount(filter->GetOwner()), 2u) << "the reference counts on the filter";
        // The cast from void is valid for whichever interface came back, since every COM interface
        // begins with the methods of IUnknown.
        static_cast<IUnknown *>(out)->Release();
    }
    EXPECT_EQ(filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
    // Back at the fixture's single reference: the ten queries that succeeded and were released,
    // the refused ones and the one with a null pointer left nothing behind.
    EXPECT_EQ(referenceCount(filter->GetOwner()), 1u);
}

// The pin is a COM object of its own, so the answers differ from the filter's. The filter hands
// out IPLLiveAudioSource, but a query for it through the pin is refused, even when asked on that
// very interface. A caller that needs it has to go to the filter.
TEST_F(LiveSourceTest, ThePinsInterfacesAnswerWhatACapturePinAnswers)
{
    ComRef<IPLLiveAudioSource> frames;
    ComRef<IAMPushSource> push;
    ASSERT_EQ(filter->QueryInterface(IID_IPLLiveAudioSource, frames.outVoid()), S_OK);
    ASSERT_EQ(filter->QueryInterface(IID_IAMPushSource, push.outVoid()), S_OK);
    // Three interface pointers to the same pin. Each must answer the whole table alike, as COM
    // requires of one object.
    IUnknown *through[] = {static_cast<IPin *>(filter->pin()), push.get(), frames.get()};

    const struct {
        const char *name;
        const IID &iid;
        HRESULT expected;
    } cases[] = {
        {"IUnknown", IID_IUnknown, S_OK},
        {"IPin", IID_IPin, S_OK},
        {"IQualityControl", IID_IQualityControl, S_OK},
        {"IAMPushSource", IID_IAMPushSource, S_OK},
        {"IAMLatency", IID_IAMLatency, S_OK},
        {"IKsPropertySet", IID_IKsPropertySet, S_OK},
        {"IAMStreamConfig", IID_IAMStreamConfig, S_OK},
        {"IAMBufferNegotiation", IID_IAMBufferNegotiation, S_OK},
        {"IPLLiveAudioSource", IID_IPLLiveAudioSource, E_NOINTERFACE},
        {"IBaseFilter", IID_IBaseFilter, E_NOINTERFACE},
        {"IPLASIOSourceFilter", IID_IPLASIOSourceFilter, E_NOINTERFACE},
        {"IReferenceClock", IID_IReferenceClock, E_NOINTERFACE},
        {"IPLASIOSourceConfig", IID_IPLASIOSourceConfig, E_NOINTERFACE},
    };
    // Kept only for comparing addresses. Its reference is released in the loop, so it must not be
    // called through; the address stays valid because the pin lives as long as the filter.
    IUnknown *pinIdentity = nullptr;
    for (IUnknown *object : through) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            void *out = reinterpret_cast<void *>(1);
            EXPECT_EQ(object->QueryInterface(c.iid, &out), c.expected);
            if (c.expected != S_OK) {
                EXPECT_EQ(out, nullptr);
                continue;
            }
            if (IsEqualIID(c.iid, IID_IUnknown)) {
                // The first IUnknown becomes the reference value, so the comparison below starts
                // to test something with the second object.
                if (pinIdentity == nullptr)
                    pinIdentity = static_cast<IUnknown *>(out);
                EXPECT_EQ(out, pinIdentity) << "one identity for every interface of the pin";
            }
            static_cast<IUnknown *>(out)->Release();
        }
    }
    ComRef<IUnknown> filterIdentity;
    ASSERT_EQ(filter->QueryInterface(IID_IUnknown, filterIdentity.outVoid()), S_OK);
    // Pin and filter share one reference count but have separate identities, so a host can tell
    // them apart.
    EXPECT_NE(filterIdentity.get(), pinIdentity);
}

// Follows one count through its whole life: 1 for the creator, 2 with the frames interface, 3 with
// IPin, 4 and back to 3 for the explicit pair, then 2, 1 and 0 as the three holders let go.
TEST_F(LiveSourceTest, ReferencesOnThePinCountOnTheFilterWhichTheLastReleaseDestroys)
{
    // With the fixture's filter gone, the filter made below is the only one, and the object count
    // taken here can be compared with the count after its last release.
    filter.reset();
    resetCaptureEngine();
    const LONG objectsBefore = CBaseObject::ObjectsActive();

    CLiveSource *source = newLiveSource();
    IUnknown *identity = source->GetOwner();
    EXPECT_EQ(referenceCount(identity), 1u);
    IPLLiveAudioSource *frames = nullptr;
    ASSERT_EQ(source->QueryInterface(IID_IPLLiveAudioSource, reinterpret_cast<void **>(&frames)), S_OK);
    EXPECT_EQ(referenceCount(identity), 2u);
    IPin *pin = nullptr;
    ASSERT_EQ(frames->QueryInterface(IID_IPin, reinterpret_cast<void **>(&pin)), S_OK);
    EXPECT_EQ(referenceCount(identity), 3u);
    EXPECT_EQ(pin->AddRef(), 4u) << "the pin answers with the filter's count";
    EXPECT_EQ(pin->Release(), 3u);

    // The creator lets go first, so from here on the filter lives only through references taken on
    // its pin.
    EXPECT_EQ(source->Release(), 2u);
    EXPECT_EQ(frames->Release(), 1u);
    EXPECT_GT(CBaseObject::ObjectsActive(), objectsBefore) << "the pin keeps the filter alive";
    EXPECT_EQ(pin->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

TEST_F(LiveSourceTest, ThePushSourceInterfaceReportsALiveSourceWithoutLatencyOrOffsets)
{
    ComRef<IAMPushSource> push;
    ASSERT_EQ(filter->QueryInterface(IID_IAMPushSource, push.outVoid()), S_OK);
    // The values start at 99, so a result of 0 shows that the method wrote it and did not merely
    // return S_OK.
    REFERENCE_TIME time = 99;
    EXPECT_EQ(push->GetLatency(&time), S_OK);
    EXPECT_EQ(time, 0);
    ULONG flags = 99;
    EXPECT_EQ(push->GetPushSourceFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0u);
    time = 99;
    EXPECT_EQ(push->GetStreamOffset(&time), S_OK);
    EXPECT_EQ(time, 0);
    time = 99;
    EXPECT_EQ(push->GetMaxStreamOffset(&time), S_OK);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(push->SetPushSourceFlags(1), E_NOTIMPL);
    EXPECT_EQ(push->SetStreamOffset(1), E_NOTIMPL);
    EXPECT_EQ(push->SetMaxStreamOffset(1), E_NOTIMPL);
    EXPECT_EQ(push->GetLatency(nullptr), E_POINTER);
    EXPECT_EQ(push->GetPushSourceFlags(nullptr), E_POINTER);
    EXPECT_EQ(push->GetStreamOffset(nullptr), E_POINTER);
    EXPECT_EQ(push->GetMaxStreamOffset(nullptr), E_POINTER);

    EXPECT_EQ(bufferSink(filter.get())->Reserved(), S_OK);
    ComRef<IQualityControl> quality;
    ASSERT_EQ(filter->pin()->QueryInterface(IID_IQualityControl, quality.outVoid()), S_OK);
    Quality message{};
    EXPECT_EQ(quality->Notify(filter.get(), message), S_OK);
}

// The rate is 44100 Hz if the driver accepts it, otherwise the driver's own rate without its
// fraction: 44100.9 gives 44100. Inputs above 32 are cut to 32. Channels and rate are taken
// together or not at all: with no inputs the 48000 Hz is ignored too, and with an unusable rate
// the four inputs are ignored and the format stays at 2 channels.
TEST_F(LiveSourceTest, SetDriverTakesTheProbedInputCountAndRateAsTheFormat)
{
    const struct {
        const char *name;
        int32_t inputs;
        double rate;
        std::vector<double> accepted;
        WORD channels;
        DWORD expectedRate;
    } cases[] = {
        {"eight inputs at 48000 Hz", 8, 48000.0, {48000.0}, 8, 48000},
        {"44100 Hz asked for when the driver can", 6, 48000.0, {44100.0, 48000.0}, 6, 44100},
        {"a fractional rate truncated", 2, 44100.9, {}, 2, 44100},
        {"more inputs than are captured", 40, 48000.0, {48000.0}, 32, 48000},
        {"no inputs: format kept", 0, 48000.0, {48000.0}, 2, 44100},
        {"no usable rate: format kept", 4, 0.0, {}, 2, 44100},
        {"a rate no integer holds: format kept", 4, 1e12, {}, 2, 44100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        driver.script().inputChannels = c.inputs;
        driver.script().sampleRate = c.rate;
        driver.script().acceptedRates = c.accepted;
        driver.clearCalls();
        // A new filter for each row, because SetDriver skips the probe for a name it already
        // holds, and because "format kept" means the initial format only on a filter that has not
        // been changed.
        ComRef<CLiveSource> source(newLiveSource());

        EXPECT_EQ(source->SetDriver(kDriverName), S_OK);

        const WAVEFORMATEXTENSIBLE format = source->pin()->format();
        EXPECT_EQ(format.Format.nChannels, c.channels);
        EXPECT_EQ(format.Format.nSamplesPerSec, c.expectedRate);
        EXPECT_EQ(format.Format.wBitsPerSample, 16);
        const std::vector<std::string> calls = driver.calls();
        EXPECT_EQ(occurrences(calls, "create"), 1) << "probed once";
        EXPECT_EQ(occurrences(calls, "start"), 0);
        // Must hold before back() is called, which is undefined on an empty vector.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "release") << "a probe leaves no driver loaded";
    }
}

TEST_F(LiveSourceTest, SetDriverWithTheNameItHoldsProbesNothing)
{
    // This is the same-name case from the start: the empty name equals the one already held, so
    // nothing is probed.
    EXPECT_EQ(filter->SetDriver(""), S_OK) << "a new filter holds the empty name";
    EXPECT_TRUE(driver.calls().empty());

    driver.script().inputChannels = 4;
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    EXPECT_EQ(filter->pin()->format().Format.nChannels, 4);
    driver.clearCalls();
    // The driver now reports six inputs, so a second probe would show in the format as well as in
    // the calls.
    driver.script().inputChannels = 6;
    EXPECT_EQ(filter->SetDriver(kDriverName), S_OK);
    EXPECT_TRUE(driver.calls().empty());
    EXPECT_EQ(filter->pin()->format().Format.nChannels, 4);
}

TEST_F(LiveSourceTest, AnUnknownDriverNameKeepsTheFormatAndPauseThenStartsNoDriver)
{
    // Selecting a name that no driver has is not an error at this point. The failure comes up only
    // when a run is started, and then as an event to the graph, not as the result of Pause.
    EXPECT_EQ(filter->SetDriver("No Such ASIO Driver"), S_OK);
    EXPECT_EQ(filter->pin()->format().Format.nChannels, 2);
    EXPECT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(stateOf(filter.get()), State_Paused);
    // No driver object was made at all, neither for a probe in SetDriver nor for a start in Pause.
    EXPECT_TRUE(driver.calls().empty());
    EXPECT_FALSE(captureIsRunning());
}

TEST_F(LiveSourceTest, SetDriverIsRefusedWhileNotStoppedAndTouchesNoDriver)
{
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    // Changed after the first probe. Had a refused SetDriver still probed, the format would show
    // eight channels, but the check after the loop finds the two from before.
    driver.script().inputChannels = 8;
    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_TRUE(captureIsRunning());
    // The first pass runs in the paused state and the second in the running state; both count as
    // not stopped.
    for (bool running : {false, true}) {
        if (running) {
            ASSERT_EQ(filter->Run(0), S_OK);
        }
        driver.clearCalls();
        EXPECT_EQ(filter->SetDriver("Another ASIO"), VFW_E_NOT_STOPPED);
        EXPECT_TRUE(driver.calls().empty()) << "the capturing driver is neither probed nor released";
        EXPECT_TRUE(captureIsRunning());
    }
    EXPECT_EQ(filter->pin()->format().Format.nChannels, 2);

    ASSERT_EQ(filter->Stop(), S_OK);
    driver.clearCalls();
    // The refused name must not have been stored: the same driver starts again without another
    // SetDriver.
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(occurrences(driver.calls(), "start"), 1) << "the selection was kept";
}

// The range is 1 to 60000 ms, and a refused value leaves the last accepted one in place. The last
// row leaves 500 ms for the run. At 44100 Hz that is 22050 frames, or 43.07 buffers of 512, and
// the ring goes up to 44 slots so that it holds no less than the time asked for.
TEST_F(LiveSourceTest, TheRingDurationIsSetWhileStoppedWithinItsRangeAndSizesTheNextRun)
{
    IPLASIOSourceConfig *config = filter.get();
    ULONG milliseconds = 0;
    EXPECT_EQ(config->GetRingDuration(nullptr), E_POINTER);
    ASSERT_EQ(config->GetRingDuration(&milliseconds), S_OK);
    EXPECT_EQ(milliseconds, 2000u);
    const struct {
        ULONG milliseconds;
        HRESULT expected;
    } cases[] = {{0, E_INVALIDARG}, {60001, E_INVALIDARG}, {0xFFFFFFFF, E_INVALIDARG}, {1, S_OK}, {60000, S_OK},
                 {500, S_OK}};
    ULONG kept = milliseconds;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.milliseconds);
        EXPECT_EQ(config->SetRingDuration(c.milliseconds), c.expected);
        if (c.expected == S_OK)
            kept = c.milliseconds;
        ASSERT_EQ(config->GetRingDuration(&milliseconds), S_OK);
        EXPECT_EQ(milliseconds, kept);
    }

    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    ASSERT_EQ(filter->Pause(), S_OK);
    // The ring exists from the start of the run, so its length cannot change until the filter is
    // stopped, and paused counts as not stopped.
    EXPECT_EQ(config->SetRingDuration(1000), VFW_E_NOT_STOPPED);
    ASIOSourceDeliveryStatistics statistics = {};
    EXPECT_EQ(config->GetDeliveryStatistics(nullptr), E_POINTER);
    ASSERT_EQ(config->GetDeliveryStatistics(&statistics), S_OK);
    // 500 ms of 512-frame buffers at 44100 Hz: 44 buffers of 2048 bytes.
    EXPECT_EQ(statistics.ringSlots, 44);
    // 512 frames of two channels with two bytes each, 2048 bytes in a slot.
    EXPECT_EQ(filter->pin()->ring()->slotBytes(), 512 * 4);
    // The fake delivers buffers only when told to, so the run is open here but has captured
    // nothing.
    EXPECT_EQ(statistics.buffersCaptured, 0);
    EXPECT_EQ(statistics.buffersDropped, 0);
    // -1 is kept apart from 0, which would claim that the driver's sample positions were seen and
    // had no gap.
    EXPECT_EQ(statistics.driverLostBuffers, -1) << "nothing reported yet";
    ASSERT_EQ(filter->Stop(), S_OK);
    ASSERT_EQ(config->GetDeliveryStatistics(&statistics), S_OK);
    EXPECT_EQ(statistics.ringSlots, 44) << "the last run's figures stay readable after Stop";
}

// Buffers the driver's sample positions skip are counted as the driver's losses; the stream's
// times are left as they are.
TEST_F(LiveSourceTest, SamplePositionsThatSkipBuffersAreCountedAsTheDriversLosses)
{
    ComRef<CSinkFilter> sink = connectedSink(filter.get());
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    // The sink is started first, since a stopped input pin refuses the samples it receives.
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    const int64_t positions[] = {0, 512, 1024, 2560, 3072, 5120};  // skips 2, then 3 buffers
    // The buffer half alternates between 0 and 1 as in ASIO double buffering. After 1024 the next
    // position should be 1536, so 2560 skips 1024 frames or two buffers; after 3072 it should be
    // 3584, so 5120 skips 1536 frames or three.
    for (size_t k = 0; k < std::size(positions); ++k)
        driver.bufferSwitchTimeInfoAt(static_cast<int32_t>(k % 2), positions[k]);
    // Six callbacks give five samples, because the first buffer of a run only sets the duration.
    ASSERT_TRUE(sink->WaitForSamples(std::size(positions) - 1, 10s));
    ASIOSourceDeliveryStatistics statistics = {};
    ASSERT_EQ(filter->GetDeliveryStatistics(&statistics), S_OK);
    // The two fives are unrelated: the losses are 2 + 3, the captured buffers are the six
    // callbacks less the first.
    EXPECT_EQ(statistics.driverLostBuffers, 5);
    EXPECT_EQ(statistics.buffersCaptured, 5);
    // The sink can have a sample before the delivery count includes it, so the figure is polled,
    // for about ten seconds at the least before giving up.
    for (int i = 0; i < 10000 && statistics.buffersDelivered < 5; ++i) {
        std::this_thread::sleep_for(1ms);
        ASSERT_EQ(filter->GetDeliveryStatistics(&statistics), S_OK);
    }
    EXPECT_EQ(statistics.buffersDelivered, 5);
    const std::vector<ReceivedSample> samples = sink->Samples();
    // The first sample starts at 0, so its stop time is one duration, and the fifth sample starts
    // after exactly four of them. The five lost buffers leave no gap in the times.
    EXPECT_EQ(samples.back().start, 4 * samples[0].stop);
    filter->Stop();
    disconnect(filter.get(), sink.get(), sink->InputPin());
}

// The steps run in order on one filter, each from the state the last one left. The driver starts
// only on the way out of stopped and stops only on the way into it; moves between paused and
// running do not touch it.
TEST_F(LiveSourceTest, StateChangesStartCaptureOnLeavingStoppedAndStopItOnStop)
{
    ComRef<CSinkFilter> sink = connectedSink(filter.get());
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    const struct {
        const char *name;
        char action;  // P pause, R run, S stop
        FILTER_STATE after;
        int starts;
        int stops;
    } steps[] = {
        {"pause from stopped", 'P', State_Paused, 1, 0},
        {"pause when paused", 'P', State_Paused, 0, 0},
        {"run from paused", 'R', State_Running, 0, 0},
        {"pause from running", 'P', State_Paused, 0, 0},
        {"stop from paused", 'S', State_Stopped, 0, 1},
        {"run from stopped", 'R', State_Running, 1, 0},
        {"stop from running", 'S', State_Stopped, 0, 1},
        {"stop when stopped", 'S', State_Stopped, 0, 0},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        driver.clearCalls();
        HRESULT hr = step.action == 'P' ? filter->Pause() : step.action == 'R' ? filter->Run(0) : filter->Stop();
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(stateOf(filter.get()), step.after);
        const std::vector<std::string> calls = driver.calls();
        EXPECT_EQ(occurrences(calls, "start"), step.starts);
        EXPECT_EQ(occurrences(calls, "stop"), step.stops);
        if (step.stops > 0) {
            // The count above proves that "stop" is there, so its position is at least 0. Each
            // later call must then have a greater position, which also proves that it was made.
            EXPECT_LT(positionOf(calls, "stop"), positionOf(calls, "disposeBuffers"));
            EXPECT_LT(positionOf(calls, "disposeBuffers"), positionOf(calls, "release"));
        }
        // Capture runs while paused too, not only while running.
        EXPECT_EQ(captureIsRunning(), step.after != State_Stopped);
        EXPECT_TRUE(filter->pin()->IsConnected());
    }
    disconnect(filter.get(), sink.get(), sink->InputPin());
}

TEST_F(LiveSourceTest, StopOnAStoppedFilterResetsTheRecordAndLeavesThePinAlone)
{
    ComRef<CSinkFilter> sink = connectedSink(filter.get());
    // Arbitrary values that are not zero. The filter is already stopped, so only a Stop that still
    // clears the capture record can set them back to 0.
    filter->captureState()->frameDuration = 116099;
    filter->captureState()->stopTime = 116099;
    EXPECT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(filter->captureState()->frameDuration, 0) << "stopCapture ran";
    EXPECT_EQ(filter->captureState()->stopTime, 0);
    EXPECT_TRUE(filter->pin()->IsConnected());
    disconnect(filter.get(), sink.get(), sink->InputPin());
}

// Pause starts the capture before it calls the base class, so a failure in the base leaves the
// filter stopped with its driver running. The test pins down that state and the way out of it: the
// next Pause ends the old run and starts a new one.
TEST_F(LiveSourceTest, APauseThatFailsInTheBaseLeavesCaptureRunningUntilTheNextPauseRestartsIt)
{
    ComRef<CScriptedSink> sink(CScriptedSink::Create());
    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);
    // The base class's Pause commits the connection's allocator. Making that commit fail stops
    // Pause after the capture has started.
    sink->SetCommitResult(E_OUTOFMEMORY);
    driver.clearCalls();

    EXPECT_EQ(filter->Pause(), E_OUTOFMEMORY);
    EXPECT_EQ(stateOf(filter.get()), State_Stopped);
    EXPECT_EQ(occurrences(driver.calls(), "start"), 1);
    EXPECT_TRUE(captureIsRunning());
    AudioFrame buffer = makeBuffer(64, 0, 1);
    // A buffer that arrives in this state is refused because the allocator is not committed.
    // PushFrame takes over the buffer's data even when it fails, which is why the pointer is null
    // afterwards and the caller must not free it.
    EXPECT_EQ(bufferSink(filter.get())->PushFrame(&buffer), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(buffer.data, nullptr);

    sink->SetCommitResult(S_OK);
    driver.clearCalls();
    EXPECT_EQ(filter->Pause(), S_OK);
    const std::vector<std::string> calls = driver.calls();
    // One "stop" is certain here, so the two order checks below also prove that the driver was
    // released and loaded again before the new start.
    ASSERT_EQ(occurrences(calls, "stop"), 1) << "the old run is stopped first";
    EXPECT_LT(positionOf(calls, "stop"), positionOf(calls, "release"));
    EXPECT_LT(positionOf(calls, "release"), positionOf(calls, "start"));
    EXPECT_EQ(occurrences(calls, "start"), 1);
    // A new buffer is needed because the refused call consumed the last one. The sink's count of 1
    // then shows that only this one arrived.
    buffer = makeBuffer(64, 0, 1);
    EXPECT_EQ(bufferSink(filter.get())->PushFrame(&buffer), S_OK);
    EXPECT_EQ(sink->ReceivedCount(), 1u);
    disconnect(filter.get(), sink.get(), sink->InputPin());
}

// The driver's inputs for every buffer: channel 0 at +1/2 and channel 1 at -1/2 of full scale.
void fillHalfScale(FakeAsioDriver &fake, int32_t half)
{
    const int32_t frames = fake.bufferRequest().bufferSize;
    // Inputs are 32-bit integers with full scale at 2 to the power 31: 0x40000000 is plus half of
    // that, and 0xC0000000 read as a signed number is minus half. The opposite signs make swapped
    // channels show.
    fake.fillInput(0, half, std::vector<int32_t>(static_cast<size_t>(frames), 0x40000000));
    fake.fillInput(1, half, std::vector<int32_t>(static_cast<size_t>(frames), static_cast<int32_t>(0xC0000000)));
}

TEST_F(LiveSourceTest, BuffersFromTheDriversThreadReachTheSinkWithConsecutiveTimes)
{
    driver.script().driverThread = true;
    driver.script().beforeEachBuffer = fillHalfScale;
    ComRef<CSinkFilter> sink = connectedSink(filter.get());
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);

    driver.releaseBuffers(4);  // the first buffer of a run only fixes the duration
    ASSERT_TRUE(sink->WaitForSamples(3, 10s));
    // The exact length is 116099.77 units of 100 ns, cut to a whole number. The times are
    // multiples of the cut value, so the third sample runs from 232198 to 348297.
    const int64_t duration = 116099;  // 512 frames at 44100 Hz
    const std::vector<ReceivedSample> samples = sink->Samples();
    for (size_t n = 0; n < samples.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(samples[n].start, static_cast<int64_t>(n) * duration);
        EXPECT_EQ(samples[n].stop, static_cast<int64_t>(n + 1) * duration);
        EXPECT_TRUE(samples[n].syncPoint);
        // Guards the copy below: 2048 bytes is exactly the size of the vector it writes to.
        ASSERT_EQ(samples[n].actualLength, 512 * 2 * 2);
        std::vector<int16_t> values(512 * 2);
        std::memcpy(values.data(), samples[n].bytes.data(), samples[n].bytes.size());
        for (size_t i = 0; i < values.size(); i += 2) {
            // Half of 32767 is 16383.5, cut towards zero on both sides. A plain shift down to 16
            // bits would give 16384 and -16384 instead.
            ASSERT_EQ(values[i], 16383);
            ASSERT_EQ(values[i + 1], -16383);
        }
    }
    disconnect(filter.get(), sink.get(), sink->InputPin());
}

// A host picks the format after SetDriver and before connecting; the samples then hold it.
// Selecting a driver again goes back to 16 bits.
TEST_F(LiveSourceTest, AFormatSetAfterSetDriverIsWhatTheSamplesHold)
{
    const struct {
        int bits, isFloat;
        // The bytes are little-endian. In 16 bits they are 0x3FFF and 0xC001, or 16383 and -16383.
        // The 24-bit and 32-bit integers hold exactly half, such as 0x400000, and the float bytes
        // are 0x3F000000 and 0xBF000000, which are 0.5 and -0.5.
        std::vector<uint8_t> left, right;  // one frame: half scale, minus half scale
    } cases[] = {
        {16, 0, {0xFF, 0x3F}, {0x01, 0xC0}},
        {24, 0, {0x00, 0x00, 0x40}, {0x00, 0x00, 0xC0}},
        {32, 0, {0x00, 0x00, 0x00, 0x40}, {0x00, 0x00, 0x00, 0xC0}},
        {32, 1, {0x00, 0x00, 0x00, 0x3F}, {0x00, 0x00, 0x00, 0xBF}},
    };
    driver.script().driverThread = true;
    driver.script().beforeEachBuffer = fillHalfScale;
    IPLLiveAudioSource *formats = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IPLLiveAudioSource, reinterpret_cast<void **>(&formats)), S_OK);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << (c.isFloat ? " float" : " integer"));
        // Selecting the name already held would change nothing, so the empty name goes in between.
        // The real name is then probed afresh, which undoes the bit depth that the last row set.
        ASSERT_EQ(filter->SetDriver(""), S_OK);
        ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
        EXPECT_EQ(filter->pin()->format().Format.wBitsPerSample, 16);
        ASSERT_EQ(formats->SetFormat(2, c.bits, 44100, c.isFloat), S_OK);
        ComRef<CSinkFilter> sink(CSinkFilter::Create());
        // Lets the sink take any media type, so that each row's format can connect.
        sink->AcceptOnly([](const CMediaType &) { return true; });
        ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
        ASSERT_EQ(sink->Run(0), S_OK);
        ASSERT_EQ(filter->Run(0), S_OK);
        driver.releaseBuffers(3);
        ASSERT_TRUE(sink->WaitForSamples(2, 10s));
        const size_t width = c.left.size();
        for (const ReceivedSample &sample : sink->Samples()) {
            // The length follows the sample width: for 24 bits it is 512 x 2 x 3 = 3072 bytes. In
            // each frame the left value comes first and the right one follows `width` bytes later.
            ASSERT_EQ(sample.actualLength, static_cast<LONG>(512 * 2 * width));
            for (size_t frame = 0; frame < 512; ++frame) {
                const BYTE *at = sample.bytes.data() + frame * 2 * width;
                ASSERT_EQ(std::vector<uint8_t>(at, at + width), c.left) << "frame " << frame;
                ASSERT_EQ(std::vector<uint8_t>(at + width, at + 2 * width), c.right) << "frame " << frame;
            }
        }
        disconnect(filter.get(), sink.get(), sink->InputPin());
    }
    formats->Release();
}

TEST_F(LiveSourceTest, ARunsBuffersGoToTheFilterThatStartedItWhateverIsConstructedMeanwhile)
{
    driver.script().driverThread = true;
    // Made after the fixture's filter, so it would be the target if buffers went to the filter
    // constructed last.
    ComRef<CLiveSource> later(newLiveSource());
    ComRef<CSinkFilter> firstSink = connectedSink(filter.get());
    ComRef<CSinkFilter> laterSink = connectedSink(later.get());
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    // The second filter and its sink are paused and connected, so they could take a buffer sent to
    // them by mistake. Without that, a count of 0 in its sink would prove nothing. It has no
    // driver selected, so its Pause starts no run.
    for (CBaseFilter *each : std::initializer_list<CBaseFilter *>{firstSink.get(), laterSink.get(), later.get()})
        ASSERT_EQ(each->Pause(), S_OK);

    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(currentCaptureState, filter->captureState());
    driver.releaseBuffers(2);
    ASSERT_TRUE(firstSink->WaitForSamples(1, 10s));

    ComRef<CLiveSource> constructedDuringTheRun(newLiveSource());
    EXPECT_EQ(currentCaptureState, filter->captureState());
    driver.releaseBuffers(1);
    ASSERT_TRUE(firstSink->WaitForSamples(2, 10s));
    // All three callbacks must be over before the other sink is checked, or a misdirected buffer
    // could still be on its way.
    ASSERT_TRUE(driver.waitForBuffers(3, 10s));
    EXPECT_EQ(laterSink->SampleCount(), 0u);

    disconnect(filter.get(), firstSink.get(), firstSink->InputPin());
    disconnect(later.get(), laterSink.get(), laterSink->InputPin());
}

// With filter A running, another filter B on the same driver joins A's driver: B's Pause
// neither creates nor restarts it, B's Stop leaves A's stream alone, and B's release too.
TEST_F(LiveSourceTest, AnotherFilterJoinsARunningDriverAndItsStopAndReleaseLeaveTheRunAlone)
{
    driver.script().driverThread = true;
    ComRef<CSinkFilter> sink = connectedSink(filter.get());
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    driver.releaseBuffers(3);
    ASSERT_TRUE(sink->WaitForSamples(2, 10s));

    ComRef<CLiveSource> other(newLiveSource());
    EventRecordingGraph otherGraph;
    ASSERT_EQ(other->JoinFilterGraph(&otherGraph, L"other"), S_OK);
    // The driver is already running for the first filter, and this selection makes no further
    // driver object: the total checked below stays at two.
    ASSERT_EQ(other->SetDriver(kDriverName), S_OK);
    ComRef<CSinkFilter> otherSink = connectedSink(other.get());
    ASSERT_EQ(otherSink->Run(0), S_OK);

    // The visits build on each other, so both counts are carried along and each step is judged by
    // what arrived after it, not by totals.
    size_t received = sink->SampleCount();
    const struct {
        const char *what;
        std::function<void()> call;
        FILTER_STATE otherState;
    } visits[] = {
        {"the other filter's Stop", [&] { EXPECT_EQ(other->Stop(), S_OK); }, State_Stopped},
        {"the other filter's Pause joins", [&] { EXPECT_EQ(other->Pause(), S_OK); }, State_Paused},
        {"the other filter's Run", [&] { EXPECT_EQ(other->Run(0), S_OK); }, State_Running},
        {"the other filter's Stop leaves", [&] { EXPECT_EQ(other->Stop(), S_OK); }, State_Stopped},
        {"the other filter's Run from stopped joins again", [&] { EXPECT_EQ(other->Run(0), S_OK); }, State_Running},
    };
    for (const auto &visit : visits) {
        SCOPED_TRACE(visit.what);
        driver.clearCalls();
        const size_t otherReceived = otherSink->SampleCount();
        visit.call();
        EXPECT_TRUE(driver.calls().empty()) << "the running driver is neither created, restarted nor stopped";
        EXPECT_EQ(stateOf(other.get()), visit.otherState);
        EXPECT_EQ(stateOf(filter.get()), State_Running);
        driver.releaseBuffers(3);
        // The first filter's run is long under way, so all three buffers must reach its sink,
        // whatever the other filter has just done.
        ASSERT_TRUE(sink->WaitForSamples(received + 3, 10s)) << "the running filter goes on";
        received = sink->SampleCount();
        if (visit.otherState == State_Running) {
            // One new sample is enough here, because the first buffer after a join only sets the
            // duration and gives no sample.
            ASSERT_TRUE(otherSink->WaitForSamples(otherReceived + 1, 10s)) << "the joined filter streams too";
        }
    }
    // Joining a running driver must not be reported as a failed start.
    EXPECT_TRUE(otherGraph.events().empty());
    EXPECT_EQ(other->lastError().result(), S_OK);
    EXPECT_EQ(driver.objectsCreated(), 2) << "one probe, one session";

    // The other filter's samples start at 0 with its own first buffer.
    const std::vector<ReceivedSample> joined = otherSink->Samples();
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(joined[0].start, 0);

    // Released while it runs: its subscription ends, the first filter's stream goes on.
    disconnect(other.get(), otherSink.get(), otherSink->InputPin());
    // The base classes keep the graph pointer without a reference, so the filter leaves the graph
    // while that local object still exists.
    other->JoinFilterGraph(nullptr, nullptr);
    other.reset();
    driver.releaseBuffers(2);
    ASSERT_TRUE(sink->WaitForSamples(received + 2, 10s)) << "the other filter's release changes nothing";
    driver.clearCalls();
    disconnect(filter.get(), sink.get(), sink->InputPin());
    // The other filter has already gone, so this Stop takes away the last subscriber, and only now
    // may the driver be stopped and its session closed.
    EXPECT_EQ(occurrences(driver.calls(), "stop"), 1) << "the last Stop ends the run";
    EXPECT_FALSE(driver.threadRunning());
    EXPECT_EQ(openSessionCount(), 0);
}

// A start that fails leaves Pause succeeding as it always did, but the graph hears why.
TEST_F(LiveSourceTest, AFailedStartSendsErrorAbortNamingTheCauseToTheGraphAndKeepsIt)
{
    const struct {
        const char *what;
        const char *driverName;
        std::function<void(FakeAsioDriver &)> spoil;
        HRESULT cause;
        const char *printed;  // a diagnostic line that is still printed
    } rows[] = {
        {"no driver selected", "", [](FakeAsioDriver &) {}, ASIOSOURCE_E_NO_DRIVER_SELECTED, ""},
        {"no such driver", "Nobody's ASIO", [](FakeAsioDriver &) {}, ASIOSOURCE_E_DRIVER_NOT_FOUND, ""},
        {"init refused", kDriverName, [](FakeAsioDriver &d) { d.script().initResult = ASIOFalse; },
         ASIOSOURCE_E_INIT_REFUSED, ""},
        {"buffer sizes unreadable", kDriverName, [](FakeAsioDriver &d) { d.failNext("getBufferSize", ASE_NotPresent); },
         ASIOSOURCE_E_SETTINGS_UNREADABLE, "ASIOGetChannels"},
        {"buffers refused", kDriverName, [](FakeAsioDriver &d) { d.failNext("createBuffers", ASE_NoMemory); },
         ASIOSOURCE_E_BUFFERS_REFUSED, "ASIOOutputReady"},
        {"start refused", kDriverName, [](FakeAsioDriver &d) { d.failNext("start", ASE_HWMalfunction); },
         ASIOSOURCE_E_START_REFUSED, "ASIOGetLatencies"},
        {"unsupported first input type", kDriverName,
         [](FakeAsioDriver &d) { d.script().inputType = ASIOSTDSDInt8LSB1; }, ASIOSOURCE_E_UNSUPPORTED_SAMPLE_TYPE,
         "started succefully"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ComRef<CLiveSource> source(newLiveSource());
        EventRecordingGraph graph;
        ASSERT_EQ(source->JoinFilterGraph(&graph, L"source"), S_OK);
        ASSERT_EQ(source->SetDriver(row.driverName), S_OK);
        // Spoiled only after SetDriver, whose probe also calls the driver and could use up a
        // failure meant for the start.
        row.spoil(driver);

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(source->Pause(), S_OK);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        // An empty text is found at position 0 in any output, so the rows with "" accept whatever
        // was printed.
        EXPECT_NE(printed.find(row.printed), std::string::npos) << printed;

        const std::vector<RecordedEvent> events = graph.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, EC_ERRORABORT);
        // EC_ERRORABORT carries the HRESULT in its first parameter, which is wider on 64-bit
        // systems, hence the cast back.
        EXPECT_EQ(static_cast<HRESULT>(events[0].param1), row.cause);
        EXPECT_EQ(source->lastError().result(), row.cause);
        EXPECT_NE(source->lastError().text(), "");
        // Hosts read the same through the configuration interface, cut to their buffer.
        ComRef<IPLASIOSourceConfig> config;
        ASSERT_EQ(source->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()), S_OK);
        HRESULT kept = S_OK;
        char text[256];
        EXPECT_EQ(config->GetLastRunError(&kept, text, sizeof text), S_OK);
        EXPECT_EQ(kept, row.cause);
        EXPECT_EQ(std::string(text), source->lastError().text());
        char cut[6];
        // Six bytes hold five characters and the terminating null. Cutting the text is still a
        // success, so the caller is not told that there was more.
        EXPECT_EQ(config->GetLastRunError(&kept, cut, sizeof cut), S_OK);
        EXPECT_EQ(std::string(cut), source->lastError().text().substr(0, 5));
        EXPECT_EQ(config->GetLastRunError(nullptr, text, sizeof text), E_POINTER);
        EXPECT_EQ(source->Stop(), S_OK);
        EXPECT_EQ(openSessionCount(), 0);
        EXPECT_EQ(driver.objectsAlive(), 0) << "a driver whose start failed is released at once";
        source->JoinFilterGraph(nullptr, nullptr);
        // All rows share one fake driver, so its script goes back to the defaults, or a refused
        // init would also fail the rows after it.
        driver.script() = FakeAsioScript{};
    }
}

// A host may release a filter that was never stopped (or whose Pause failed in the base). The
// run must end before the record and the pin go, or the driver would call into freed memory.
TEST_F(LiveSourceTest, ReleasingAFilterThatWasNotStoppedStopsItsRunFirst)
{
    driver.script().driverThread = true;
    ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
    // The pin is not connected, yet the run starts and the driver calls back, so the run to be
    // ended on release is a real one.
    ASSERT_EQ(filter->Pause(), S_OK);
    driver.releaseBuffers(3);
    ASSERT_TRUE(driver.waitForBuffers(3, 10s)) << "buffers went to the unconnected pin";
    // Far more buffers than can be used up before the release, so that the driver's thread is
    // likely to be in the middle of its callbacks when the filter goes.
    driver.releaseBuffers(1000);  // the driver keeps calling back while the filter goes

    driver.clearCalls();
    // The release has to stop a driver whose thread is still calling into the filter, which could
    // block for good if the two waited for each other. The check therefore covers the return of
    // the call as well as its effects.
    expectReturns("the last Release", [&] { filter.reset(); });
    const std::vector<std::string> calls = driver.calls();
    EXPECT_EQ(occurrences(calls, "stop"), 1);
    EXPECT_EQ(occurrences(calls, "release"), 1);
    EXPECT_FALSE(driver.threadRunning());
    EXPECT_FALSE(captureIsRunning());
    // The engine must not keep a pointer to the record, which went with the filter.
    EXPECT_EQ(currentCaptureState, nullptr);
}

}  // namespace
