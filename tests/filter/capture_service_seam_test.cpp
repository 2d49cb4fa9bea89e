// The filter on a CaptureService of the test's own, whose "sessions" live nowhere near the
// engine: what the filter asks arrives there, what the service answers reaches the host, and
// the buffers it writes into the ring it was given go downstream. A filter that reached the
// engine around its service would find no such driver, and the engine's state would show it.
#include "tests/filter/filter_harness.h"
#include "tests/support/event_recording_graph.h"
#include "tests/support/sink_filter.h"

#include "ASIOSource/asio/capture_service.h"
#include "ASIOSource/asio/buffer_ring.h"
#include "ASIOSource/driver/driver_list.h"
#include "ASIOSource/filter/wave_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// SetUp passes this name to SetDriver, and the tests expect it back unchanged in probed,
// subscriptions and panels. The probe below reports the shorter "Elsewhere" as the driver's own
// name, so the two can't be confused.
const char kDriverName[] = "Elsewhere ASIO";
constexpr int kInputs = 6;
constexpr int kRate = 48000;
constexpr int32_t kBufferFrames = 256;

// One recorded subscribe call. The driver name and request are copied so they can be checked after
// the call returns; record and ring are kept as the bare pointers passed in, so a test can compare
// their identity and write into the ring.
struct Subscription {
    CaptureState *record;
    std::string driver;
    CaptureRequest request;
    BufferRing *ring;
};

// Sessions in another place: it answers from a script and records every call.
class RecordingCaptureService final : public CaptureService {
public:
    ~RecordingCaptureService() { EXPECT_TRUE(records.empty()) << "a record was not given back"; }

    CaptureState *createRecord(IPLLiveAudioSource *sink, CaptureEvents *events) override
    {
        // Each record is held by its own unique_ptr, so the pointer handed to the filter stays
        // valid when the vector grows.
        records.push_back(std::make_unique<CaptureState>());
        records.back()->sink = sink;
        records.back()->events = events;
        return records.back().get();
    }
    void destroyRecord(CaptureState *record) override
    {
        // Erasing the entry frees the record, so the filter must not touch it afterwards. A
        // pointer that isn't in the list removes nothing.
        std::erase_if(records, [record](const std::unique_ptr<CaptureState> &kept) { return kept.get() == record; });
    }
    // Answers true without making a list, which lets TearDown check that the engine's driverList
    // is still null.
    bool ensureDriverList() override { return true; }
    bool probe(const char *name, DriverInfo *info, HRESULT *creation) override
    {
        probed.push_back(name);
        *creation = S_OK;
        std::strcpy(info->identity.name, "Elsewhere");
        info->numInputChannels = kInputs;
        info->numOutputChannels = 2;
        // With all three sizes equal, 256 frames is the only buffer size this driver offers.
        info->minSize = info->maxSize = info->preferredSize = kBufferFrames;
        info->sampleRate = kRate;
        info->inputLatency = 128;
        // Two rates are accepted, so a later refusal of 44100 can't be put down to the driver
        // lacking it.
        info->acceptedRates = standardRateBit(rateIndex(44100)) | standardRateBit(rateIndex(kRate));
        for (int i = 0; i < kInputs; ++i)
            info->channelInfos[i].type = ASIOSTInt32LSB;
        return true;
    }
    ControlPanelOutcome openControlPanel(const char *name) override
    {
        panels.push_back(name);
        return panelOutcome;
    }
    CaptureError subscribe(CaptureState *record, const char *driver, const CaptureRequest &request,
                           BufferRing *ring) override
    {
        // The call is recorded before the scripted result is looked at, so refused attempts are
        // listed too.
        subscriptions.push_back({record, driver, request, ring});
        if (subscribeResult != CaptureError::none) {
            // A refusal is told twice: through the event with its text, during the call, and then
            // as the return value. The ring stays unallocated and subscribed_ is left as it was.
            record->events->captureFailed(subscribeResult, "refused elsewhere");
            return subscribeResult;
        }
        // Set before captureMoved is told, so subscribed(record) already answers true if it is
        // asked during that event.
        subscribed_ = record;
        if (!movedText.empty())
            record->events->captureMoved(movedText.c_str());
        // Sized for 16-bit output: six inputs take 12 bytes a frame, so a buffer of 256 frames is
        // 3072 bytes.
        if (ring != nullptr)
            ring->allocateFor(kBufferFrames, request.inputCount * 2);
        return CaptureError::none;
    }
    bool deliversIntoRings() override { return true; }
    void unsubscribe(CaptureState *record) override
    {
        // Every call counts, even for a record that isn't subscribed, so a test can catch a
        // redundant unsubscribe. Only the matching record clears the subscription.
        ++unsubscribes;
        if (subscribed_ == record)
            subscribed_ = nullptr;
    }
    void placeSessions(CaptureState *, SessionPlace place) override { placed.push_back(place); }
    bool subscribed(const CaptureState *record) override { return subscribed_ == record; }
    double sessionRate(const char *) override { return runningRate; }
    TimingEstimate timingEstimate(const CaptureState *record) override
    {
        timingReaders.push_back(record);
        return timing;
    }
    // Goes through timingEstimate so that both kinds of reading land in timingReaders.
    TimingEstimate currentTimingEstimate(const CaptureState *record) override { return timingEstimate(record); }
    bool timedByRecords(const CaptureState *) override { return true; }
    int32_t inputLatency(const CaptureState *) override { return 128; }
    void endDriverApartment() override {}
    void freeDriverList() override {}

    // Position of a rate in kStandardRates, as standardRateBit takes it in probe, or -1 for a rate
    // that isn't listed.
    static int rateIndex(int rate)
    {
        for (int i = 0; i < kStandardRateCount; ++i)
            if (kStandardRates[i] == rate)
                return i;
        return -1;
    }

    // The script.
    CaptureError subscribeResult = CaptureError::none;
    ControlPanelOutcome panelOutcome = ControlPanelOutcome::shown;
    // Stays 0.0 except in the test where a running session has to hold the rate.
    double runningRate = 0.0;
    TimingEstimate timing{};
    std::string movedText;  // told by a subscribe that ran its session elsewhere
    // What the filter asked.
    std::vector<std::unique_ptr<CaptureState>> records;
    std::vector<std::string> probed;
    std::vector<std::string> panels;
    std::vector<Subscription> subscriptions;
    std::vector<const CaptureState *> timingReaders;
    std::vector<SessionPlace> placed;
    int unsubscribes = 0;

private:
    // One subscription at a time: a later successful subscribe replaces the record kept here.
    CaptureState *subscribed_ = nullptr;
};

class CaptureServiceSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetCaptureEngine();
        HRESULT hr = E_FAIL;
        filter = CLiveSource::Create(nullptr, &hr, service);
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(filter, nullptr);
        // This reference is the fixture's own; TearDown gives it back with NonDelegatingRelease.
        filter->NonDelegatingAddRef();
        ASSERT_EQ(filter->JoinFilterGraph(&graph, L"source"), S_OK);
        // The driver is chosen before the pins connect, because the pin's format follows what the
        // probe reports.
        ASSERT_EQ(filter->SetDriver(kDriverName), S_OK);
        ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, possibly before there was a
        // filter.
        if (filter == nullptr)
            return;
        // Both filters stop before their pins disconnect, since a DirectShow pin refuses to
        // disconnect while its filter isn't stopped. Each end is disconnected separately because
        // no graph manager does it here.
        filter->Stop();
        sink->Stop();
        filter->pin()->Disconnect();
        sink->InputPin()->Disconnect();
        filter->JoinFilterGraph(nullptr, nullptr);
        filter->NonDelegatingRelease();
        // Checked after the last release, because the record is expected back only once the filter
        // is gone.
        EXPECT_TRUE(service.records.empty()) << "the filter gave its record back to its service";
        EXPECT_FALSE(captureIsRunning()) << "no session of the engine was opened";
        EXPECT_EQ(driverList, nullptr) << "the engine's driver list was never made";
        resetCaptureEngine();
    }

    // Declared first and so destroyed last: the service and the graph outlive the sink, and the
    // service's destructor checks the records once more.
    RecordingCaptureService service;
    EventRecordingGraph graph;
    CLiveSource *filter = nullptr;
    ComRef<CSinkFilter> sink{CSinkFilter::Create()};
};

TEST_F(CaptureServiceSeam, theFilterSubscribesThroughItsServiceAndDeliversWhatTheServiceWritesIntoItsRing)
{
    // The whole of SetUp, from SetDriver to the connection, costs exactly one probe.
    ASSERT_EQ(service.probed, std::vector<std::string>{kDriverName});
    const WAVEFORMATEXTENSIBLE format = filter->pin()->format();
    EXPECT_EQ(format.Format.nChannels, kInputs) << "the pin follows the service's facts";
    EXPECT_EQ(format.Format.nSamplesPerSec, static_cast<DWORD>(kRate));

    // The sink runs first, so it can already accept samples when the source starts.
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_EQ(service.subscriptions.size(), 1u);
    const Subscription &made = service.subscriptions[0];
    EXPECT_EQ(made.record, filter->captureState());
    EXPECT_EQ(made.driver, kDriverName);
    EXPECT_EQ(made.request.firstInput, 0);
    EXPECT_EQ(made.request.inputCount, kInputs);
    EXPECT_EQ(made.request.sampleRate, kRate);
    EXPECT_EQ(made.request.formatRate, kRate);
    EXPECT_EQ(made.request.outputFormat, OutputSampleFormat::int16);
    ASSERT_EQ(made.ring, filter->pin()->ring());

    // The service's session writes two buffers into the ring, as a driver's thread would.
    const int32_t bytes = kBufferFrames * kInputs * 2;
    for (int n = 0; n < 2; ++n) {
        BufferRing::Slot *slot = made.ring->claim(bytes);
        ASSERT_NE(slot, nullptr);
        // A different fill for each buffer, 0x40 then 0x41, shows up a swapped or repeated sample.
        std::memset(slot->buffer.data, 0x40 + n, static_cast<size_t>(bytes));
        slot->buffer.byteCount = bytes;
        slot->buffer.frameCount = kBufferFrames;
        slot->buffer.startTime = n * 58049;
        slot->buffer.stopTime = (n + 1) * 58049;
        // Publishing comes last, because the slot may be read from then on; its data, counts and
        // times must be complete.
        made.ring->publish(slot);
    }
    // Delivery isn't tied to publish, so the test waits. The assertion also keeps samples[n] below
    // within range.
    ASSERT_TRUE(sink->WaitForSamples(2, 10s));
    const std::vector<ReceivedSample> samples = sink->Samples();
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(samples[n].start, n * 58049);
        EXPECT_EQ(samples[n].stop, (n + 1) * 58049);
        EXPECT_EQ(samples[n].bytes, std::vector<BYTE>(static_cast<size_t>(bytes), static_cast<BYTE>(0x40 + n)));
    }

    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(service.unsubscribes, 1);
    EXPECT_FALSE(service.subscribed(filter->captureState()));
}

TEST_F(CaptureServiceSeam, theServicesRefusalsReachTheHostAsTheEngineWouldSayThem)
{
    struct Refusal {
        CaptureError error;
        HRESULT pause;  // what Pause answers
    };
    // The two cases differ in what Pause answers: a silent driver still lets it succeed, while a
    // rate in use fails it with its own code. The last run error and the abort event are expected
    // in both.
    for (const Refusal &refusal : {Refusal{CaptureError::driverSilent, S_OK},
                                   Refusal{CaptureError::rateInUse, ASIOSOURCE_E_RATE_IN_USE}}) {
        SCOPED_TRACE(static_cast<int>(refusal.error));
        service.subscribeResult = refusal.error;
        // The graph keeps its events across both rounds, so each round checks for exactly one
        // more.
        const size_t eventsBefore = graph.events().size();
        EXPECT_EQ(filter->Pause(), refusal.pause);
        HRESULT last = S_OK;
        char text[64] = "";
        ASSERT_EQ(filter->GetLastRunError(&last, text, sizeof text), S_OK);
        EXPECT_EQ(last, captureErrorResult(refusal.error));
        EXPECT_STREQ(text, "refused elsewhere");
        const std::vector<RecordedEvent> events = graph.events();
        ASSERT_EQ(events.size(), eventsBefore + 1);
        EXPECT_EQ(events.back().code, EC_ERRORABORT);
        EXPECT_EQ(static_cast<HRESULT>(events.back().param1), captureErrorResult(refusal.error));
        // Back to stopped, so that the next round's Pause subscribes afresh.
        ASSERT_EQ(filter->Stop(), S_OK);
    }
}

TEST_F(CaptureServiceSeam, theSessionPlaceSetWhileStoppedGoesWithEachSubscribeAndAMoveIsTold)
{
    ComRef<IPLASIOSourceConfig2> config;
    ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IPLASIOSourceConfig2, config.outVoid()), S_OK);
    LONG mode = -1;
    ASSERT_EQ(config->GetSessionHost(&mode), S_OK);
    EXPECT_EQ(mode, PLASIO_SESSIONS_USER_DEFAULT);
    EXPECT_EQ(config->SetSessionHost(3), E_INVALIDARG);
    EXPECT_EQ(config->GetSessionHost(nullptr), E_POINTER);

    ASSERT_EQ(config->SetSessionHost(PLASIO_SESSIONS_IN_PROCESS), S_OK);
    ASSERT_EQ(filter->Pause(), S_OK);
    // A change is refused once the filter has left the stopped state. The list checked below has
    // only two places, so this attempt must not reach the service.
    EXPECT_EQ(config->SetSessionHost(PLASIO_SESSIONS_HOST), VFW_E_NOT_STOPPED);
    ASSERT_EQ(filter->Stop(), S_OK);
    ASSERT_EQ(config->SetSessionHost(PLASIO_SESSIONS_HOST), S_OK);
    service.movedText = "the session host could not be started (no host); this source runs the driver in its own process";
    const size_t eventsBefore = graph.events().size();
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(service.placed, (std::vector<SessionPlace>{SessionPlace::inProcess, SessionPlace::host}));

    // The run goes on: the host reads why it runs where it does, and no abort reaches the graph.
    HRESULT last = E_FAIL;
    char text[160] = "";
    ASSERT_EQ(filter->GetLastRunError(&last, text, sizeof text), S_OK);
    EXPECT_EQ(last, S_OK);
    EXPECT_EQ(std::string(text), service.movedText);
    EXPECT_EQ(graph.events().size(), eventsBefore);
    ComRef<IPLASIOSourceConfig> first;
    EXPECT_EQ(config->QueryInterface(IID_IPLASIOSourceConfig, first.outVoid()), S_OK) << "the first interface stays";
}

TEST_F(CaptureServiceSeam, theRateTimingAndControlPanelComeFromTheService)
{
    // A session elsewhere runs at the probed rate: the pin refuses another one.
    service.runningRate = kRate;
    CMediaType other;
    ASSERT_EQ(describeWaveFormat(makeWaveFormat(kInputs, 16, 44100, false), &other), S_OK);
    EXPECT_EQ(filter->pin()->SetFormat(&other), ASIOSOURCE_E_RATE_IN_USE);

    service.timing = TimingEstimate{};
    service.timing.valid = true;
    service.timing.updates = 50;
    service.timing.ratePpm = 12.5;
    // The square of the jitter in 100-nanosecond units: the root of 100 is 10 units, which is the
    // 1.0 microsecond expected below.
    service.timing.jitterSquared = 100.0;
    PLASIOClockStatistics statistics{};
    ASSERT_EQ(filter->GetClockStatistics(&statistics), S_OK);
    EXPECT_EQ(statistics.timingKnown, 1);
    EXPECT_EQ(statistics.fromTimeRecords, 1);
    EXPECT_DOUBLE_EQ(statistics.driverRatePpm, 12.5);
    EXPECT_DOUBLE_EQ(statistics.jitterMicroseconds, 1.0);
    REFERENCE_TIME now = 0;
    ASSERT_EQ(filter->clock()->GetTime(&now), S_OK);
    // Without a reading the loop below would pass having checked nothing.
    ASSERT_FALSE(service.timingReaders.empty());
    for (const CaptureState *reader : service.timingReaders)
        EXPECT_EQ(reader, filter->captureState()) << "timing is read for the filter's own record";

    struct Panel {
        ControlPanelOutcome outcome;
        HRESULT result;
    };
    // A driver with no panel is told apart by E_NOTIMPL; refused and unavailable both reach the
    // host as E_FAIL.
    for (const Panel &panel : {Panel{ControlPanelOutcome::shown, S_OK}, Panel{ControlPanelOutcome::noPanel, E_NOTIMPL},
                               Panel{ControlPanelOutcome::refused, E_FAIL},
                               Panel{ControlPanelOutcome::unavailable, E_FAIL}}) {
        service.panelOutcome = panel.outcome;
        EXPECT_EQ(filter->ShowDriverControlPanel(), panel.result);
    }
    // One request for each of the four outcomes, all under the name given to SetDriver; a failed
    // outcome isn't retried.
    EXPECT_EQ(service.panels, std::vector<std::string>(4, kDriverName));
}

}  // namespace
