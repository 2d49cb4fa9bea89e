// Bad input at every boundary: formats set with negative, huge or odd values; media types
// with short, missing or oversized format blocks; buffers pushed from outside the module with
// null data or wrong byte counts; malformed registry contents; null pointers on the exported
// functions and on every interface method that takes one. Each gets a clear result and never
// a crash or an access outside what was handed in.
#include "tests/reliability/reliability_support.h"
#include "tests/support/sink_filter.h"

#include "baseclasses/baseclasses.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

namespace {

const char kDriver[] = "Input ASIO";

class BadInputTest : public ReliabilityTest {
protected:
    // The base fixture is set up before the filter is made. A failed ASSERT here makes googletest
    // skip the test body, so the tests use `source` without checking it again.
    void SetUp() override
    {
        ReliabilityTest::SetUp();
        source = std::make_unique<FilterUnderTest>();
        ASSERT_TRUE(source->created());
    }
    // Reverses SetUp: the filter is destroyed while the base fixture is still up, and only then
    // does the base tear down.
    void TearDown() override
    {
        source.reset();
        ReliabilityTest::TearDown();
    }
    // The pin object itself, for the record in `format()` and for direct calls of CheckMediaType
    // and SetMediaType. `source->pin()` is used instead where a call has to go through the IPin
    // interface.
    CAudioOutputPin *pin() const { return source->object()->pin(); }
    // Returns the interface with the reference that QueryInterface added, so the caller must
    // release it. The HRESULT is not looked at: if the query fails, the result is the null the
    // pointer started with.
    IPLLiveAudioSource *bufferSink() const
    {
        IPLLiveAudioSource *sink = nullptr;
        source->filter()->QueryInterface(IID_IPLLiveAudioSource, reinterpret_cast<void **>(&sink));
        return sink;
    }

    std::unique_ptr<FilterUnderTest> source;
};

// ---- SetFormat

struct FormatCase {
    int channels;
    int bitsPerSample;
    int sampleRate;
    int isFloat;
    // What SetFormat itself returns. S_OK here does not promise a connection: 12-bit samples are
    // accepted by SetFormat and refused only when the pin connects.
    HRESULT setResult;
};

// One second of audio in the record's format, as the 16- and 32-bit fields hold it, computed
// without wrapping.
long long exactOneSecond(const WAVEFORMATEXTENSIBLE &format)
{
    // The first factor is widened before anything is multiplied, so the whole product is computed
    // in 64 bits. Even the largest field values give about 2.3e18, below the 9.2e18 that fits. The
    // division drops incomplete bytes: 7 bits count as 0 bytes and 12 bits as 1, so two channels
    // of 12 bits at 44100 Hz give 88200.
    return static_cast<long long>(format.Format.wBitsPerSample / 8) * format.Format.nChannels *
           static_cast<long long>(format.Format.nSamplesPerSec);
}

// An allocator states its buffer size in `cbBuffer`, a LONG, so 2147483647 bytes is the most that
// one buffer can hold.
constexpr long long kLargestBuffer = std::numeric_limits<LONG>::max();

// Sets the format, connects to a sink that accepts whatever the pin offers, and checks the
// outcome: a buffer of one second when the samples are ones the capture path produces and
// that fits an allocator, else no connection; a format
// without a byte per second may connect, but then cannot be paused.
void expectFormatOutcome(IPLLiveAudioSource *sink, FilterUnderTest &source, const FormatCase &c, CAudioOutputPin *pin)
{
    // Names the format in any failure below, since one test runs many of them. A failed ASSERT
    // leaves only this function, so the caller's loop goes on with its next case.
    SCOPED_TRACE(testing::Message() << "SetFormat(" << c.channels << ", " << c.bitsPerSample << ", " << c.sampleRate
                                    << ", " << c.isFloat << ")");
    // Starts each case from a known record. If SetFormat stored the values before refusing them,
    // the case with 0 channels would leave 0 in the record, not the 2 set here.
    ASSERT_EQ(sink->SetFormat(2, 16, 44100, 0), S_OK);
    EXPECT_EQ(sink->SetFormat(c.channels, c.bitsPerSample, c.sampleRate, c.isFloat), c.setResult);
    // Expected sizes come from the record the pin really holds, not from the arguments. 65536
    // channels do not fit the 16-bit field and leave 0 there, so that case has zero bytes a
    // second.
    WAVEFORMATEXTENSIBLE format = pin->format();
    if (FAILED(c.setResult)) {
        EXPECT_EQ(format.Format.nChannels, 2);
        return;
    }

    CSinkFilter *downstream = CSinkFilter::Create();
    // With a sink that takes any type, a failed connection can only come from the source's side:
    // its type checks or the buffer negotiation.
    downstream->AcceptOnly([](const CMediaType &) { return true; });
    HRESULT connected = source.connect(downstream->InputPin());
    // For 6 channels of 24 bits at 96000 Hz this is 3 * 6 * 96000 = 1728000. A rate of -44100 is
    // held as 4294923196 in the unsigned field, so 16-bit stereo comes to 17179692784 bytes, which
    // is too large.
    long long oneSecond = exactOneSecond(format);
    // The capture path produces 16-, 24- and 32-bit integers and 32-bit float, nothing else.
    const bool producible = c.isFloat ? c.bitsPerSample == 32
                                      : (c.bitsPerSample == 16 || c.bitsPerSample == 24 || c.bitsPerSample == 32);
    // Judges the sample size by the requested value, so -16 bits counts as not producible although
    // its field would hold 65520. A producible format of zero bytes a second matches neither
    // branch: it may connect or not, and only the Pause check below applies to it.
    if (!producible || oneSecond > kLargestBuffer) {
        EXPECT_TRUE(FAILED(connected)) << oneSecond << " bytes a second";
    } else if (oneSecond > 0) {
        EXPECT_EQ(connected, S_OK) << oneSecond << " bytes a second";
    }
    if (SUCCEEDED(connected)) {
        ALLOCATOR_PROPERTIES granted{};
        ASSERT_NE(downstream->NotifiedAllocator(), nullptr);
        EXPECT_EQ(downstream->NotifiedAllocator()->GetProperties(&granted), S_OK);
        // A lower bound, because an allocator may grant more than it was asked for.
        EXPECT_GE(granted.cbBuffer, oneSecond);
        if (oneSecond == 0) {
            EXPECT_TRUE(FAILED(source.filter()->Pause())) << "an allocator of empty samples was committed";
        }
    }
    source.disconnect();
    downstream->Release();
}

TEST_F(BadInputTest, anyFormatIsEitherRefusedOrGivesAConnectionWithOneSecondOfBuffer)
{
    // Columns are channels, bits, rate, float flag and SetFormat's result. Only zeros are refused
    // outright. The INT_MIN row shows that the test is on the arguments, not on what is stored:
    // its low 16 bits are all zero, yet S_OK is expected.
    const FormatCase cases[] = {
        {0, 16, 44100, 0, E_INVALIDARG},   {2, 0, 44100, 0, E_INVALIDARG},  {2, 16, 0, 0, E_INVALIDARG},
        {1, 16, 8000, 0, S_OK},            {2, 12, 44100, 0, S_OK},         {2, 7, 44100, 0, S_OK},
        {2, -16, 44100, 0, S_OK},          {2, 16, -44100, 0, S_OK},        {65536, 16, 44100, 0, S_OK},
        {2, 16, INT_MAX, 0, S_OK},         {INT_MIN, INT_MIN, INT_MIN, 0, S_OK}, {6, 24, 96000, 0, S_OK},
        {2, 32, 44100, 1, S_OK},           {2, 64, 44100, 1, S_OK},         {2, 16, 44100, 1, S_OK},
        {2, 32, 44100, 0, S_OK},           {1, 24, 44100, 0, S_OK},         {2, 8, 44100, 0, S_OK},
    };
    IPLLiveAudioSource *sink = bufferSink();
    ASSERT_NE(sink, nullptr);
    for (const FormatCase &c : cases)
        expectFormatOutcome(sink, *source, c, pin());
    sink->Release();
}

// One second of a format of more than 2 GB a second fits no allocator buffer; computed in 32
// bits it would wrap around and connect with far less than one second of buffer.
TEST_F(BadInputTest, aFormatWhoseSecondDoesNotFitAnAllocatorDoesNotConnect)
{
    // Both sizes would look plausible after wrapping to 32 bits. -2 channels are held as 65534,
    // and 2 * 65534 * 44100 = 5780098800 would become 1485131504. 65535 channels at 48000 Hz need
    // 6291360000, which would become 1996392704. Both wrapped values are positive and below the
    // LONG limit, so a check made after the multiplication would let them through.
    const FormatCase cases[] = {{-2, 16, 44100, 0, S_OK}, {65535, 16, 48000, 0, S_OK}};
    IPLLiveAudioSource *sink = bufferSink();
    for (const FormatCase &c : cases)
        expectFormatOutcome(sink, *source, c, pin());
    sink->Release();
}

// ---- Media types offered to the pin

struct TypeCase {
    const char *name;
    const GUID *major;
    const GUID *subtype;
    const GUID *formatType;
    ULONG blockBytes;     // bytes allocated for the format block; 0: none
    ULONG claimedBytes;   // what cbFormat says, when it lies about the block
    // A flag of its own, because 0 is itself one of the false lengths tried: `blockWithoutALength`
    // has an 18-byte block and a cbFormat of 0. While this is false, `claimedBytes` is not read.
    bool claimLies;
    WORD channels;
    // The three results differ on purpose. CheckMediaType looks at the type's GUIDs and lets a
    // short or missing block pass, SetMediaType also examines the block, and QueryAccept answers
    // S_FALSE where CheckMediaType gives an error.
    HRESULT checkResult;
    HRESULT setResult;
    HRESULT acceptResult;  // IPin::QueryAccept
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// TypeCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const TypeCase &c, std::ostream *out) { *out << c.name; }

// The published video major type, "vids".
const GUID kVideoMajorType = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The block sizes follow the wave format's layout: wBitsPerSample takes bytes 14 and 15, cbSize
// ends at 18 and the extensible form at 40. So 16 bytes is the shortest block with a complete
// sample size, and 15 cuts that field in half.
const TypeCase kTypeCases[] = {
    {"plainBlock", &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, 18, 0, false, 2, S_OK, S_OK, S_OK},
    {"extensibleBlock", &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, 40, 0, false, 2, S_OK, S_OK, S_OK},
    {"oversizedBlock", &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, 65536, 0, false, 2, S_OK, S_OK,
     S_OK},
    {"blockEndingAfterTheBits", &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, 16, 0, false, 2, S_OK, S_OK,
     S_OK},
    {"blockEndingInsideTheBits", &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, 15, 0, false, 2, S_OK,
     E_INVALIDARG, S_OK},
    {"oneByteBlock", &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, 1, 0, false, 2, S_OK, E_INVALIDARG,
     S_OK},
    {"noBlock", &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, 0, 0, false, 2, S_OK, E_OUTOFMEMORY, S_OK},
    {"noBlockButALength", &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, 0, 4096, true, 2, S_OK,
     E_OUTOFMEMORY, S_OK},
    {"blockWithoutALength", &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, 18, 0, true, 2, S_OK,
     E_INVALIDARG, S_OK},
    {"otherChannelCount", &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, 18, 0, false, 6, S_OK,
     E_INVALIDARG, S_OK},
    {"videoMajorType", &kVideoMajorType, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, 18, 0, false, 2, E_INVALIDARG,
     E_INVALIDARG, S_FALSE},
    // Float is a type the pin takes, but not while its record says integer samples.
    {"floatSubtypeOnAnIntegerRecord", &MEDIATYPE_Audio, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, &FORMAT_WaveFormatEx, 40, 0,
     false, 2, S_OK, E_INVALIDARG, S_OK},
    {"nullFormatType", &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &GUID_NULL, 18, 0, false, 2, E_INVALIDARG, E_INVALIDARG,
     S_FALSE},
};

// googletest builds a new fixture for each parameter, so a type that SetMediaType accepts in one
// case cannot influence the next. No format is set first: the results are relative to the record a
// new pin has, which two channels match and six do not.
class MediaTypeTest : public BadInputTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(MediaTypeTest, eachCheckGivesItsResultAndReadsNoMoreThanTheBlock)
{
    const TypeCase &c = GetParam();
    CMediaType type;
    type.SetType(c.major);
    type.SetSubtype(c.subtype);
    type.SetFormatType(c.formatType);
    if (c.blockBytes > 0) {
        // Exactly the bytes claimed, so the sanitizer catches any read past them.
        BYTE *block = type.AllocFormatBuffer(c.blockBytes);
        ASSERT_NE(block, nullptr);
        // Clears the whole block, because the copy below fills at most 40 bytes and the 65536-byte
        // case would otherwise hold undefined bytes after them.
        std::memset(block, 0, c.blockBytes);
        WAVEFORMATEXTENSIBLE wave{};
        wave.Format.wFormatTag = c.blockBytes >= 40 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
        wave.Format.nChannels = c.channels;
        wave.Format.nSamplesPerSec = 44100;
        // Two bytes a sample, matching the 16 bits below: stereo gives 176400 bytes a second and a
        // block of 4, six channels give 529200 and 12.
        wave.Format.nAvgBytesPerSec = 44100u * 2 * c.channels;
        wave.Format.nBlockAlign = static_cast<WORD>(2 * c.channels);
        wave.Format.wBitsPerSample = 16;
        // Copies only as much of the record as the block can hold: 1 byte in the one-byte case, 15
        // where the block ends inside the sample size, and the full 40 for the oversized block.
        std::memcpy(block, &wave, std::min<size_t>(c.blockBytes, sizeof wave));
    }
    // Remembered before the length is falsified, so that the true pair can be put back after the
    // checks.
    BYTE *ownBlock = type.pbFormat;
    ULONG ownLength = type.cbFormat;
    if (c.claimLies)
        type.cbFormat = c.claimedBytes;

    EXPECT_EQ(pin()->CheckMediaType(&type), c.checkResult);
    EXPECT_EQ(pin()->SetMediaType(&type), c.setResult);
    EXPECT_EQ(source->pin()->QueryAccept(&type), c.acceptResult);

    // The type's own clean-up must see the block and length that were really allocated. With the
    // false length of 0 left in place, the block could be taken for absent and leak.
    type.pbFormat = ownBlock;
    type.cbFormat = ownLength;
}

// The `name` field becomes the last part of the test's name, so it must be unique in the table and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, MediaTypeTest, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase> &info) { return std::string(info.param.name); });

// ---- Buffers pushed from outside the module

struct BufferCase {
    const char *name;
    bool withData;
    size_t dataBytes;    // allocated when withData
    int32_t byteCount;   // what the buffer claims
    HRESULT result;
    // Whether exactly one more sample reaches the sink. An empty buffer counts as delivered too,
    // as a sample of length 0.
    bool delivered;
};

TEST_F(BadInputTest, buffersWithWrongByteCountsAreRefusedAndTheirDataIsAlwaysFreed)
{
    CSinkFilter *downstream = CSinkFilter::Create();
    ASSERT_EQ(source->connect(downstream->InputPin()), S_OK);
    // The sink is started before the source, so that it is ready to receive by the time the source
    // can deliver.
    ASSERT_EQ(downstream->Run(0), S_OK);
    {
        DiagnosticsCapture quiet;
        ASSERT_EQ(source->filter()->Run(0), S_OK);
    }
    ALLOCATOR_PROPERTIES granted{};
    ASSERT_EQ(downstream->NotifiedAllocator()->GetProperties(&granted), S_OK);
    // The limit is read from the connection, not computed, because the allocator may have granted
    // more than one second. The two cases at the edge, `size` and `size + 1`, depend on the exact
    // value.
    const int32_t size = granted.cbBuffer;

    const BufferCase cases[] = {
        {"ordinary", true, 64, 64, S_OK, true},
        {"empty", true, 1, 0, S_OK, true},
        {"emptyWithoutData", false, 0, 0, S_OK, true},
        {"exactlyTheSample", true, static_cast<size_t>(size), size, S_OK, true},
        {"oneByteMoreThanTheSample", true, static_cast<size_t>(size) + 1, size + 1, VFW_E_BUFFER_OVERFLOW, false},
        {"claimsFarMoreThanItHolds", true, 16, INT_MAX, VFW_E_BUFFER_OVERFLOW, false},
        {"negativeCount", true, 16, -1, VFW_E_BUFFER_OVERFLOW, false},
        {"mostNegativeCount", true, 16, INT_MIN, VFW_E_BUFFER_OVERFLOW, false},
    };
    IPLLiveAudioSource *sink = bufferSink();
    // Both entry points must keep the same contract, so the whole table is run through each of
    // them.
    for (bool alternative : {false, true}) {
        for (const BufferCase &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (alternative ? " through PushFrameAlt" : ""));
            AudioFrame buffer{};
            // Pushing hands the block over, and the test never frees it. `data` must be null
            // afterwards whether the buffer was delivered or refused. For the INT_MAX claim only
            // 16 bytes exist, so a copy made before the count is checked would read outside the
            // block.
            buffer.data = c.withData ? static_cast<uint8_t *>(std::calloc(c.dataBytes, 1)) : nullptr;
            buffer.byteCount = c.byteCount;
            buffer.startTime = 10;
            buffer.stopTime = 20;
            // Samples pile up in the sink over all the cases, so the check compares with the count
            // just before this push. It follows the push directly, which requires delivery to be
            // finished when the call returns.
            size_t before = downstream->SampleCount();
            HRESULT hr = alternative ? sink->PushFrameAlt(&buffer) : sink->PushFrame(&buffer);
            EXPECT_EQ(hr, c.result);
            EXPECT_EQ(buffer.data, nullptr);
            EXPECT_EQ(downstream->SampleCount(), before + (c.delivered ? 1 : 0));
            // After a refusal the last sample belongs to an earlier case, so its length is
            // compared only when this push delivered one.
            if (c.delivered) {
                EXPECT_EQ(downstream->Samples().back().actualLength, c.byteCount);
            }
        }
    }
    EXPECT_EQ(sink->PushFrame(nullptr), E_POINTER);
    EXPECT_EQ(sink->PushFrameAlt(nullptr), E_POINTER);

    source->filter()->Stop();
    // Stopped but still connected: the allocator is no longer committed, and that gives the
    // result. The buffer is taken over here as well, as the null `data` shows.
    AudioFrame late{static_cast<uint8_t *>(std::malloc(8)), 8, 0, 0};
    EXPECT_EQ(sink->PushFrame(&late), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(late.data, nullptr);
    sink->Release();
    downstream->Stop();
    source->disconnect();
    // With the connection gone the result changes to E_NOINTERFACE, but the data is still taken
    // from the caller.
    AudioFrame unconnected{static_cast<uint8_t *>(std::malloc(8)), 8, 0, 0};
    sink = bufferSink();
    EXPECT_EQ(sink->PushFrame(&unconnected), E_NOINTERFACE);
    sink->Release();
    EXPECT_EQ(unconnected.data, nullptr);
    downstream->Release();
}

// A caller outside the module may push a buffer with null data and a positive byte count: it is
// refused with E_POINTER rather than copied from the null pointer.
TEST_F(BadInputTest, aBufferWithoutDataButWithBytesIsRefused)
{
    CSinkFilter *downstream = CSinkFilter::Create();
    ASSERT_EQ(source->connect(downstream->InputPin()), S_OK);
    ASSERT_EQ(downstream->Run(0), S_OK);
    ASSERT_EQ(source->filter()->Run(0), S_OK);
    IPLLiveAudioSource *sink = bufferSink();
    // Only the positive count makes this an error. The `emptyWithoutData` case above pushes null
    // data with a count of 0 and is delivered.
    AudioFrame buffer{nullptr, 16, 0, 10};
    EXPECT_EQ(sink->PushFrame(&buffer), E_POINTER);
    EXPECT_EQ(downstream->SampleCount(), 0u);
    sink->Release();
    downstream->Stop();
    source->disconnect();
    downstream->Release();
}

// ---- Null pointers on the exports and interfaces

struct NullCase {
    const char *name;
    // Deferred in a function object, so that the loop can set the out pointers to stale values
    // right before each call.
    std::function<HRESULT()> call;
    HRESULT result;
};

TEST_F(BadInputTest, nullPointersGiveEPointerOrTheirPublishedResult)
{
    ComRef<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_ASIOSource, IID_IClassFactory, factory.outVoid()), S_OK);
    IBaseFilter *filter = source->filter();
    IPin *pin = source->pin();
    ComRef<IAMPushSource> push;
    ASSERT_EQ(filter->QueryInterface(IID_IAMPushSource, push.outVoid()), S_OK);
    IPLLiveAudioSource *frames = bufferSink();
    IPin *found = reinterpret_cast<IPin *>(&found);  // a stale value that must be cleared
    // Points to itself only to be non-null. A call that fails without clearing its out parameter
    // leaves this value behind, where a null start would hide that.
    void *unknown = &unknown;

    const NullCase cases[] = {
        {"DllGetClassObject out", [&] { return DllGetClassObject(CLSID_ASIOSource, IID_IClassFactory, nullptr); },
         E_POINTER},
        {"DllGetClassObject unknown class",
         [&] {
             // An interface id stands in for a class id the module does not serve. The call
             // returns the real result only if the out pointer was cleared and E_UNEXPECTED
             // otherwise, so the loop's single comparison covers both.
             HRESULT hr = DllGetClassObject(IID_IPLASIOSourceFilter, IID_IClassFactory, &unknown);
             return unknown == nullptr ? hr : E_UNEXPECTED;
         },
         CLASS_E_CLASSNOTAVAILABLE},
        {"CreateInstance out", [&] { return factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr); }, E_POINTER},
        {"CreateInstance aggregated for another interface",
         [&] {
             // COM lets an aggregated object be created only when IUnknown is asked for. The
             // filter serves here merely as a non-null outer object.
             HRESULT hr = factory->CreateInstance(filter, IID_IBaseFilter, &unknown);
             return unknown == nullptr ? hr : E_UNEXPECTED;
         },
         E_NOINTERFACE},
        {"filter QueryInterface", [&] { return filter->QueryInterface(IID_IBaseFilter, nullptr); }, E_POINTER},
        {"filter QueryInterface for the pin's IPin",
         [&] {
             HRESULT hr = filter->QueryInterface(IID_IPin, &unknown);
             return unknown == nullptr ? hr : E_UNEXPECTED;
         },
         E_NOINTERFACE},
        {"GetClassID", [&] { return filter->GetClassID(nullptr); }, E_POINTER},
        {"GetState", [&] { return filter->GetState(0, nullptr); }, E_POINTER},
        {"GetSyncSource", [&] { return filter->GetSyncSource(nullptr); }, E_POINTER},
        {"SetSyncSource without a clock", [&] { return filter->SetSyncSource(nullptr); }, S_OK},
        {"EnumPins", [&] { return filter->EnumPins(nullptr); }, E_POINTER},
        {"FindPin name", [&] { return filter->FindPin(nullptr, &found); }, E_POINTER},
        {"FindPin out", [&] { return filter->FindPin(L"Audio out", nullptr); }, E_POINTER},
        {"FindPin unknown name",
         [&] {
             HRESULT hr = filter->FindPin(L"Audio in", &found);
             return found == nullptr ? hr : E_UNEXPECTED;
         },
         VFW_E_NOT_FOUND},
        {"QueryFilterInfo", [&] { return filter->QueryFilterInfo(nullptr); }, E_POINTER},
        {"JoinFilterGraph leaving no graph", [&] { return filter->JoinFilterGraph(nullptr, nullptr); }, S_OK},
        {"SetDriver", [&] { return source->selector()->SetDriver(nullptr); }, E_POINTER},
        {"pin QueryInterface", [&] { return pin->QueryInterface(IID_IPin, nullptr); }, E_POINTER},
        {"Connect", [&] { return pin->Connect(nullptr, nullptr); }, E_POINTER},
        {"ConnectedTo", [&] { return pin->ConnectedTo(nullptr); }, E_POINTER},
        {"ConnectionMediaType", [&] { return pin->ConnectionMediaType(nullptr); }, E_POINTER},
        {"QueryPinInfo", [&] { return pin->QueryPinInfo(nullptr); }, E_POINTER},
        {"QueryDirection", [&] { return pin->QueryDirection(nullptr); }, E_POINTER},
        {"QueryId", [&] { return pin->QueryId(nullptr); }, E_POINTER},
        {"QueryAccept", [&] { return pin->QueryAccept(nullptr); }, E_POINTER},
        {"EnumMediaTypes", [&] { return pin->EnumMediaTypes(nullptr); }, E_POINTER},
        {"GetMediaType into no type", [&] { return source->object()->pin()->GetMediaType(0, nullptr); }, E_POINTER},
        {"CheckMediaType of no type", [&] { return source->object()->pin()->CheckMediaType(nullptr); }, E_POINTER},
        {"DecideBufferSize", [&] { return source->object()->pin()->DecideBufferSize(nullptr, nullptr); }, E_POINTER},
        {"GetLatency", [&] { return push->GetLatency(nullptr); }, E_POINTER},
        {"GetPushSourceFlags", [&] { return push->GetPushSourceFlags(nullptr); }, E_POINTER},
        {"GetStreamOffset", [&] { return push->GetStreamOffset(nullptr); }, E_POINTER},
        {"GetMaxStreamOffset", [&] { return push->GetMaxStreamOffset(nullptr); }, E_POINTER},
        {"PushFrame", [&] { return frames->PushFrame(nullptr); }, E_POINTER},
        {"PushFrameAlt", [&] { return frames->PushFrameAlt(nullptr); }, E_POINTER},
        {"frame sink QueryInterface", [&] { return frames->QueryInterface(IID_IUnknown, nullptr); }, E_POINTER},
    };
    for (const NullCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases clear these pointers. Without setting them again, a later call that
        // forgets to clear its out parameter would still pass.
        unknown = &unknown;
        found = reinterpret_cast<IPin *>(&found);
        EXPECT_EQ(c.call(), c.result);
    }
    frames->Release();
}

#ifndef _WIN32

// ---- Malformed registry contents

void setValue(const std::string &path, const char *name, DWORD type, const void *data, DWORD bytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key), ERROR_SUCCESS);
    // Stores exactly `bytes` bytes, so text gets a terminator only if the caller counts it. A null
    // `name` addresses the key's default value.
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
}
void setRootValue(HKEY root, const std::string &path, const char *name, DWORD type, const void *data, DWORD bytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(root, path.c_str(), &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
}
void setText(HKEY root, const std::string &path, const char *name, const std::string &text)
{
    // Counts the terminator: 300 characters are stored as 301 bytes, and an empty text as a single
    // zero byte.
    setRootValue(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

struct RegistryCase {
    const char *name;
    // Spoils what the fake installed for its key "Spoilt" (class id text `classId`).
    std::function<void(const std::string &classId)> spoil;
    std::vector<std::string> names;  // the list built afterwards, in order
    // Compared only when the expected list is not empty and does not begin with "Well", because
    // the load is tried on the list's first entry.
    bool loads;                      // whether "Spoilt" (by its display name) then loads
};

// Derives from ReliabilityTest directly, so no filter is created before a case has prepared its
// registry.
class RegistryTest : public ReliabilityTest {};

TEST_F(RegistryTest, malformedDriverEntriesAreSkippedOrReadAsTextAndNothingOverruns)
{
    const std::string drivers = "software\\asio\\";
    const RegistryCase cases[] = {
        {"classIdAsNumber",
         [&](const std::string &) {
             DWORD number = 0x7B7B7B7B;
             setValue(drivers + "Spoilt", "clsid", REG_DWORD, &number, sizeof number);
         },
         {"Well"}, false},
        {"classIdAsUnterminatedBinary",
         [&](const std::string &classId) {
             // The size leaves out the terminator, and the entry must still be listed and load.
             // The reader therefore has to end the text itself and must not rely on the stored
             // value's type.
             setValue(drivers + "Spoilt", "clsid", REG_BINARY, classId.data(), static_cast<DWORD>(classId.size()));
         },
         {"Spoilt", "Well"}, true},
        {"classIdOf300Characters",
         [&](const std::string &) { setText(HKEY_LOCAL_MACHINE, drivers + "Spoilt", "clsid", std::string(300, '{')); },
         {"Well"}, false},
        {"classIdEmpty", [&](const std::string &) { setText(HKEY_LOCAL_MACHINE, drivers + "Spoilt", "clsid", ""); },
         {"Well"}, false},
        {"descriptionAsNumber",
         [&](const std::string &) {
             DWORD number = 0x41424344;  // "DCBA" in memory, with no terminator
             setValue(drivers + "Spoilt", "description", REG_DWORD, &number, sizeof number);
         },
         {"DCBA", "Well"}, true},
        {"descriptionEmpty",
         [&](const std::string &) { setText(HKEY_LOCAL_MACHINE, drivers + "Spoilt", "description", ""); },
         {"", "Well"}, true},
        {"descriptionOfBinaryZeros",
         [&](const std::string &) {
             // All zeros read as an empty text. As with an empty description, the driver stays in
             // the list under an empty name and can still be loaded.
             std::vector<char> zeros(256, '\0');
             setValue(drivers + "Spoilt", "description", REG_BINARY, zeros.data(), 256);
         },
         {"", "Well"}, true},
        {"serverPathAsNumber",
         [&](const std::string &classId) {
             DWORD number = 1;
             setRootValue(HKEY_CLASSES_ROOT, "CLSID\\" + classId + "\\InprocServer32", nullptr, REG_DWORD, &number,
                          sizeof number);
         },
         {"Well"}, false},
        {"serverPathOf600Characters",
         [&](const std::string &classId) {
             setText(HKEY_CLASSES_ROOT, "CLSID\\" + classId + "\\InprocServer32", nullptr, std::string(600, 'p'));
         },
         {"Well"}, false},
        {"serverPathOfAMissingFile",
         [&](const std::string &classId) {
             setText(HKEY_CLASSES_ROOT, "CLSID\\" + classId + "\\InprocServer32", nullptr, "/nonexistent/driver.dll");
         },
         {"Well"}, false},
        {"serverWithoutDefaultValue",
         [&](const std::string &classId) {
             RegDeleteValueA(HKEY_CLASSES_ROOT, ("CLSID\\" + classId + "\\InprocServer32").c_str());
             HKEY key = nullptr;
             RegOpenKeyA(HKEY_CLASSES_ROOT, ("CLSID\\" + classId + "\\InprocServer32").c_str(), &key);
             // A null name means the default value. The key itself stays, so this case differs
             // from a server key that does not exist at all.
             RegDeleteValueA(key, nullptr);
             RegCloseKey(key);
         },
         {"Well"}, false},
        {"classIdInLowerCase",
         [&](const std::string &classId) {
             std::string lower = classId;
             for (char &ch : lower)
                 ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
             // Only the driver entry is changed; the key below CLSID keeps its original spelling.
             // The driver must still be found, since registry key names are compared without
             // regard to case.
             setText(HKEY_LOCAL_MACHINE, drivers + "Spoilt", "clsid", lower);
         },
         {"Spoilt", "Well"}, true},
        {"classIdWithoutBraces",
         [&](const std::string &classId) {
             // Drops one character at each end, the braces. The path stored under the bare id
             // names a file that exists, so the entry passes into the list, but loading it by that
             // id must fail.
             std::string bare = classId.substr(1, classId.size() - 2);
             setText(HKEY_LOCAL_MACHINE, drivers + "Spoilt", "clsid", bare);
             setText(HKEY_CLASSES_ROOT, "CLSID\\" + bare + "\\InprocServer32", nullptr, "/proc/self/exe");
         },
         {"Spoilt", "Well"}, false},
        // The enumeration's buffer holds 127 characters and a terminator: a longer key name ends
        // it, so the drivers after it in the registry's order are not seen.
        {"keyNameOf127Characters",
         [&](const std::string &classId) { setText(HKEY_LOCAL_MACHINE, drivers + std::string(127, 'A'), "clsid", classId); },
         {std::string(127, 'A'), "Spoilt", "Well"}, true},
        {"keyNameOf128Characters",
         [&](const std::string &classId) { setText(HKEY_LOCAL_MACHINE, drivers + std::string(128, 'A'), "clsid", classId); },
         {}, false},
    };

    for (const RegistryCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the old engine state goes first, then the registry is emptied, the
        // fakes install their entries, one is spoilt, and only then is the list built from the
        // result.
        resetCaptureEngine();
        platform::testing::clearRegistry();
        FakeAsioDriver well("Well");
        FakeAsioDriver spoilt("Spoilt");
        c.spoil(spoilt.classIdText());
        // Building must succeed even when no driver is found: the case with a 128-character key
        // name expects an empty list, not a failure.
        ASSERT_TRUE(ensureDriverList());

        std::vector<std::string> names;
        for (DriverEntry *entry = driverList->head; entry != nullptr; entry = entry->next) {
            // Strictly less, so the terminator lies inside the entry's array even when the stored
            // text was too long or had no end.
            EXPECT_LT(std::strlen(entry->name), sizeof entry->name);
            names.emplace_back(entry->name);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(driverList->driverCount, static_cast<int32_t>(c.names.size()));
        // The test for an empty list comes first, because both `c.names[0]` and the list's head
        // are read after it.
        if (!c.names.empty() && c.names[0] != "Well") {
            char shown[kDisplayNameBytes];
            // loadDriver is given the display form of the entry's name, not the stored name, so
            // the text is converted first.
            displayName(driverList->head->name, shown);
            EXPECT_EQ(driverList->loadDriver(shown), c.loads);
        }
        // Tried in all cases, also on an empty list: a name far longer than any entry must simply
        // not be found.
        EXPECT_EQ(driverList->loadDriver(std::string(300, 'x').c_str()), false);
        // Runs before the two fakes go out of scope, so the engine lets go of a loaded driver
        // while its fake still exists.
        resetCaptureEngine();
    }
}

#endif

}  // namespace
