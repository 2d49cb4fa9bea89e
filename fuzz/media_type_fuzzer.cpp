// Media types generated from the input, offered to the output pin after a format set from the
// input: CheckMediaType, SetMediaType and QueryAccept on arbitrary identifiers and format
// blocks of any length, GetMediaType at any position, and now and then a whole connection to
// a sink that offers the generated type first, which sizes the allocator.
#include "ASIOSource/filter/live_source.h"
#include "baseclasses/baseclasses.h"
#include "platform/platform.h"
#include "tests/support/sink_filter.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Drives the output pin of one filter that is created at initialization and kept for the whole
// process. Each run sets a format, reads back the type the pin offers, then passes one generated
// type through the check, set and accept calls and compares their answers with each other. Some
// runs go on to connect a sink and compare the allocator's buffer size with the pin's format.
// Because the pin is shared by all runs, a connection has to be undone before the run ends.
CLiveSource *filter = nullptr;

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "media type invariant broken: %s\n", what);
        std::abort();
    }
}

GUID fuzzedGuid(FuzzedDataProvider &data)
{
    static const GUID known[] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT,
                                 FORMAT_WaveFormatEx, GUID_NULL};
    // The range reaches one past the last index: draws 0 to 4 pick a known identifier, 5 builds
    // one from raw bytes.
    size_t pick = data.ConsumeIntegralInRange<size_t>(0, std::size(known));
    if (pick < std::size(known))
        return known[pick];
    GUID guid{};
    // Near the end of the input this may return fewer than 16 bytes; the rest of the identifier
    // then stays zero.
    std::string bytes = data.ConsumeBytesAsString(sizeof guid);
    std::memcpy(&guid, bytes.data(), bytes.size());
    return guid;
}

// Mostly audio, PCM and a wave format, so that the format block is what gets exercised.
void fillType(FuzzedDataProvider &data, CMediaType &type)
{
    // When this is false the three identifiers are drawn separately, so some may still be the
    // usual ones.
    bool usual = data.ConsumeProbability<float>() < 0.8f;
    type.majortype = usual ? MEDIATYPE_Audio : fuzzedGuid(data);
    type.subtype = usual ? MEDIASUBTYPE_PCM : fuzzedGuid(data);
    type.formattype = usual ? FORMAT_WaveFormatEx : fuzzedGuid(data);
    type.bFixedSizeSamples = data.ConsumeBool();
    type.lSampleSize = data.ConsumeIntegral<ULONG>();
    std::string block = data.ConsumeRandomLengthString(4096);
    // An empty draw leaves the type without a format block.
    if (!block.empty()) {
        BYTE *format = type.AllocFormatBuffer(static_cast<ULONG>(block.size()));
        require(format != nullptr, "a small format block can be allocated");
        std::memcpy(format, block.data(), block.size());
    }
}

// Bytes in one second of audio, for example 16 bits, 2 channels and 44100 Hz: 2 * 2 * 44100 =
// 176400. The product is taken in 64 bits because extreme formats exceed 32. Bits are divided
// first, so 12 bits count as 1 byte.
long long oneSecond(const WAVEFORMATEXTENSIBLE &format)
{
    return static_cast<long long>(format.Format.wBitsPerSample / 8) * format.Format.nChannels *
           static_cast<long long>(format.Format.nSamplesPerSec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    CoInitialize(nullptr);
    HRESULT hr = E_FAIL;
    CUnknown *object = CLiveSource::CreateInstance(nullptr, &hr);
    require(object != nullptr && hr == S_OK, "the filter is created");
    // Base class objects start with a reference count of zero. This reference keeps the filter
    // alive when later calls add and release their own.
    object->NonDelegatingAddRef();
    filter = static_cast<CLiveSource *>(object);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    CAudioOutputPin *pin = filter->pin();
    IPLLiveAudioSource *source = static_cast<IPLLiveAudioSource *>(pin);

    int channels = data.ConsumeBool() ? data.ConsumeIntegralInRange(1, 40) : data.ConsumeIntegral<int>();
    int bits = data.ConsumeBool() ? 16 : data.ConsumeIntegral<int>();
    int rate = data.ConsumeBool() ? 44100 : data.ConsumeIntegral<int>();
    HRESULT set = source->SetFormat(channels, bits, rate, data.ConsumeBool());
    require(set == S_OK || set == E_INVALIDARG, "SetFormat answers S_OK or E_INVALIDARG");
    // Holds in both directions: negative values must be accepted, so -3 channels at 16 bits and
    // 44100 Hz has to give S_OK.
    require((set == E_INVALIDARG) == (channels == 0 || bits == 0 || rate == 0), "only zeros are refused");

    for (int position : {0, 1, -1, data.ConsumeIntegral<int>()}) {
        CMediaType offered;
        HRESULT hr = pin->GetMediaType(position, &offered);
        if (position == 0) {
            require(hr == S_OK, "the pin offers a type at position 0");
            // These are the sizes of WAVEFORMATEX and WAVEFORMATEXTENSIBLE. The first structure
            // begins the second, so the comparison below works for either length.
            require(offered.FormatLength() == 18 || offered.FormatLength() == 40, "the block is 18 or 40 bytes");
            WAVEFORMATEXTENSIBLE record = pin->format();
            require(std::memcmp(offered.Format(), &record, offered.FormatLength()) == 0, "the block is the record");
        } else {
            require(hr == (position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS), "one type only");
        }
    }

    CMediaType type;
    fillType(data, type);
    if (data.ConsumeProbability<float>() < 0.05f) {
        // A block the type claims but does not have.
        type.ResetFormatBuffer();
        // The block pointer is null by now, so the calls below meet a length with nothing behind
        // it.
        type.cbFormat = data.ConsumeIntegral<ULONG>();
    }
    HRESULT checked = pin->CheckMediaType(&type);
    HRESULT setType = pin->SetMediaType(&type);
    HRESULT accepted = pin->QueryAccept(&type);
    require(checked == S_OK || checked == E_INVALIDARG, "CheckMediaType answers S_OK or E_INVALIDARG");
    require(accepted == (checked == S_OK ? S_OK : S_FALSE), "QueryAccept follows CheckMediaType");
    // Checked in one direction only: SetMediaType may still fail for a type that passed the check.
    require(FAILED(checked) ? FAILED(setType) : true, "a type refused by the check is not set");
    // The type is copied into a vector below, and a copy that went by the claimed length would
    // read from a null block.
    if (type.pbFormat == nullptr)
        type.cbFormat = 0;

    // Exhausted input yields a probability of 0, so short inputs take this branch.
    if (data.ConsumeProbability<float>() < 0.3f) {
        CSinkFilter *sink = CSinkFilter::Create();
        // The sink refuses no type through this callback.
        sink->AcceptOnly([](const CMediaType &) { return true; });
        std::vector<CMediaType> types;
        types.push_back(type);
        sink->OfferTypes(types);
        HRESULT connected = pin->Connect(sink->InputPin(), nullptr);
        // Read after Connect, since connecting may have changed the pin's format.
        WAVEFORMATEXTENSIBLE record = pin->format();
        long long second = oneSecond(record);
        // An allocator states its buffer size as a LONG, at most 2147483647. At 16 bits, 40
        // channels and 100000000 Hz a second takes 8000000000 bytes, so that connection has to
        // fail.
        require(!(SUCCEEDED(connected) && second > std::numeric_limits<LONG>::max()),
                "a format whose second fits no buffer does not connect");
        if (SUCCEEDED(connected)) {
            ALLOCATOR_PROPERTIES granted{};
            require(sink->NotifiedAllocator() != nullptr, "a connection has an allocator");
            sink->NotifiedAllocator()->GetProperties(&granted);
            require(granted.cbBuffer >= second, "the allocator holds one second");
        }
        // Both ends are disconnected, even after a failed Connect, before the sink is released.
        // Otherwise the shared pin could enter the next run still tied to it.
        pin->Disconnect();
        sink->InputPin()->Disconnect();
        sink->Release();
    }
    return 0;
}
