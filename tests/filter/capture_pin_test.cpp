// The pin's capture interfaces and the filter's configuration interface, against the fake
// driver: pin category, the formats a driver's facts give and the choice of one, the chosen
// rate and inputs at start, buffer suggestions, latency, driver facts and control panel.
#include "ASIOSource/filter/wave_format.h"
#include "tests/filter/filter_harness.h"
#include "tests/filter/granting_allocator.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Drives the output pin and the filter through their COM interfaces as a host would, with a
// scripted fake driver underneath, and checks the answers, the calls the driver saw and the
// samples a sink received. A test first sets the fake's script, then selects the driver, which
// probes it and so fixes the offered formats and facts; then it may choose a first input and a
// format, connect and run. Script changes after the selection touch only later loads of the
// driver. Formats are compared as whole media types built by the same helpers the pin's code uses.
const char kDriverName[] = "Capture Pin Test ASIO";
// It stands for something foreign in two roles: a major type that is not audio, and a property set
// the pin does not know.
const GUID kVideoMajorType = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// A media type handed out through an interface, freed when it goes.
struct OwnedType {
    AM_MEDIA_TYPE *type = nullptr;
    ~OwnedType() { DeleteMediaType(type); }
    // Freeing the earlier type first lets one object be passed to several calls in a row. Clearing
    // the pointer means a call that hands out nothing leaves null, which a test can check.
    AM_MEDIA_TYPE **out()
    {
        DeleteMediaType(type);
        type = nullptr;
        return &type;
    }
    const WAVEFORMATEX &wave() const { return *reinterpret_cast<const WAVEFORMATEX *>(type->pbFormat); }
};

// Channels, rate, bits and whether the samples are float.
using Listed = std::tuple<int, int, int, bool>;

// Only the 16 bytes before cbSize are copied, so a format block without that field can be read
// too. Integer and float samples of 32 bits have the same size and are told apart by the subtype.
Listed listedFormatOf(const AM_MEDIA_TYPE &type)
{
    WAVEFORMATEX wave;
    std::memcpy(&wave, type.pbFormat, sizeof wave - sizeof wave.cbSize);
    return {wave.nChannels, static_cast<int>(wave.nSamplesPerSec), wave.wBitsPerSample,
            IsEqualGUID(type.subtype, MEDIASUBTYPE_IEEE_FLOAT) != 0};
}

// The arguments are channels, rate, bits, whereas makeWaveFormat takes the bits before the rate.
// Byte rate and block alignment are derived there, so comparing with this type checks those fields
// as well.
CMediaType mediaTypeOf(int channels, int rate, int bits = 16, bool isFloat = false)
{
    CMediaType type;
    EXPECT_EQ(describeWaveFormat(makeWaveFormat(channels, bits, rate, isFloat), &type), S_OK);
    return type;
}

// Each of the pairs of channels and rate in every sample format the pin converts to.
std::set<Listed> inEverySampleFormat(const std::vector<std::pair<int, int>> &pairs)
{
    // Each pair yields four entries, so the four pairs of two inputs at two rates make 16. A set
    // drops repeats, which lets the callers compare its size with the pin's count to find
    // duplicates.
    std::set<Listed> all;
    for (const auto &[channels, rate] : pairs)
        for (const Listed &sample : {Listed{channels, rate, 16, false}, Listed{channels, rate, 24, false},
                                     Listed{channels, rate, 32, false}, Listed{channels, rate, 32, true}})
            all.insert(sample);
    return all;
}

// The fake driver is the first member, so it is constructed before the filter and outlives it. The
// sink stays null in tests that do not connect the fixture's own filter.
class CapturePinTest : public ::testing::Test {
protected:
    CapturePinTest() : driver(kDriverName)
    {
        // The script is filled before any filter exists, and a test may still change it until it
        // selects the driver. The current rate is 48000 but 44100 is accepted too, and the default
        // format then has 44100.
        driver.script().inputChannels = 8;
        driver.script().sampleRate = 48000.0;
        driver.script().acceptedRates = {44100.0, 48000.0, 96000.0};
        driver.script().preferredSize = 256;
        driver.script().inputLatency = 100;
    }
    void SetUp() override
    {
        resetCaptureEngine();
        filter.reset(newLiveSource());
        ASSERT_TRUE(filter);
        ASSERT_EQ(filter->pin()->QueryInterface(IID_IAMStreamConfig, config.outVoid()), S_OK);
    }
    void TearDown() override
    {
        // A failed SetUp can leave the filter null. Streaming ends before the pins are parted, and
        // the interface and the sink are let go before the filter they were used with.
        if (filter) {
            filter->Stop();
            if (filter->pin()->IsConnected())
                filter->pin()->Disconnect();
        }
        if (sink) {
            sink->Stop();
            sink->InputPin()->Disconnect();
        }
        config.reset();
        sink.reset();
        filter.reset();
        resetCaptureEngine();
    }
    // Selecting probes the driver, so everything the script should tell the probe has to be in
    // place before this call.
    void selectDriver() { ASSERT_EQ(filter->SetDriver(kDriverName), S_OK); }
    void connectSink()
    {
        sink.reset(CSinkFilter::Create());
        ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    }
    // The entries keep the pin's order and any repeats. The type of each round is freed at its
    // end, so only the plain numbers leave the loop.
    std::vector<Listed> listedFormats()
    {
        int count = 0, size = 0;
        EXPECT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
        std::vector<Listed> formats;
        for (int i = 0; i < count; ++i) {
            OwnedType type;
            AUDIO_STREAM_CONFIG_CAPS caps{};
            EXPECT_EQ(config->GetStreamCaps(i, type.out(), reinterpret_cast<BYTE *>(&caps)), S_OK);
            formats.push_back(listedFormatOf(*type.type));
        }
        return formats;
    }

    FakeAsioDriver driver;
    ComRef<CLiveSource> filter;
    ComRef<IAMStreamConfig> config;
    ComRef<CSinkFilter> sink;
};

TEST_F(CapturePinTest, ThePinCategoryIsCaptureReadOnlyAndEveryOtherPropertyIsRefused)
{
    ComRef<IKsPropertySet> properties;
    ASSERT_EQ(filter->pin()->QueryInterface(IID_IKsPropertySet, properties.outVoid()), S_OK);
    GUID category = GUID_NULL;
    DWORD returned = 0;
    ASSERT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                              &returned),
              S_OK);
    EXPECT_TRUE(IsEqualGUID(category, PIN_CATEGORY_CAPTURE));
    EXPECT_EQ(returned, sizeof(GUID));
    DWORD support = 0;
    EXPECT_EQ(properties->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
    EXPECT_EQ(support, static_cast<DWORD>(KSPROPERTY_SUPPORT_GET));
    EXPECT_EQ(properties->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr), S_OK);
    returned = 0;
    // With no destination the call only reports the size needed, so the returned count is set to 0
    // first to show that the call wrote it.
    EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, &returned), S_OK)
        << "a size query";
    EXPECT_EQ(returned, sizeof(GUID));

    // An unknown set and an unknown property within a known set have different codes, and Get,
    // QuerySupported and Set must agree on them.
    const struct {
        const char *name;
        GUID set;
        DWORD id;
        HRESULT result;
    } refused[] = {
        {"another set", kVideoMajorType, AMPROPERTY_PIN_CATEGORY, E_PROP_SET_UNSUPPORTED},
        {"the medium", AMPROPSETID_Pin, AMPROPERTY_PIN_MEDIUM, E_PROP_ID_UNSUPPORTED},
        {"an unknown id", AMPROPSETID_Pin, 77, E_PROP_ID_UNSUPPORTED},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        GUID data = GUID_NULL;
        EXPECT_EQ(properties->Get(c.set, c.id, nullptr, 0, &data, sizeof data, &returned), c.result);
        EXPECT_EQ(properties->QuerySupported(c.set, c.id, &support), c.result);
        EXPECT_EQ(properties->Set(c.set, c.id, nullptr, 0, &data, sizeof data), c.result);
        EXPECT_TRUE(IsEqualGUID(data, GUID_NULL));
    }
    // The right size and a valid value are passed, so only the property being read-only can cause
    // the refusal.
    GUID data = PIN_CATEGORY_CAPTURE;
    EXPECT_EQ(properties->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &data, sizeof data),
              E_PROP_ID_UNSUPPORTED)
        << "the category is read-only";
    // One byte less than a GUID is refused instead of being filled in part.
    EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &data, sizeof data - 1, &returned),
              E_UNEXPECTED);
    // With neither a destination nor a place for the size, the call could return nothing at all.
    EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, nullptr), E_POINTER);
}

TEST_F(CapturePinTest, TheCapabilitiesAreTheDriversAcceptedRatesForEachChannelCountWithTheCurrentFormatFirst)
{
    // The list is made of channel counts times accepted standard rates times four sample formats:
    // six inputs give 1, 2, 4 and 6 channels, so one rate makes 16 entries. When no standard rate
    // is accepted, as with 12345 Hz, the current 16-bit format is the only entry.
    const struct {
        const char *name;
        int32_t inputs;
        std::vector<double> accepted;
        double rate;
        std::set<Listed> listed;
    } cases[] = {
        {"stereo at two rates", 2, {44100.0, 48000.0}, 48000.0,
         inEverySampleFormat({{1, 44100}, {2, 44100}, {1, 48000}, {2, 48000}})},
        {"six inputs", 6, {96000.0}, 96000.0, inEverySampleFormat({{1, 96000}, {2, 96000}, {4, 96000}, {6, 96000}})},
        {"rates the driver does not accept are left out", 1, {22050.0, 12345.0}, 22050.0,
         inEverySampleFormat({{1, 22050}})},
        {"a driver rate outside the standard ones is offered as the current format", 2, {}, 12345.0,
         {{2, 12345, 16, false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        driver.script().inputChannels = c.inputs;
        driver.script().acceptedRates = c.accepted;
        driver.script().sampleRate = c.rate;
        // Every case gets a filter of its own, so the selection probes the script just changed and
        // no earlier choice of format carries over.
        ComRef<CLiveSource> source(newLiveSource());
        ASSERT_EQ(source->SetDriver(kDriverName), S_OK);
        ComRef<IAMStreamConfig> stream;
        ASSERT_EQ(source->pin()->QueryInterface(IID_IAMStreamConfig, stream.outVoid()), S_OK);

        int count = 0, size = 0;
        ASSERT_EQ(stream->GetNumberOfCapabilities(&count, &size), S_OK);
        EXPECT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
        // The expected set has no repeats, so a format listed twice would make the count larger
        // than the set even though the sets compared below were equal.
        ASSERT_EQ(count, static_cast<int>(c.listed.size())) << "each format once";
        std::set<Listed> listed;
        int lastSampleOrder = 0;
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            OwnedType type;
            AUDIO_STREAM_CONFIG_CAPS caps{};
            ASSERT_EQ(stream->GetStreamCaps(i, type.out(), reinterpret_cast<BYTE *>(&caps)), S_OK);
            const auto [channels, rate, bits, isFloat] = listedFormatOf(*type.type);
            listed.insert({channels, rate, bits, isFloat});
            // The order numbers are 0 for 16 bits, 1 for 24, 2 for 32 and 3 for float, which needs
            // its own number because its 32 bits would also give 2.
            const int sampleOrder = isFloat ? 3 : bits / 8 - 2;
            // Entry 0 is the current format and may stand out of order, so its number is not
            // remembered and the comparison starts from 0 at entry 1.
            if (i > 0) {
                EXPECT_GE(sampleOrder, lastSampleOrder) << "16-bit formats first, then 24, 32 and float";
                lastSampleOrder = sampleOrder;
            }
            // The same record and type as the pin builds for that format.
            CMediaType expected = mediaTypeOf(channels, rate, bits, isFloat);
            EXPECT_TRUE(expected == *type.type);
            // The base classes' comparison of media types leaves the sample size out, so it is
            // checked separately.
            EXPECT_EQ(type.type->lSampleSize, expected.lSampleSize);
            EXPECT_TRUE(IsEqualGUID(caps.guid, MEDIATYPE_Audio));
            EXPECT_EQ(caps.MinimumChannels, static_cast<ULONG>(channels));
            EXPECT_EQ(caps.MaximumChannels, caps.MinimumChannels);
            EXPECT_EQ(caps.MinimumSampleFrequency, static_cast<ULONG>(rate));
            EXPECT_EQ(caps.MaximumSampleFrequency, caps.MinimumSampleFrequency);
            EXPECT_EQ(caps.MinimumBitsPerSample, static_cast<ULONG>(bits));
            EXPECT_EQ(caps.MaximumBitsPerSample, caps.MinimumBitsPerSample);
            // Minimum and maximum are equal, yet the steps may not be 0: a host that divides by a
            // step or walks a range with it would fail on 0.
            EXPECT_NE(caps.ChannelsGranularity, 0u);
            EXPECT_NE(caps.BitsPerSampleGranularity, 0u);
            EXPECT_NE(caps.SampleFrequencyGranularity, 0u);
            if (i == 0) {
                OwnedType current;
                ASSERT_EQ(stream->GetFormat(current.out()), S_OK);
                EXPECT_TRUE(CMediaType(*current.type) == *type.type) << "entry 0 is the current format";
            }
        }
        EXPECT_EQ(listed, c.listed);

        // One past the end is S_FALSE with no type, the signal by which a host ends its loop,
        // while a negative index is an error. Both output pointers are required, so a host cannot
        // ask for the type alone.
        OwnedType type;
        BYTE caps[sizeof(AUDIO_STREAM_CONFIG_CAPS)];
        EXPECT_EQ(stream->GetStreamCaps(count, type.out(), caps), S_FALSE);
        EXPECT_EQ(type.type, nullptr);
        EXPECT_EQ(stream->GetStreamCaps(-1, type.out(), caps), E_INVALIDARG);
        EXPECT_EQ(stream->GetStreamCaps(0, nullptr, caps), E_POINTER);
        EXPECT_EQ(stream->GetStreamCaps(0, type.out(), nullptr), E_POINTER);
        EXPECT_EQ(stream->GetNumberOfCapabilities(nullptr, &size), E_POINTER);
        EXPECT_EQ(stream->GetNumberOfCapabilities(&count, nullptr), E_POINTER);
    }
}

// The default format stays at 32 inputs; a host may choose all of them, up to 64.
TEST_F(CapturePinTest, ABigDriverListsTheCountsThatFitAndAllItsInputsUpTo64WithTheDefaultAt32)
{
    // 70 inputs lie above both limits: the default stops at 32 channels and the longest choice at
    // 64.
    driver.script().inputChannels = 70;
    driver.script().acceptedRates = {48000.0};
    selectDriver();
    std::set<int> counts;
    for (const auto &[channels, rate, bits, isFloat] : listedFormats())
        counts.insert(channels);
    EXPECT_EQ(counts, (std::set<int>{1, 2, 4, 6, 8, 16, 32, 64}));
    EXPECT_EQ(filter->pin()->format().Format.nChannels, 32);

    ComRef<IPLASIOSourceConfig> source;
    ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, source.outVoid()), S_OK);
    // From input 30 there are 70 - 30 = 40 inputs left, so 40 takes the place of 64 as the largest
    // count in the list.
    ASSERT_EQ(source->SetFirstInputChannel(30), S_OK);
    EXPECT_EQ(filter->pin()->format().Format.nChannels, 32) << "the default follows the first input, at 32";
    counts.clear();
    for (const auto &[channels, rate, bits, isFloat] : listedFormats())
        counts.insert(channels);
    EXPECT_EQ(counts, (std::set<int>{1, 2, 4, 6, 8, 16, 32, 40}));
    CMediaType forty = mediaTypeOf(40, 48000, 24);
    ASSERT_EQ(config->SetFormat(&forty), S_OK);
    EXPECT_EQ(filter->pin()->format().dwChannelMask, 0u) << "beyond 32 channels no speaker positions";
    // The chosen 40 channels now count instead of the default: 31 + 40 = 71 is more than 70. The
    // refusal leaves the format alone, and input 0 fits again.
    EXPECT_EQ(source->SetFirstInputChannel(31), E_INVALIDARG) << "40 inputs do not fit from input 31";
    EXPECT_EQ(source->SetFirstInputChannel(0), S_OK);
    // From input 0 the driver has enough inputs for 65 channels, so only the limit of 64 can
    // refuse this.
    CMediaType sixtyFive = mediaTypeOf(65, 48000);
    EXPECT_EQ(config->SetFormat(&sixtyFive), VFW_E_INVALIDMEDIATYPE);

    PLASIODriverFacts facts{};
    ASSERT_EQ(source->GetDriverFacts(&facts), S_OK);
    EXPECT_EQ(facts.inputChannels, 70);
    EXPECT_EQ(facts.inputSampleTypeCount, 32) << "the record's table holds 32 inputs";
}

TEST_F(CapturePinTest, SetFormatTakesAListedFormatAsTheOnlyOfferedTypeAndRefusesAnyOther)
{
    selectDriver();
    OwnedType entry;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(0, entry.out(), reinterpret_cast<BYTE *>(&caps)), S_OK);
    // Edited the way hosts do: the fields changed, block alignment and byte rate left alone.
    WAVEFORMATEX *edited = reinterpret_cast<WAVEFORMATEX *>(entry.type->pbFormat);
    // The entry was 8 channels of 16 bits at 44100 Hz, so its block alignment of 16 and byte rate
    // of 705600 are now stale. The pin must work out 2 * 2 = 4 and 96000 * 4 = 384000 from the
    // edited fields.
    edited->nChannels = 2;
    edited->nSamplesPerSec = 96000;
    ASSERT_EQ(config->SetFormat(entry.type), S_OK);

    OwnedType current;
    ASSERT_EQ(config->GetFormat(current.out()), S_OK);
    EXPECT_TRUE(mediaTypeOf(2, 96000) == *current.type) << "the record is rebuilt, alignment and rate included";
    const WAVEFORMATEXTENSIBLE record = filter->pin()->format();
    EXPECT_EQ(record.Format.nBlockAlign, 4);
    EXPECT_EQ(record.Format.nAvgBytesPerSec, 384000u);

    ComRef<IEnumMediaTypes> types;
    ASSERT_EQ(filter->pin()->EnumMediaTypes(types.out()), S_OK);
    // Two types are asked for so that S_FALSE with one fetched proves there is no second. The
    // caller owns the fetched type and frees it.
    AM_MEDIA_TYPE *offered[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(types->Next(2, offered, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(mediaTypeOf(2, 96000) == *offered[0]);
    DeleteMediaType(offered[0]);

    CMediaType video = mediaTypeOf(2, 48000);
    video.SetType(&kVideoMajorType);
    CMediaType shortBlock = mediaTypeOf(2, 48000);
    // The fields up to the bits per sample take 16 bytes, so 15 is the longest block that is still
    // too short to read.
    shortBlock.cbFormat = 15;
    const struct {
        const char *name;
        CMediaType type;
    } refused[] = {
        {"a rate the driver does not accept", mediaTypeOf(2, 22050)},
        {"a channel count not listed", mediaTypeOf(3, 48000)},
        {"more channels than the driver has", mediaTypeOf(16, 48000)},
        {"a sample size not listed", mediaTypeOf(2, 48000, 20)},
        {"64-bit float samples", mediaTypeOf(2, 48000, 64, true)},
        {"video", video},
        {"a block too short", shortBlock},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        // SetFormat takes a pointer to a type that is not const, so the table's entry is copied.
        CMediaType type = c.type;
        EXPECT_EQ(config->SetFormat(&type), VFW_E_INVALIDMEDIATYPE);
        ASSERT_EQ(config->GetFormat(current.out()), S_OK);
        EXPECT_TRUE(mediaTypeOf(2, 96000) == *current.type) << "the chosen format stays";
    }
    shortBlock.cbFormat = 18;

    // Null is a request of its own, not an error: it drops the choice made above. GetFormat, in
    // contrast, needs a place to write to.
    EXPECT_EQ(config->SetFormat(nullptr), S_OK);
    ASSERT_EQ(config->GetFormat(current.out()), S_OK);
    EXPECT_TRUE(mediaTypeOf(8, 44100) == *current.type) << "null restores the driver's default";
    EXPECT_EQ(config->GetFormat(nullptr), E_POINTER);
}

TEST_F(CapturePinTest, TheChosenFormatIsEnforcedAtConnectionAndReportedWhileConnected)
{
    selectDriver();
    CMediaType chosen = mediaTypeOf(2, 96000);
    ASSERT_EQ(config->SetFormat(&chosen), S_OK);

    sink.reset(CSinkFilter::Create());
    // Neither offered type equals the chosen one, though the driver could deliver both, so only
    // the host's choice can decide the connection.
    sink->OfferTypes({mediaTypeOf(8, 44100), mediaTypeOf(2, 48000)});
    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(filter->pin()->ConnectionMediaType(&connected), S_OK);
    EXPECT_TRUE(chosen == connected) << "downstream's other formats are refused";
    FreeMediaType(connected);
    OwnedType current;
    ASSERT_EQ(config->GetFormat(current.out()), S_OK);
    EXPECT_TRUE(chosen == *current.type);

    // Setting the format already in use needs no reconnection, so it succeeds without a graph. A
    // different one cannot.
    EXPECT_EQ(config->SetFormat(&chosen), S_OK) << "the connected format again";
    CMediaType other = mediaTypeOf(1, 48000);
    EXPECT_EQ(config->SetFormat(&other), VFW_E_NOT_IN_GRAPH) << "only a graph can remake the connection";
    ASSERT_EQ(config->GetFormat(current.out()), S_OK);
    EXPECT_TRUE(chosen == *current.type);

    // A type named by the caller of Connect does not override the chosen format either, and the
    // failed attempt must leave the pin unconnected.
    CMediaType mismatch = mediaTypeOf(8, 44100);
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();
    EXPECT_EQ(filter->pin()->Connect(sink->InputPin(), &mismatch), E_INVALIDARG);
    EXPECT_FALSE(filter->pin()->IsConnected());
}

// A graph that remakes a connection the way the system's graph manager does: both ends
// disconnected, then connected again with the output pin's own types. Everything else is not
// needed here.
class ReconnectingGraph final : public IFilterGraph {
public:
    HRESULT reconnectResult = S_OK;  // anything else: fails without touching the pins
    int reconnects = 0;

    // Each interface asked for is refused, so the pin has only the plain IFilterGraph methods to
    // work with.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The graph lives on the test's stack, so the counts are fixed numbers and no Release ever
    // destroys it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin *pin) override
    {
        // The count goes up even for a scripted failure, so a test can tell a graph that failed
        // from one that was never asked.
        ++reconnects;
        if (FAILED(reconnectResult))
            return reconnectResult;
        // The reference keeps the other pin at hand after both ends have dropped theirs. The null
        // type makes the output pin propose its own, which is how the new format gets into the
        // connection.
        ComRef<IPin> peer;
        HRESULT hr = pin->ConnectedTo(peer.out());
        if (FAILED(hr))
            return hr;
        peer->Disconnect();
        pin->Disconnect();
        return pin->Connect(peer.get(), nullptr);
    }
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter *, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin *, IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
};

TEST_F(CapturePinTest, AFormatSetWhileConnectedIsTakenByTheGraphsReconnectionWhenDownstreamAcceptsIt)
{
    selectDriver();
    ReconnectingGraph graph;
    ASSERT_EQ(filter->JoinFilterGraph(&graph, L"source"), S_OK);
    connectSink();
    // The sink now refuses 44100 Hz except with 8 channels, the default it was just connected
    // with. Two channels at 44100 Hz are thus a format the driver can give and downstream will not
    // take.
    sink->AcceptOnly([](const CMediaType &type) {
        return reinterpret_cast<const WAVEFORMATEX *>(type.Format())->nSamplesPerSec != 44100 ||
               reinterpret_cast<const WAVEFORMATEX *>(type.Format())->nChannels == 8;
    });
    // The cases build on each other: after the first the connection carries 2 channels at 96000
    // Hz, and the later ones must leave it so. A refusal by downstream is found before the graph
    // is asked, hence 0 reconnects; a graph that fails is asked once and the old format must then
    // be put back.
    const struct {
        const char *name;
        CMediaType type;
        HRESULT reconnect;
        HRESULT result;
        CMediaType connectedAfter;
        int reconnects;
    } cases[] = {
        {"downstream takes it", mediaTypeOf(2, 96000), S_OK, S_OK, mediaTypeOf(2, 96000), 1},
        {"the same format again", mediaTypeOf(2, 96000), S_OK, S_OK, mediaTypeOf(2, 96000), 0},
        {"downstream refuses it", mediaTypeOf(2, 44100), S_OK, VFW_E_INVALIDMEDIATYPE, mediaTypeOf(2, 96000), 0},
        {"the graph fails", mediaTypeOf(1, 48000), E_FAIL, E_FAIL, mediaTypeOf(2, 96000), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        graph.reconnectResult = c.reconnect;
        graph.reconnects = 0;
        CMediaType type = c.type;
        EXPECT_EQ(config->SetFormat(&type), c.result);
        EXPECT_EQ(graph.reconnects, c.reconnects);
        AM_MEDIA_TYPE connected{};
        ASSERT_EQ(filter->pin()->ConnectionMediaType(&connected), S_OK);
        EXPECT_TRUE(c.connectedAfter == connected);
        FreeMediaType(connected);
        OwnedType current;
        ASSERT_EQ(config->GetFormat(current.out()), S_OK);
        EXPECT_TRUE(c.connectedAfter == *current.type) << "a refused format leaves the pin's as it was";
    }
    // The graph goes out of scope before TearDown runs, so the filter has to be disconnected and
    // taken out of it here.
    filter->pin()->Disconnect();
    sink->InputPin()->Disconnect();
    ASSERT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
}

TEST_F(CapturePinTest, SetFormatWhileNotStoppedIsRefused)
{
    selectDriver();
    // The pin is not connected, so it is the filter's state alone that forbids the change.
    // Restoring the default and moving the first input count as changes too.
    ASSERT_EQ(filter->Pause(), S_OK);
    CMediaType chosen = mediaTypeOf(2, 96000);
    EXPECT_EQ(config->SetFormat(&chosen), VFW_E_NOT_STOPPED);
    EXPECT_EQ(config->SetFormat(nullptr), VFW_E_NOT_STOPPED);
    ComRef<IPLASIOSourceConfig> source;
    ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, source.outVoid()), S_OK);
    EXPECT_EQ(source->SetFirstInputChannel(1), VFW_E_NOT_STOPPED);
}

// One start and what it should lead to: the rate call as the fake records it, and the driver's
// input numbers, counted from 0, that the filter should take.
struct StartCase {
    const char *name;
    int chosenChannels;  // 0: no format chosen
    int chosenRate;
    LONG firstInput;
    std::string rateCall;
    std::vector<int32_t> capturedInputs;
};

TEST_F(CapturePinTest, AStartAsksForTheChosenRateAndCapturesTheChosenInputs)
{
    const StartCase cases[] = {
        {"the default", 0, 0, 0, "setSampleRate 44100", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"stereo at 96000 Hz", 2, 96000, 0, "setSampleRate 96000", {0, 1}},
        {"mono at 48000 Hz from input 5", 1, 48000, 5, "setSampleRate 48000", {5}},
        {"the default from input 6", 0, 0, 6, "setSampleRate 44100", {6, 7}},
        {"four inputs from input 4", 4, 44100, 4, "setSampleRate 44100", {4, 5, 6, 7}},
    };
    ComRef<IPLASIOSourceConfig> source;
    ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, source.outVoid()), S_OK);
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(filter->SetDriver(""), S_OK);
        selectDriver();
        // The order matters. Selecting a driver puts the first input back to 0, so it is set after
        // the selection, and the format comes last because the channels that fit depend on the
        // first input.
        ASSERT_EQ(source->SetFirstInputChannel(c.firstInput), S_OK);
        if (c.chosenChannels > 0) {
            CMediaType chosen = mediaTypeOf(c.chosenChannels, c.chosenRate);
            ASSERT_EQ(config->SetFormat(&chosen), S_OK);
        }
        const WAVEFORMATEXTENSIBLE format = filter->pin()->format();
        EXPECT_EQ(format.Format.nChannels, c.capturedInputs.size());

        // The probe has made calls of its own, so the record is emptied to leave only those of the
        // start.
        driver.clearCalls();
        ASSERT_EQ(filter->Pause(), S_OK);
        ASSERT_TRUE(captureIsRunning());
        const std::vector<std::string> calls = driver.calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), c.rateCall), calls.end());
        // The session opens all 8 inputs whatever this filter chose, so the driver's request shows
        // nothing of the choice. Outputs in the request are passed over.
        std::vector<int32_t> buffered;
        for (const ASIOBufferInfo &entry : driver.bufferRequest().entries)
            if (entry.isInput == ASIOTrue)
                buffered.push_back(entry.channelNum);
        EXPECT_EQ(buffered, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7})) << "the session opens every input";
        const CaptureState *capture = filter->captureState();
        ASSERT_NE(capture->session, nullptr);
        // The choice shows in the filter's own plan, found by its place among the session's
        // subscribers. Four channels from input 4 give a first buffer of 4 and a count of 4, hence
        // inputs 4 to 7.
        const SubscriberPlan &plan = capture->session->stream.plans[capture->subscriberPlace];
        std::vector<int32_t> inputs;
        for (int32_t k = 0; k < plan.conversion.channelCount; ++k)
            inputs.push_back(plan.firstBuffer + k);
        EXPECT_EQ(inputs, c.capturedInputs) << "the filter's range of them";
        // The next case selects a driver, an input and a format again, and the last two are
        // refused while the filter is not stopped.
        ASSERT_EQ(filter->Stop(), S_OK);
    }
}

TEST_F(CapturePinTest, TheFirstInputChannelMustLeaveRoomForTheChosenChannels)
{
    ComRef<IPLASIOSourceConfig> source;
    ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, source.outVoid()), S_OK);
    LONG first = -1;
    EXPECT_EQ(source->SetFirstInputChannel(1), E_INVALIDARG) << "no driver: only input 0";
    EXPECT_EQ(source->SetFirstInputChannel(0), S_OK);

    selectDriver();
    // The inputs are numbered 0 to 7, so 8 is the first number past the end.
    EXPECT_EQ(source->SetFirstInputChannel(8), E_INVALIDARG);
    EXPECT_EQ(source->SetFirstInputChannel(-1), E_INVALIDARG);
    // 8 - 3 = 5 inputs remain. The default takes all five, and the list has 5 beside the usual
    // counts 1, 2 and 4 that still fit.
    ASSERT_EQ(source->SetFirstInputChannel(3), S_OK);
    ASSERT_EQ(source->GetFirstInputChannel(&first), S_OK);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(filter->pin()->format().Format.nChannels, 5) << "the default takes the inputs from the first on";
    std::set<int> counts;
    for (const auto &[channels, rate, bits, isFloat] : listedFormats())
        counts.insert(channels);
    EXPECT_EQ(counts, (std::set<int>{1, 2, 4, 5}));

    CMediaType four = mediaTypeOf(4, 48000);
    ASSERT_EQ(config->SetFormat(&four), S_OK);
    // 5 + 4 = 9 is more than 8, while 4 + 4 = 8 just fits. The chosen four channels are kept, not
    // cut down to make room.
    EXPECT_EQ(source->SetFirstInputChannel(5), E_INVALIDARG) << "four channels do not fit from input 5";
    EXPECT_EQ(source->SetFirstInputChannel(4), S_OK);
    EXPECT_EQ(filter->pin()->format().Format.nChannels, 4);

    ASSERT_EQ(filter->SetDriver(""), S_OK);
    selectDriver();
    ASSERT_EQ(source->GetFirstInputChannel(&first), S_OK);
    EXPECT_EQ(first, 0) << "selecting a driver starts from its first input";
    EXPECT_EQ(source->GetFirstInputChannel(nullptr), E_POINTER);
}

// Sample `index` of a frame of `bits`-bit samples (float when `isFloat`), as a double.
double sampleAt(const std::vector<BYTE> &bytes, size_t index, int bits, bool isFloat)
{
    // The samples are packed without padding, so the sample's number times its bytes is its
    // offset.
    const BYTE *p = bytes.data() + index * static_cast<size_t>(bits / 8);
    if (isFloat) {
        float x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }
    // The three bytes go into the top of a 32-bit word so that the shift back down by 8 carries
    // the sign along: the bytes 00 00 FF become 0xFF000000 and then -65536.
    if (bits == 24)
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                    static_cast<uint32_t>(p[2]) << 24) >> 8;
    if (bits == 32) {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

TEST_F(CapturePinTest, BuffersCarryTheChosenInputsAtTheChosenRateInEachSampleFormat)
{
    // Input c carries the word (c + 1) << 26, which every format holds exactly.
    const struct {
        const char *name;
        int bits;
        bool isFloat;
        // The inputs carry 3 << 26 and 4 << 26, which are 3/32 and 4/32 of full scale. In 24 bits
        // the low 8 bits drop off, giving 3 << 18. The 16-bit value is scaled by 32767 and cut, so
        // 98301 / 32 gives 3071, not 3072.
        double input2, input3;
    } cases[] = {
        {"16 bits", 16, false, 32767 * 3 / 32, 32767 * 4 / 32},
        {"24 bits", 24, false, 3 << 18, 4 << 18},
        {"32 bits", 32, false, 3 << 26, 4 << 26},
        {"float", 32, true, 3.0 / 32, 4.0 / 32},
    };
    // The fake calls back from a thread of its own, and the hook fills the inputs before each
    // buffer. Both are set before any driver is started.
    driver.script().driverThread = true;
    driver.script().beforeEachBuffer = fillEachInputWithItsNumber;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ComRef<CLiveSource> source(newLiveSource());
        ASSERT_EQ(source->SetDriver(kDriverName), S_OK);
        ComRef<IPLASIOSourceConfig> range;
        ASSERT_EQ(source->QueryInterface(IID_IPLASIOSourceConfig, range.outVoid()), S_OK);
        // The first input is 2, so the left channel must carry input 2 and the right channel input
        // 3. A filter that ignored the range would deliver inputs 0 and 1.
        ASSERT_EQ(range->SetFirstInputChannel(2), S_OK);
        ComRef<IAMStreamConfig> stream;
        ASSERT_EQ(source->pin()->QueryInterface(IID_IAMStreamConfig, stream.outVoid()), S_OK);
        CMediaType chosen = mediaTypeOf(2, 96000, c.bits, c.isFloat);
        ASSERT_EQ(stream->SetFormat(&chosen), S_OK);
        ComRef<CSinkFilter> receiver(CSinkFilter::Create());
        // The sink agrees to whatever the pin proposes, so the format chosen on the pin decides
        // the connection.
        receiver->AcceptOnly([](const CMediaType &) { return true; });
        ASSERT_EQ(source->pin()->Connect(receiver->InputPin(), nullptr), S_OK);
        ASSERT_EQ(receiver->Run(0), S_OK);
        ASSERT_EQ(source->Run(0), S_OK);
        // More buffers are released than are waited for, and the checks below run over all the
        // samples that arrived, be it three or more.
        driver.releaseBuffers(4);
        ASSERT_TRUE(receiver->WaitForSamples(3, 10s));
        EXPECT_EQ(receiver->Stop(), S_OK);
        EXPECT_EQ(source->Stop(), S_OK);

        // 256 * 10000000 / 96000 is 26666.67, cut to 26666. The expected times are multiples of
        // that cut value, so sample 2 starts at 53332 and each stop equals the next start.
        const int64_t duration = 26666;  // 256 frames at 96000 Hz
        const std::vector<ReceivedSample> samples = receiver->Samples();
        for (size_t n = 0; n < samples.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(samples[n].start, static_cast<int64_t>(n) * duration);
            EXPECT_EQ(samples[n].stop, static_cast<int64_t>(n + 1) * duration);
            // 256 frames of two channels take 1024 bytes in 16 bits, 1536 in 24 bits and 2048 in
            // either 32-bit format.
            ASSERT_EQ(samples[n].actualLength, 256 * 2 * c.bits / 8);
            // The channels alternate within a frame, so even positions hold input 2 and odd ones
            // input 3.
            for (size_t i = 0; i < 256 * 2; i += 2) {
                ASSERT_EQ(sampleAt(samples[n].bytes, i, c.bits, c.isFloat), c.input2) << "input 2";
                ASSERT_EQ(sampleAt(samples[n].bytes, i + 1, c.bits, c.isFloat), c.input3) << "input 3";
            }
        }
        source->pin()->Disconnect();
        receiver->InputPin()->Disconnect();
    }
}

TEST_F(CapturePinTest, AChosenFormatOf64ChannelsCarriesEachOfTheInputsExactly)
{
    // Input c carries the word (c + 1) << 24, distinct for each of the 70.
    driver.script().inputChannels = 70;
    driver.script().driverThread = true;
    driver.script().beforeEachBuffer = [](FakeAsioDriver &fake, int32_t half) {
        // The fill goes by the driver's own channel number, not by the position in the request, so
        // a mix-up of channels on the way shows as a wrong value. The largest word, 70 << 24,
        // still fits a signed 32-bit number.
        const FakeBufferRequest &request = fake.bufferRequest();
        for (const ASIOBufferInfo &entry : request.entries)
            if (entry.isInput == ASIOTrue)
                fake.fillInput(entry.channelNum, half,
                               std::vector<int32_t>(static_cast<size_t>(request.bufferSize), (entry.channelNum + 1) << 24));
    };
    selectDriver();
    ComRef<IPLASIOSourceConfig> range;
    ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, range.outVoid()), S_OK);
    // Inputs 3 to 66 are used, with some left over at both ends, so a range that started too early
    // or too late would be seen.
    ASSERT_EQ(range->SetFirstInputChannel(3), S_OK);
    // With 32-bit integer samples the words pass through without rounding, so they can be compared
    // exactly.
    CMediaType chosen = mediaTypeOf(64, 48000, 32);
    ASSERT_EQ(config->SetFormat(&chosen), S_OK);
    sink.reset(CSinkFilter::Create());
    sink->AcceptOnly([](const CMediaType &) { return true; });
    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    std::vector<int32_t> buffered;
    for (const ASIOBufferInfo &entry : driver.bufferRequest().entries)
        if (entry.isInput == ASIOTrue)
            buffered.push_back(entry.channelNum);
    EXPECT_EQ(buffered.size(), 70u) << "the session opens every input";
    const CaptureState *capture = filter->captureState();
    ASSERT_NE(capture->session, nullptr);
    // The session opens all 70 inputs, and the plan is where the filter's 64 of them are picked
    // out by a first buffer and a count.
    const SubscriberPlan &plan = capture->session->stream.plans[capture->subscriberPlace];
    EXPECT_EQ(plan.firstBuffer, 3);
    EXPECT_EQ(plan.conversion.channelCount, 64) << "the filter takes 3 to 66 of them";
    driver.releaseBuffers(3);
    ASSERT_TRUE(sink->WaitForSamples(2, 10s));
    EXPECT_EQ(filter->Stop(), S_OK);

    const std::vector<ReceivedSample> samples = sink->Samples();
    for (size_t n = 0; n < samples.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(samples[n].actualLength, 256 * 64 * 4);
        // Channel c of a frame comes from input c + 3, which carries (c + 4) << 24. A double holds
        // every 32-bit integer exactly, so the equality is strict.
        for (size_t frame = 0; frame < 256; ++frame)
            for (size_t c = 0; c < 64; ++c)
                ASSERT_EQ(sampleAt(samples[n].bytes, frame * 64 + c, 32, false), static_cast<double>((c + 4) << 24))
                    << "channel " << c << " is input " << c + 3;
    }
}

TEST_F(CapturePinTest, SuggestedAllocatorPropertiesAreHonouredButNeverBelowOneDriverBuffer)
{
    selectDriver();
    CMediaType stereo = mediaTypeOf(2, 48000);  // 192000 bytes a second, 1024 bytes a driver buffer
    ASSERT_EQ(config->SetFormat(&stereo), S_OK);
    ComRef<IAMBufferNegotiation> negotiation;
    ASSERT_EQ(filter->pin()->QueryInterface(IID_IAMBufferNegotiation, negotiation.outVoid()), S_OK);
    // Without a count of its own a suggestion gets enough buffers for one second, but no fewer
    // than 12: 192000 / 96000 = 2 becomes 12, and 192000 / 9600 = 20 stays. 512 bytes are raised
    // to one driver buffer of 1024, and 187.5 is rounded up to 188. Sizes go up to whole frames of
    // 4 bytes, so 19201 becomes 19204.
    const struct {
        const char *name;
        ALLOCATOR_PROPERTIES suggested;
        ALLOCATOR_PROPERTIES expected;
    } cases[] = {
        {"all defaults: one second in one buffer", {-1, -1, -1, -1}, {1, 192000, 8, 4}},
        {"500 ms: as many as hosts hold and more", {-1, 96000, -1, -1}, {12, 96000, 8, 4}},
        {"100 ms: the same", {-1, 19200, -1, -1}, {12, 19200, 8, 4}},
        {"50 ms: a second", {-1, 9600, -1, -1}, {20, 9600, 8, 4}},
        {"10 ms: a second in a hundred buffers", {-1, 1920, -1, -1}, {100, 1920, 8, 4}},
        {"less than one driver buffer", {-1, 512, -1, -1}, {188, 1024, 8, 4}},
        {"a size between frames is rounded up", {-1, 19201, -1, -1}, {12, 19204, 8, 4}},
        {"a count of its own", {12, 19200, -1, -1}, {12, 19200, 8, 4}},
        {"only the count", {4, -1, -1, -1}, {4, 192000, 8, 4}},
        {"alignment and prefix", {-1, -1, 16, 0}, {1, 192000, 16, 0}},
        {"zeros are defaults too", {0, 0, 0, -1}, {1, 192000, 8, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ALLOCATOR_PROPERTIES suggested = c.suggested;
        ASSERT_EQ(negotiation->SuggestAllocatorProperties(&suggested), S_OK);
        GrantingAllocator allocator;
        ALLOCATOR_PROPERTIES request{};
        // Alignment and prefix come from downstream and stay unless the host suggested its own. An
        // alignment of 0 counts as no suggestion, but a prefix of 0 is a real value and replaces
        // the 4.
        request.cbAlign = 8;  // what downstream asked for
        request.cbPrefix = 4;
        ASSERT_EQ(filter->pin()->DecideBufferSize(&allocator, &request), S_OK);
        EXPECT_EQ(allocator.requested.cBuffers, c.expected.cBuffers);
        EXPECT_EQ(allocator.requested.cbBuffer, c.expected.cbBuffer);
        EXPECT_EQ(allocator.requested.cbAlign, c.expected.cbAlign);
        EXPECT_EQ(allocator.requested.cbPrefix, c.expected.cbPrefix);
    }
    EXPECT_EQ(negotiation->SuggestAllocatorProperties(nullptr), E_POINTER);
}

TEST_F(CapturePinTest, TheGrantedAllocatorIsReportedOnceConnectedAndSuggestionsComeBefore)
{
    selectDriver();
    ComRef<IAMBufferNegotiation> negotiation;
    ASSERT_EQ(filter->pin()->QueryInterface(IID_IAMBufferNegotiation, negotiation.outVoid()), S_OK);
    ALLOCATOR_PROPERTIES granted{};
    EXPECT_EQ(negotiation->GetAllocatorProperties(&granted), VFW_E_NOT_CONNECTED);
    // The default format has 16 bytes a frame, so a driver buffer of 256 frames is 4096 bytes.
    // 8192 is above that and a whole number of frames, so it should be granted unchanged.
    ALLOCATOR_PROPERTIES suggested{6, 8192, -1, -1};
    ASSERT_EQ(negotiation->SuggestAllocatorProperties(&suggested), S_OK);

    sink.reset(CSinkFilter::Create());
    // Without an allocator from downstream the pin has to use one of its own, and the sink notes
    // which one it was told of. Comparing with that one shows that the pin reports the allocator
    // really in use.
    sink->OfferNoAllocator();
    ASSERT_EQ(filter->pin()->Connect(sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(negotiation->GetAllocatorProperties(&granted), S_OK);
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_NE(sink->NotifiedAllocator(), nullptr);
    ASSERT_EQ(sink->NotifiedAllocator()->GetProperties(&actual), S_OK);
    EXPECT_EQ(granted.cBuffers, 6);
    EXPECT_EQ(granted.cbBuffer, 8192);
    EXPECT_EQ(std::make_tuple(granted.cBuffers, granted.cbBuffer, granted.cbAlign, granted.cbPrefix),
              std::make_tuple(actual.cBuffers, actual.cbBuffer, actual.cbAlign, actual.cbPrefix));
    // The buffers are settled on connection, so a later suggestion is refused instead of being
    // kept without effect.
    EXPECT_EQ(negotiation->SuggestAllocatorProperties(&suggested), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(negotiation->GetAllocatorProperties(nullptr), E_POINTER);
}

TEST_F(CapturePinTest, TheLatencyIsTheDriversInputLatencyAndOneBufferAtTheFormatsRate)
{
    ComRef<IAMLatency> latency;
    ASSERT_EQ(filter->pin()->QueryInterface(IID_IAMLatency, latency.outVoid()), S_OK);
    REFERENCE_TIME time = -1;
    ASSERT_EQ(latency->GetLatency(&time), S_OK);
    EXPECT_EQ(time, 0) << "no driver probed";

    selectDriver();
    ASSERT_EQ(latency->GetLatency(&time), S_OK);
    // The driver reports frames, 100 of input latency and 256 a buffer, and the time follows from
    // the format's rate: 356 frames are 80725 units of 100 ns at 44100 Hz and 37083 at 96000 Hz.
    EXPECT_EQ(time, (100 + 256) * 10000000LL / 44100);
    CMediaType fast = mediaTypeOf(2, 96000);
    ASSERT_EQ(config->SetFormat(&fast), S_OK);
    ComRef<IAMPushSource> push;
    // IAMPushSource derives from IAMLatency, so a host may reach the same question through either
    // and must get the same answer.
    ASSERT_EQ(filter->pin()->QueryInterface(IID_IAMPushSource, push.outVoid()), S_OK);
    ASSERT_EQ(push->GetLatency(&time), S_OK);
    EXPECT_EQ(time, (100 + 256) * 10000000LL / 96000);
}

TEST_F(CapturePinTest, TheDriversFactsAreThoseItsProbeRead)
{
    ComRef<IPLASIOSourceConfig> source;
    ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, source.outVoid()), S_OK);
    PLASIODriverFacts facts;
    // The record is filled with a pattern first, so the 0 read back shows that a failed call
    // clears it rather than leaving it as it was.
    std::memset(&facts, 0x5A, sizeof facts);
    EXPECT_EQ(source->GetDriverFacts(&facts), E_FAIL) << "no driver selected";
    EXPECT_EQ(facts.inputChannels, 0);

    driver.script().outputChannels = 4;
    // Only the first two inputs are given a type here. Input 7 is expected to read as
    // ASIOSTInt32LSB, so the list is not repeated over the remaining inputs.
    driver.script().inputTypes = {ASIOSTInt32LSB, ASIOSTFloat32LSB};
    selectDriver();
    ASSERT_EQ(source->GetDriverFacts(&facts), S_OK);
    EXPECT_STREQ(facts.name, "Fake ASIO");
    EXPECT_EQ(facts.driverVersion, 7);
    EXPECT_EQ(facts.inputChannels, 8);
    EXPECT_EQ(facts.outputChannels, 4);
    // The script's current rate is 48000, yet the facts show 44100, the rate the default format
    // has.
    EXPECT_EQ(facts.sampleRate, 44100);
    ASSERT_EQ(facts.acceptedRateCount, 3);
    EXPECT_EQ(std::vector<LONG>(facts.acceptedRates, facts.acceptedRates + 3), (std::vector<LONG>{44100, 48000, 96000}));
    EXPECT_EQ(std::make_tuple(facts.minBufferFrames, facts.maxBufferFrames, facts.preferredBufferFrames,
                              facts.bufferGranularity),
              std::make_tuple(64, 4096, 256, -1));
    EXPECT_EQ(facts.inputLatencyFrames, 100);
    EXPECT_EQ(facts.outputLatencyFrames, 1024);
    ASSERT_EQ(facts.inputSampleTypeCount, 8);
    EXPECT_EQ(facts.inputSampleTypes[0], ASIOSTInt32LSB);
    EXPECT_EQ(facts.inputSampleTypes[1], ASIOSTFloat32LSB);
    EXPECT_EQ(facts.inputSampleTypes[7], ASIOSTInt32LSB);
    EXPECT_EQ(source->GetDriverFacts(nullptr), E_POINTER);

    // Selecting a name that cannot be found succeeds, so the failure shows only when the facts are
    // asked for. Those of the driver selected before must not be given out in its place.
    ASSERT_EQ(filter->SetDriver("No Such ASIO Driver"), S_OK);
    EXPECT_EQ(source->GetDriverFacts(&facts), E_FAIL) << "a driver that cannot be probed has no facts";
}

// The probe keeps a rate that is not a number (every other rate it cannot use it replaces or
// refuses); the facts must not turn it into a LONG, which is undefined.
TEST_F(CapturePinTest, ADriversRateThatIsNotANumberReadsAsZeroInTheFacts)
{
    ComRef<IPLASIOSourceConfig> source;
    ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, source.outVoid()), S_OK);
    // The accepted rates are emptied as well, so that there is no usable rate for the probe to
    // take instead and the value gets as far as the facts.
    driver.script().sampleRate = std::numeric_limits<double>::quiet_NaN();
    driver.script().acceptedRates = {};
    selectDriver();
    PLASIODriverFacts facts{};
    ASSERT_EQ(source->GetDriverFacts(&facts), S_OK);
    EXPECT_EQ(facts.sampleRate, 0);
    EXPECT_EQ(facts.inputChannels, driver.script().inputChannels);
}

TEST_F(CapturePinTest, TheControlPanelIsTheSelectedDriversOwn)
{
    ComRef<IPLASIOSourceConfig> source;
    ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, source.outVoid()), S_OK);
    EXPECT_EQ(source->ShowDriverControlPanel(), E_FAIL) << "no driver to load";

    selectDriver();
    // The selection's probe has created and released the driver already, so its calls are cleared
    // to leave those of the panel alone.
    driver.clearCalls();
    EXPECT_EQ(source->ShowDriverControlPanel(), E_NOTIMPL) << "the fake has no panel";
    std::vector<std::string> calls = driver.calls();
    // With no session running the driver is loaded just for the panel and released afterwards.
    // E_NOTIMPL means that it was asked and has none, unlike E_FAIL, which means that it could not
    // be asked.
    EXPECT_EQ(calls, (std::vector<std::string>{"create", "init", "controlPanel", "release"}));

    // Pausing starts the capture even without a connection, so from here on a loaded driver exists
    // and must be used. Creating a second object would show as a create call.
    ASSERT_EQ(filter->Pause(), S_OK);
    driver.clearCalls();
    EXPECT_EQ(source->ShowDriverControlPanel(), E_NOTIMPL);
    EXPECT_EQ(driver.calls(), (std::vector<std::string>{"controlPanel"})) << "the running driver is asked";

    ComRef<CLiveSource> other(newLiveSource());
    ComRef<IPLASIOSourceConfig> otherConfig;
    ASSERT_EQ(other->QueryInterface(IID_IPLASIOSourceConfig, otherConfig.outVoid()), S_OK);
    driver.clearCalls();
    EXPECT_EQ(otherConfig->ShowDriverControlPanel(), E_FAIL) << "a filter without a driver has no panel";
    EXPECT_TRUE(driver.calls().empty()) << "another filter's driver is left alone";
    // The second filter now names the same driver. It does not run itself, so the running object
    // it reaches is the one the first filter started.
    ASSERT_EQ(other->SetDriver(filter->selectedDriver().c_str()), S_OK);
    driver.clearCalls();
    EXPECT_EQ(otherConfig->ShowDriverControlPanel(), E_NOTIMPL);
    EXPECT_EQ(driver.calls(), (std::vector<std::string>{"controlPanel"})) << "the running driver is asked, not loaded";
}

TEST_F(CapturePinTest, TheControlPanelOfADriverThatRefusesToInitialiseFails)
{
    ComRef<IPLASIOSourceConfig> source;
    ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, source.outVoid()), S_OK);
    selectDriver();
    // The refusal is scripted after the selection, so the probe went well and it is the loading
    // for the panel that fails.
    driver.script().initResult = ASIOFalse;
    driver.clearCalls();
    EXPECT_EQ(source->ShowDriverControlPanel(), E_FAIL) << "a panel that was never asked for is not missing";
    // The driver object is released even though its initialisation failed, and the panel is not
    // asked for.
    EXPECT_EQ(driver.calls(), (std::vector<std::string>{"create", "init", "release"}));
}

}  // namespace
