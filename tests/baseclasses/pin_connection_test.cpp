// Connecting an output pin to an input pin: which candidate types are tried in which order,
// what makes a candidate the connection type, how the allocator is agreed, and what a refused
// or ended connection leaves behind.

#include <gtest/gtest.h>

#include "tests/baseclasses/filter_pair.h"

namespace {

// Each test prepares the two pins of a FilterPair, connects them from the output side and then
// looks at both ends: connection type, peer, allocator and reference counts. The output pin takes
// its candidates from a list and can be given callbacks that accept or refuse them, and it records
// the types it checked. The sink can be told which types to accept, which to offer and how its
// allocator behaves. Candidates differ mostly in sample rate, so the rate found after connecting
// tells which one won.
TEST(PinConnection, ConnectTakesTheFirstCandidateThatBothPinsAccept)
{
    FilterPair pair;
    // The first type is one the output pin refuses, so connecting at 44100 shows that a refusal
    // moves the search on instead of ending it.
    pair.source->pin().offered = {otherType(), pcmType(44100)};

    ASSERT_EQ(pair.connect(), S_OK);

    const CMediaType expected = pcmType(44100);
    // Both ends are read because each pin keeps its own record of the connection type and the
    // peer.
    for (IPin *pin : {pair.source->outputPin(), pair.sink->InputPin()}) {
        AM_MEDIA_TYPE type;
        ASSERT_EQ(pin->ConnectionMediaType(&type), S_OK);
        EXPECT_TRUE(expected == type);
        EXPECT_NE(type.pbFormat, expected.pbFormat) << "the caller gets a copy of its own";
        // The format block in the returned copy belongs to the caller and has to be freed here.
        FreeMediaType(type);
    }
    IPin *peer = nullptr;
    ASSERT_EQ(pair.source->outputPin()->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, pair.sink->InputPin());
    // ConnectedTo returns a counted pointer, so every successful call is paired with a Release.
    peer->Release();
    ASSERT_EQ(pair.sink->InputPin()->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, pair.source->outputPin());
    peer->Release();
}

TEST(PinConnection, TheReceivingPinsTypesAreTriedBeforeTheOutputPinsOwn)
{
    FilterPair pair;
    pair.sink->OfferTypes({pcmType(48000)});

    ASSERT_EQ(pair.connect(), S_OK);

    EXPECT_EQ(connectionRate(pair.source->outputPin()), 48000u);
    ASSERT_FALSE(pair.source->pin().checked.empty());
    // The final rate alone would not prove the order. The first type checked does: it is the one
    // the sink offered.
    EXPECT_EQ(sampleRateOf(pair.source->pin().checked.front()), 48000u);
}

TEST(PinConnection, OnlyExactlySOkFromCheckMediaTypeAcceptsACandidate)
{
    // S_FALSE is the case that matters most: it is a success code, so a test with SUCCEEDED would
    // accept the candidate. The result has to be compared with S_OK itself.
    for (HRESULT refusal : {S_FALSE, E_FAIL, E_INVALIDARG, VFW_E_TYPE_NOT_ACCEPTED}) {
        SCOPED_TRACE(testing::Message() << "CheckMediaType answers 0x" << std::hex << refusal);
        FilterPair pair;
        pair.source->pin().offered = {pcmType(44100), pcmType(48000)};
        // Only 44100 is refused, so ending at 48000 shows that this answer counted as a refusal
        // and that the next candidate was still tried.
        pair.source->pin().check = [refusal](const CMediaType &type) {
            return sampleRateOf(type) == 44100 ? refusal : S_OK;
        };

        ASSERT_EQ(pair.connect(), S_OK);
        EXPECT_EQ(connectionRate(pair.sink->InputPin()), 48000u);
    }
}

TEST(PinConnection, ACandidateRefusedAfterCheckMediaTypeGivesWayToTheNext)
{
    struct Case {
        const char *refusedBy;
        void (*arrange)(FilterPair &);
    };
    // In both cases 44100 is acceptable to the output pin's CheckMediaType and fails at a later
    // step, first in its own SetMediaType, then at the receiving pin. What the failed attempt had
    // set up must be undone before 48000 is tried, so both pins have to report 48000 afterwards.
    const Case cases[] = {
        {"the output pin's SetMediaType",
         [](FilterPair &pair) {
             pair.source->pin().beforeSetType = [](const CMediaType &type) {
                 return sampleRateOf(type) == 44100 ? E_FAIL : S_OK;
             };
         }},
        {"the receiving pin",
         [](FilterPair &pair) {
             pair.sink->AcceptOnly([](const CMediaType &type) { return sampleRateOf(type) == 48000; });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refusedBy);
        FilterPair pair;
        pair.source->pin().offered = {pcmType(44100), pcmType(48000)};
        c.arrange(pair);

        ASSERT_EQ(pair.connect(), S_OK);
        EXPECT_EQ(connectionRate(pair.source->outputPin()), 48000u);
        EXPECT_EQ(connectionRate(pair.sink->InputPin()), 48000u);
    }
}

TEST(PinConnection, AFullySpecifiedTypeGivenToConnectIsTheOnlyCandidate)
{
    FilterPair accepted;
    const CMediaType given = pcmType(22050);
    ASSERT_EQ(accepted.connect(&given), S_OK);
    EXPECT_EQ(connectionRate(accepted.sink->InputPin()), 22050u);

    FilterPair refused;
    const CMediaType other = otherType();
    // The output pin now accepts everything, so the refusal can only come from the receiving pin.
    refused.source->pin().check = [](const CMediaType &) { return S_OK; };
    // A refused explicit type has its own error code, different from the one returned when a list
    // of candidates runs out.
    EXPECT_EQ(refused.connect(&other), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(refused.source->pin().IsConnected());
    // A single check shows that the pin did not fall back on its offered types after the refusal.
    EXPECT_EQ(refused.source->pin().checked.size(), 1u);
}

TEST(PinConnection, APartialTypeGivenToConnectFiltersTheCandidates)
{
    FilterPair pair;
    pair.source->pin().offered = {otherType(), pcmType(44100)};
    // Both pins accept anything in this test, so only the partial type can keep the first
    // candidate from winning.
    pair.source->pin().check = [](const CMediaType &) { return S_OK; };
    pair.sink->AcceptOnly([](const CMediaType &) { return true; });
    CMediaType partial(&MEDIATYPE_Audio); // no format type: partial

    ASSERT_EQ(pair.connect(&partial), S_OK);
    EXPECT_EQ(connectionRate(pair.sink->InputPin()), 44100u);
    // Candidates that do not match the partial type are dropped before CheckMediaType, so the pin
    // never sees them.
    for (const CMediaType &type : pair.source->pin().checked)
        EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Audio));
}

TEST(PinConnection, WithoutAnAcceptableTypeNeitherPinIsConnected)
{
    FilterPair pair;
    // The output pin can still accept its candidates, so the connection fails only at the
    // receiving side and the output pin has an attempt to undo.
    pair.sink->AcceptOnly([](const CMediaType &) { return false; });

    EXPECT_EQ(pair.connect(), VFW_E_NO_ACCEPTABLE_TYPES);

    for (IPin *pin : {pair.source->outputPin(), pair.sink->InputPin()}) {
        // The pointer starts non-null to show that the failing call clears it.
        IPin *peer = reinterpret_cast<IPin *>(1);
        EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(peer, nullptr);
        AM_MEDIA_TYPE type;
        EXPECT_EQ(pin->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
        // The record is reset even on failure, so a caller that frees it anyway has no block to
        // free.
        EXPECT_EQ(type.pbFormat, nullptr);
    }
    EXPECT_EQ(pair.source->pin().Allocator(), nullptr);
}

TEST(PinConnection, ConnectingTwoOutputPinsIsRefused)
{
    FilterPair pair;
    // This filter is outside the pair, so the test releases it. The count of 0 at the end also
    // shows that the refused connection left no reference on its pin.
    CTestSourceFilter *other = CTestSourceFilter::Create();

    EXPECT_EQ(pair.source->outputPin()->Connect(other->outputPin(), nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_FALSE(pair.source->pin().IsConnected());
    EXPECT_EQ(other->Release(), 0u);
}

TEST(PinConnection, TheReceivingPinsAllocatorIsTakenWhenItOffersOne)
{
    FilterPair pair;
    IMemAllocator *offered = nullptr;
    // The pin hands out the same allocator when asked again, which makes the comparison after
    // connecting possible. The reference is held until then, so the address cannot be reused by
    // another object.
    ASSERT_EQ(pair.sink->Pin()->GetAllocator(&offered), S_OK);

    ASSERT_EQ(pair.connect(), S_OK);

    EXPECT_EQ(pair.source->pin().Allocator(), offered);
    // The receiving pin must be told which allocator was chosen, even when it is its own.
    EXPECT_EQ(pair.sink->NotifiedAllocator(), offered);
    offered->Release();
}

TEST(PinConnection, OurOwnAllocatorServesWhenTheReceivingPinHasNoneOrOneTooSmall)
{
    struct Case {
        const char *receiver;
        void (*arrange)(CSinkFilter *);
    };
    // The output pin needs at least 1024 bytes per buffer. An allocator that grants only 100 is
    // therefore given up in the same way as a missing one.
    const Case cases[] = {
        {"offers no allocator", [](CSinkFilter *sink) { sink->OfferNoAllocator(); }},
        {"offers one that grants 100 bytes", [](CSinkFilter *sink) { sink->LimitAllocatorBufferSize(100); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.receiver);
        FilterPair pair;
        c.arrange(pair.sink);
        // Stays null in the case without an allocator; the check that one was chosen at all is
        // made separately below.
        IMemAllocator *receivers = nullptr;
        if (SUCCEEDED(pair.sink->Pin()->GetAllocator(&receivers)))
            receivers->Release(); // the pin keeps it; only its address matters

        ASSERT_EQ(pair.connect(), S_OK);

        IMemAllocator *chosen = pair.source->pin().Allocator();
        ASSERT_NE(chosen, nullptr);
        EXPECT_NE(chosen, receivers);
        // The sink has to learn of the replacement, or the two pins would work with different
        // allocators.
        EXPECT_EQ(pair.sink->NotifiedAllocator(), chosen);
        EXPECT_GE(pair.source->pin().granted.cbBuffer, 1024);
    }
}

TEST(PinConnection, TheReceivingPinsRequirementsReachDecideBufferSize)
{
    FilterPair withRequirements;
    ALLOCATOR_PROPERTIES requirements = {};
    requirements.cbAlign = 16;
    requirements.cbPrefix = 8;
    withRequirements.sink->RequireAllocatorProperties(requirements);
    ASSERT_EQ(withRequirements.connect(), S_OK);
    // The request is checked apart from the grant: the first shows that the sink's needs arrived
    // before the sizes were decided, the second that the allocator honoured them.
    EXPECT_EQ(withRequirements.source->pin().seenRequest.cbAlign, 16);
    EXPECT_EQ(withRequirements.source->pin().seenRequest.cbPrefix, 8);
    EXPECT_EQ(withRequirements.source->pin().granted.cbAlign, 16);
    EXPECT_EQ(withRequirements.source->pin().granted.cbPrefix, 8);

    FilterPair without;
    ASSERT_EQ(without.connect(), S_OK);
    EXPECT_EQ(without.source->pin().seenRequest.cbAlign, 1) << "no requirement still means aligned to 1";
}

TEST(PinConnection, ConnectAndDisconnectAreRefusedUnlessStoppedAndUnconnected)
{
    FilterPair pair;
    ASSERT_EQ(pair.connect(), S_OK);
    EXPECT_EQ(pair.connect(), VFW_E_ALREADY_CONNECTED);

    ASSERT_EQ(pair.source->Pause(), S_OK);
    // Only the source is paused, and that is enough for its own pin to refuse. The refusal must
    // leave the connection as it was.
    EXPECT_EQ(pair.source->outputPin()->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_TRUE(pair.source->pin().IsConnected());

    ASSERT_EQ(pair.source->Stop(), S_OK);
    EXPECT_EQ(pair.source->outputPin()->Disconnect(), S_OK);
    // Disconnecting an unconnected pin is harmless and answers S_FALSE, so callers need not ask
    // first.
    EXPECT_EQ(pair.source->outputPin()->Disconnect(), S_FALSE);
    EXPECT_EQ(pair.source->pin().Allocator(), nullptr) << "disconnection releases the allocator";
    // Disconnecting one pin does not disconnect the other. S_OK rather than S_FALSE shows that the
    // sink's pin was still connected, so both ends have to be disconnected.
    EXPECT_EQ(pair.sink->InputPin()->Disconnect(), S_OK);

    // Both pins are free again by now, so the filter's state is the only ground left for refusing
    // the connection.
    ASSERT_EQ(pair.source->Pause(), S_OK);
    EXPECT_EQ(pair.connect(), VFW_E_NOT_STOPPED);
}

TEST(PinConnection, AFilterDestroyedWhileItsPinIsConnectedGivesBackWhatThePinHeld)
{
    // Taken before either filter exists, so that the same count at the end means that filters,
    // pins and allocator are all gone. The filters are created without a FilterPair because the
    // test has to release them itself, in a chosen order.
    const LONG before = CBaseObject::ObjectsActive();
    CTestSourceFilter *source = CTestSourceFilter::Create();
    source->pin().offered.push_back(pcmType(44100));
    CSinkFilter *sink = CSinkFilter::Create();
    ASSERT_EQ(source->outputPin()->Connect(sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(source->Pause(), S_OK); // the allocator is committed
    // The source's pin still holds its reference on the sink's pin and its committed allocator,
    // and no later call tells it to let go; only its destruction can.
    ASSERT_EQ(sink->InputPin()->Disconnect(), S_OK); // only the sink lets go

    EXPECT_EQ(source->Release(), 0u);
    // A reference on a pin counts on its filter, so one left behind by the source's pin would keep
    // this result above 0.
    EXPECT_EQ(sink->Release(), 0u) << "the source's pin released the sink's pin";
    EXPECT_EQ(CBaseObject::ObjectsActive(), before) << "and the allocator went too";
}

TEST(PinConnection, APinAnswersOnlyItsOwnInterfacesAndCountsOnItsFilter)
{
    FilterPair pair;
    struct Case {
        const char *name;
        REFIID iid;
        bool onOutput;
        bool onInput;
    };
    // IMemInputPin separates the two directions. The last two rows show that a pin does not answer
    // for its filter or for its allocator, although it works with both.
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, true, true},
        {"IPin", IID_IPin, true, true},
        {"IQualityControl", IID_IQualityControl, true, true},
        {"IMemInputPin", IID_IMemInputPin, false, true},
        {"IBaseFilter", IID_IBaseFilter, false, false},
        {"IMemAllocator", IID_IMemAllocator, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (IPin *pin : {pair.source->outputPin(), pair.sink->InputPin()}) {
            bool expected = pin == pair.source->outputPin() ? c.onOutput : c.onInput;
            void *out = reinterpret_cast<void *>(1);
            HRESULT hr = pin->QueryInterface(c.iid, &out);
            EXPECT_EQ(hr, expected ? S_OK : E_NOINTERFACE);
            EXPECT_EQ(out != nullptr, expected);
            if (out)
                static_cast<IUnknown *>(out)->Release();
        }
    }

    // The filter holds the one reference the pair created it with.
    EXPECT_EQ(pair.source->outputPin()->AddRef(), 2u);
    // The pin's AddRef raised the filter's count from 1 to 2, so the filter's own AddRef gives 3.
    // Pin and filter share one count, and either can be used to release it.
    EXPECT_EQ(pair.source->AddRef(), 3u);
    EXPECT_EQ(pair.source->Release(), 2u);
    EXPECT_EQ(pair.source->outputPin()->Release(), 1u);
}

TEST(PinConnection, APinDescribesItselfAndChecksTypesOnRequest)
{
    FilterPair pair;
    IPin *pin = pair.source->outputPin();

    PIN_INFO info;
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    // The filter pointer in PIN_INFO is counted, which is why it is released below.
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter *>(pair.source));
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(std::wstring(info.achName), L"Out");
    info.pFilter->Release();

    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(std::wstring(id), L"Out");
    // The id string is allocated for the caller with the COM task allocator and must be freed with
    // its counterpart.
    CoTaskMemFree(id);

    PIN_DIRECTION direction;
    ASSERT_EQ(pair.sink->InputPin()->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_INPUT);

    const CMediaType pcm = pcmType(44100);
    const CMediaType other = otherType();
    // QueryAccept works without a connection and changes nothing. It gives S_OK or S_FALSE, so its
    // result must not be tested with SUCCEEDED.
    EXPECT_EQ(pin->QueryAccept(&pcm), S_OK);
    EXPECT_EQ(pin->QueryAccept(&other), S_FALSE);
    EXPECT_EQ(pair.sink->InputPin()->QueryAccept(&other), S_FALSE) << "a refusal by failure is S_FALSE";

    // All eight calls run before the first comparison, as they fill the list. Connect fails here
    // for its missing receiving pin; a null media type alone is allowed and means that any type
    // will do.
    for (HRESULT hr : {pin->QueryPinInfo(nullptr), pin->QueryId(nullptr), pin->QueryDirection(nullptr),
                       pin->ConnectedTo(nullptr), pin->ConnectionMediaType(nullptr), pin->QueryAccept(nullptr),
                       pin->EnumMediaTypes(nullptr), pin->Connect(nullptr, nullptr)})
        EXPECT_EQ(hr, E_POINTER);
}

} // namespace
