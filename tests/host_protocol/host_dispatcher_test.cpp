// The host's side of a connection against hostile and confused clients: every frame gets one
// reply with the exact error it earned, nothing reaches the sessions that the protocol does
// not allow, and a connection ends only where the stream or the client cannot be trusted.
#include "tests/host_protocol/protocol_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace host_protocol;

namespace {

// Plays a client against the host's end of a connection held in memory, then checks both the reply
// and what the fake sessions logged. Cases mostly start from a frame that encodeFrame made well
// and patch single bytes, the body or the length, so that the error can come only from the patch.
// A connection has to be greeted before it may ask for anything else, and the fake counts its ids
// from 1, which lets tests name ids in advance. One test feeds a FrameReader directly, with no
// sessions behind it. The constants are byte offsets into the frame's header.
constexpr size_t kTypeAt = 8, kFlagsAt = 10, kLengthAt = 12;

// Overwrites four bytes in place, lowest byte first: 0x01020304 is stored as 04 03 02 01. The
// frame must already reach past at + 3.
void putU32(std::vector<uint8_t> &frame, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        frame[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Stored low byte first like the length, so 0x0042 becomes 42 00.
void setType(std::vector<uint8_t> &frame, uint16_t type)
{
    frame[kTypeAt] = static_cast<uint8_t>(type);
    frame[kTypeAt + 1] = static_cast<uint8_t>(type >> 8);
}

// The frame with its body's last `bytes` cut off, as its header says.
std::vector<uint8_t> cutBy(std::vector<uint8_t> frame, size_t bytes)
{
    // The length is patched to match, so the stream sees a complete frame whose fields run out
    // early. With the old length the reader would wait for the missing bytes instead of answering.
    // The cut must not exceed the body, or the subtraction below wraps around.
    frame.resize(frame.size() - bytes);
    putU32(frame, kLengthAt, static_cast<uint32_t>(frame.size() - kHeaderBytes));
    return frame;
}

// The frame with one byte more after its last field, as its header says.
std::vector<uint8_t> withExtraByte(std::vector<uint8_t> frame)
{
    // Here too the length counts the extra byte; otherwise it would be taken as the start of the
    // next frame.
    frame.push_back(0);
    putU32(frame, kLengthAt, static_cast<uint32_t>(frame.size() - kHeaderBytes));
    return frame;
}

// The baseline that the host accepts. The range cases change one field of it each, so the refusal
// points at that field.
Subscribe validSubscribe() { return {"Card A", 0, 2, OutputSampleFormat::int16, 48000.0, 48000.0, 32}; }

// Keeps only the header of a valid frame, with its request id 9, and puts the changed fields
// behind it as the body. The length is set again because a changed field may alter the body's
// size.
std::vector<uint8_t> subscribeWith(const std::function<void(Subscribe &)> &change)
{
    Subscribe subscribe = validSubscribe();
    change(subscribe);
    std::vector<uint8_t> body;
    WireWriter out(body);
    writeFields(out, subscribe);  // the encoder writes any value; the host must refuse it
    std::vector<uint8_t> frame = encodeFrame(validSubscribe(), 9);
    frame.resize(kHeaderBytes);
    frame.insert(frame.end(), body.begin(), body.end());
    putU32(frame, kLengthAt, static_cast<uint32_t>(body.size()));
    return frame;
}

// Writes the name's 16-bit length and its bytes by hand, so a name that is too long or holds a NUL
// gets onto the wire unchecked. The name must be shorter than 65536 bytes, or the cast drops the
// upper bits of its length.
std::vector<uint8_t> probeNamed(const std::string &name)
{
    std::vector<uint8_t> frame = encodeFrame(ProbeDriver{}, 9);
    frame.resize(kHeaderBytes);
    WireWriter out(frame);
    out.u16(static_cast<uint16_t>(name.size()));
    frame.insert(frame.end(), name.begin(), name.end());
    putU32(frame, kLengthAt, static_cast<uint32_t>(frame.size() - kHeaderBytes));
    return frame;
}

// One bad frame and the reply it must earn.
struct MalformedCase {
    const char *what;
    std::vector<uint8_t> frame;
    ProtocolResult result;
    bool ends;           // the connection ends after the reply
    uint32_t requestId;  // echoed in the reply
};

// Request id 9 comes back in every case but the one without magic, where the header cannot be
// believed and the reply carries 0.
std::vector<MalformedCase> malformedCases()
{
    const std::vector<uint8_t> subscribe = encodeFrame(validSubscribe(), 9);
    std::vector<uint8_t> badMagic = subscribe;
    badMagic[0] = 'X';
    std::vector<uint8_t> flags = subscribe;
    flags[kFlagsAt] = 1;
    std::vector<uint8_t> oversized = subscribe;
    // Only the announced length grows; the bytes behind the header stay as few as they were, so
    // the verdict must come from the header alone.
    putU32(oversized, kLengthAt, kMaxBodyBytes + 1);
    std::vector<uint8_t> unknown = encodeFrame(ListDrivers{}, 9);
    setType(unknown, 0x0042);
    std::vector<uint8_t> typeZero = unknown;
    setType(typeZero, 0);
    std::vector<uint8_t> reply = encodeFrame(UnsubscribeReply{}, 9);
    std::vector<uint8_t> event = encodeFrame(StreamRestarted{}, 9);
    std::vector<uint8_t> newerMinor = encodeFrame(ListDrivers{}, 9, kMinorVersion + 1);
    std::vector<uint8_t> otherMajor = encodeFrame(ListDrivers{}, 9);
    // The major version is patched at byte 4 of the header. It is refused after the hello, yet the
    // connection stays open.
    otherMajor[4] = 2;

    // Faults in a body, a type or a version leave the connection open, since the header's length
    // still tells where the next frame begins. The last three rows strike the magic, the flags and
    // the size, and end it. The name with NUL is built with an explicit length of 6, because a
    // plain literal would stop at "Card".
    return {
        {"a body cut short", cutBy(subscribe, 3), ProtocolResult::truncated, false, 9},
        {"an empty body", cutBy(subscribe, subscribe.size() - kHeaderBytes),
         ProtocolResult::truncated, false, 9},
        {"a byte after the last field", withExtraByte(subscribe), ProtocolResult::malformed, false, 9},
        {"a name over its cap", probeNamed(std::string(kMaxNameBytes + 1, 'n')), ProtocolResult::malformed, false, 9},
        {"a name with NUL", probeNamed(std::string("Card\0A", 6)), ProtocolResult::malformed, false, 9},
        {"a negative first input", subscribeWith([](Subscribe &s) { s.firstInput = -1; }), ProtocolResult::outOfRange,
         false, 9},
        {"a first input past the buffers", subscribeWith([](Subscribe &s) { s.firstInput = kMaxInputBuffers; }),
         ProtocolResult::outOfRange, false, 9},
        {"more inputs than a record captures", subscribeWith([](Subscribe &s) { s.inputCount = kMaxCapturedInputs + 1; }),
         ProtocolResult::outOfRange, false, 9},
        {"an output format past the last",
         subscribeWith([](Subscribe &s) { s.outputFormat = static_cast<OutputSampleFormat>(kOutputSampleFormats); }),
         ProtocolResult::outOfRange, false, 9},
        {"a rate that is not a number",
         subscribeWith([](Subscribe &s) { s.sampleRate = std::numeric_limits<double>::quiet_NaN(); }),
         ProtocolResult::outOfRange, false, 9},
        {"a negative format rate", subscribeWith([](Subscribe &s) { s.formatRate = -48000.0; }),
         ProtocolResult::outOfRange, false, 9},
        {"an infinite rate", subscribeWith([](Subscribe &s) { s.sampleRate = INFINITY; }), ProtocolResult::outOfRange,
         false, 9},
        {"a ring of one buffer", subscribeWith([](Subscribe &s) { s.ringBuffers = 1; }), ProtocolResult::outOfRange, false,
         9},
        {"a ring past the cap", subscribeWith([](Subscribe &s) { s.ringBuffers = kMaxRingBuffers + 1; }),
         ProtocolResult::outOfRange, false, 9},
        {"an unknown request type", unknown, ProtocolResult::unknownType, false, 9},
        {"type zero", typeZero, ProtocolResult::unknownType, false, 9},
        {"a reply sent to the host", reply, ProtocolResult::notARequest, false, 9},
        {"an event sent to the host", event, ProtocolResult::notARequest, false, 9},
        {"a newer minor version than agreed", newerMinor, ProtocolResult::versionMismatch, false, 9},
        {"another major version after the hello", otherMajor, ProtocolResult::versionMismatch, false, 9},
        {"no magic", badMagic, ProtocolResult::badMagic, true, 0},
        {"reserved flags", flags, ProtocolResult::badHeader, true, 9},
        {"a body over the size cap", oversized, ProtocolResult::oversized, true, 9},
    };
}

// Each case has sessions and a connection of its own, so an ended connection or a granted id
// cannot colour the next case.
TEST(HostDispatcher, every_malformed_frame_gets_its_error_and_reaches_no_session)
{
    for (const MalformedCase &c : malformedCases()) {
        SCOPED_TRACE(c.what);
        FakeHostSessions sessions;
        MemoryConnection client(sessions);
        client.greet();
        const ReceivedFrame reply = client.exchange(c.frame);
        EXPECT_EQ(reply.header.type, static_cast<uint16_t>(MessageType::errorReply));
        EXPECT_EQ(reply.header.requestId, c.requestId);
        EXPECT_EQ(reply.as<ErrorReply>().status.result, c.result);
        EXPECT_EQ(reply.as<ErrorReply>().status.text, resultText(c.result));
        EXPECT_EQ(client.open, !c.ends);
        EXPECT_TRUE(sessions.probed.empty());
        // The fake raises lastId with each grant, so 0 shows that no bad subscribe was granted.
        EXPECT_EQ(sessions.lastId, 0u);
        // A connection that stays open goes on serving.
        if (!c.ends) {
            EXPECT_EQ(client.exchange(encodeFrame(ListDrivers{}, 10)).as<DriverListReply>().drivers.size(), 2u);
        }
    }
}

// The header announces almost 4 GiB. The reader must take the header's bytes and no more, turn
// broken and hold no body, so a few bytes from a client cannot make the host set aside memory for
// the rest.
TEST(HostDispatcher, a_huge_announced_body_is_refused_before_any_of_it_is_held)
{
    FrameReader reader;
    std::vector<uint8_t> frame = encodeFrame(ListDrivers{}, 1);
    putU32(frame, kLengthAt, 0xffffffffu);
    EXPECT_EQ(reader.accept(frame.data(), frame.size()), kHeaderBytes);
    EXPECT_EQ(reader.state(), FrameReader::State::broken);
    EXPECT_EQ(reader.failure(), ProtocolResult::oversized);
    EXPECT_EQ(reader.bodySize(), 0u);
}

// A well-formed frame that comes at the wrong moment or names an id the connection does not hold;
// greeted says whether the hello goes first.
struct OrderCase {
    const char *what;
    bool greeted;
    std::vector<uint8_t> frame;
    ProtocolResult result;
};

TEST(HostDispatcher, requests_out_of_order_are_refused)
{
    const OrderCase cases[] = {
        {"subscribe before the hello", false, encodeFrame(validSubscribe(), 3), ProtocolResult::helloFirst},
        {"a driver list before the hello", false, encodeFrame(ListDrivers{}, 3), ProtocolResult::helloFirst},
        {"a second hello", true, encodeFrame(helloOf(kClientIdentity), 3), ProtocolResult::helloRepeated},
        {"unsubscribe of an unknown id", true, encodeFrame(Unsubscribe{41}, 3), ProtocolResult::unknownSubscription},
        {"unsubscribe of id 0", true, encodeFrame(Unsubscribe{0}, 3), ProtocolResult::unknownSubscription},
        {"statistics of an unknown id", true, encodeFrame(StatisticsRequest{41}, 3),
         ProtocolResult::unknownSubscription},
    };
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.what);
        FakeHostSessions sessions;
        MemoryConnection client(sessions);
        if (c.greeted)
            client.greet();
        const ReceivedFrame reply = client.exchange(c.frame);
        EXPECT_EQ(reply.header.requestId, 3u);
        EXPECT_EQ(reply.as<ErrorReply>().status.result, c.result);
        // Unlike a broken stream, a request out of order costs the client only that request.
        EXPECT_TRUE(client.open);
        // The fake logs even ids it never granted, so an empty log proves that the dispatcher
        // refused ids 41 and 0 itself and did not pass them on.
        EXPECT_TRUE(sessions.unsubscribed.empty());
        EXPECT_EQ(sessions.lastId, 0u);
    }
}

// Both connections share one fake, which would gladly answer for the first one's id whoever asks.
// The refusals can therefore come only from the list of ids that each connection's dispatcher
// keeps.
TEST(HostDispatcher, a_connection_reaches_only_its_own_subscriptions)
{
    FakeHostSessions sessions;
    MemoryConnection first(sessions), second(sessions);
    first.greet();
    second.greet();
    const uint32_t id = first.exchange(encodeFrame(validSubscribe(), 2)).as<SubscribeReply>().subscriptionId;
    ASSERT_NE(id, 0u);
    EXPECT_EQ(second.exchange(encodeFrame(Unsubscribe{id}, 2)).as<ErrorReply>().status.result,
              ProtocolResult::unknownSubscription);
    EXPECT_EQ(second.exchange(encodeFrame(StatisticsRequest{id}, 3)).as<ErrorReply>().status.result,
              ProtocolResult::unknownSubscription);
    // The second connection's attempt must leave the first one's subscription running, as the
    // statistics below confirm.
    EXPECT_EQ(sessions.live, std::vector<uint32_t>{id});
    EXPECT_EQ(first.exchange(encodeFrame(StatisticsRequest{id}, 3)).as<StatisticsReply>().statistics.captured, 1000);
}

TEST(HostDispatcher, a_subscription_carries_the_request_and_ends_with_its_unsubscribe)
{
    FakeHostSessions sessions;
    MemoryConnection client(sessions);
    client.greet();
    const SubscribeReply granted = client.exchange(encodeFrame(validSubscribe(), 2)).as<SubscribeReply>();
    EXPECT_EQ(granted.status.result, ProtocolResult::ok);
    EXPECT_EQ(granted.captureError, CaptureError::none);
    // The first grant of a fresh fake has id 1, and the ring's name ends in it.
    EXPECT_EQ(granted.ring.mappingName, "Local\\ASIOSource-ring-1");
    // The fake copies the slot count from the request's ringBuffers, so 32 here means that the
    // field survived the trip there and back.
    EXPECT_EQ(granted.ring.slotCount, 32u);
    EXPECT_EQ(sessions.lastRequest.driverName, "Card A");
    EXPECT_EQ(sessions.lastRequest.inputCount, 2);
    EXPECT_EQ(sessions.lastClient.processId, kClientIdentity.processId);
    EXPECT_EQ(sessions.lastClient.pointerBits, 32);
    // The dispatcher's own list must match what was granted, since later requests and the clean-up
    // at the end of the connection depend on it.
    EXPECT_EQ(client.connection.dispatcher().subscriptions(), std::vector<uint32_t>{granted.subscriptionId});

    EXPECT_EQ(client.exchange(encodeFrame(Unsubscribe{granted.subscriptionId}, 3)).as<UnsubscribeReply>().status.result,
              ProtocolResult::ok);
    EXPECT_TRUE(sessions.live.empty());
    EXPECT_EQ(client.exchange(encodeFrame(Unsubscribe{granted.subscriptionId}, 4)).as<ErrorReply>().status.result,
              ProtocolResult::unknownSubscription);
    // The second unsubscribe is answered from the dispatcher's list, so the sessions hear of the
    // id only once.
    EXPECT_EQ(sessions.unsubscribed.size(), 1u);
}

// A capture failure is no protocol error: the answer is still a SubscribeReply, whose status is
// captureFailed, with the cause in captureError and the sessions' own text passed through. The id
// stays 0 and the dispatcher notes nothing to release later.
TEST(HostDispatcher, a_refused_subscription_says_why_and_holds_nothing)
{
    FakeHostSessions sessions;
    sessions.subscribeFailure = CaptureError::rateInUse;
    MemoryConnection client(sessions);
    client.greet();
    const SubscribeReply refused = client.exchange(encodeFrame(validSubscribe(), 2)).as<SubscribeReply>();
    EXPECT_EQ(refused.status.result, ProtocolResult::captureFailed);
    EXPECT_EQ(refused.captureError, CaptureError::rateInUse);
    EXPECT_EQ(refused.status.text, "the driver runs at another rate");
    EXPECT_EQ(refused.subscriptionId, 0u);
    EXPECT_TRUE(client.connection.dispatcher().subscriptions().empty());
}

// The request after the last allowed one gets an ErrorReply, and the sessions must still hold
// exactly the cap, with no grant left over that no client knows of.
TEST(HostDispatcher, a_connection_holds_at_most_its_cap_of_subscriptions)
{
    FakeHostSessions sessions;
    MemoryConnection client(sessions);
    client.greet();
    for (uint32_t i = 0; i < kMaxSubscriptionsPerConnection; ++i)
        ASSERT_EQ(client.exchange(encodeFrame(validSubscribe(), i + 2)).as<SubscribeReply>().status.result,
                  ProtocolResult::ok);
    EXPECT_EQ(client.exchange(encodeFrame(validSubscribe(), 99)).as<ErrorReply>().status.result,
              ProtocolResult::tooManySubscriptions);
    EXPECT_EQ(sessions.live.size(), kMaxSubscriptionsPerConnection);
}

// The inner scope destroys the connection without an unsubscribe from the client, as when a client
// vanishes. The sessions are declared outside it because they must outlive the connection that
// releases into them.
TEST(HostDispatcher, an_ended_connection_leaves_every_subscription_it_held)
{
    FakeHostSessions sessions;
    {
        MemoryConnection client(sessions);
        client.greet();
        client.exchange(encodeFrame(validSubscribe(), 2));
        client.exchange(encodeFrame(validSubscribe(), 3));
        ASSERT_EQ(sessions.live.size(), 2u);
    }
    EXPECT_TRUE(sessions.live.empty());
    // Released in the order they were granted, each once.
    EXPECT_EQ(sessions.unsubscribed, (std::vector<uint32_t>{1, 2}));
}

// A valid frame follows 64 bytes of garbage in the same send. The reader must not search for the
// next good header, as it could not tell a real one from bytes that merely look alike.
TEST(HostDispatcher, a_broken_stream_ends_the_connection_and_its_subscriptions_at_once)
{
    FakeHostSessions sessions;
    MemoryConnection client(sessions);
    client.greet();
    client.exchange(encodeFrame(validSubscribe(), 2));
    std::vector<uint8_t> garbage(64, 0xee);
    std::vector<uint8_t> afterwards = encodeFrame(ListDrivers{}, 3);
    garbage.insert(garbage.end(), afterwards.begin(), afterwards.end());
    const std::vector<ReceivedFrame> replies = client.send(garbage);
    ASSERT_EQ(replies.size(), 1u);  // nothing after the garbage is read
    EXPECT_EQ(replies[0].as<ErrorReply>().status.result, ProtocolResult::badMagic);
    EXPECT_FALSE(client.open);
    // Checked while the client object still exists, so the release comes from the broken stream
    // and not from the destructor.
    EXPECT_TRUE(sessions.live.empty());
}

// Each answer is compared with a fact the fake holds, to show that the dispatcher passes it
// through whole: the class id, the shortened display name and the second channel's sample type.
TEST(HostDispatcher, driver_list_probe_panel_and_statistics_relay_the_sessions)
{
    FakeHostSessions sessions;
    MemoryConnection client(sessions);
    client.greet();
    const DriverListReply list = client.exchange(encodeFrame(ListDrivers{}, 2)).as<DriverListReply>();
    ASSERT_EQ(list.drivers.size(), 2u);
    EXPECT_EQ(list.drivers[0].classId, sessions.drivers[0].classId);
    EXPECT_EQ(list.drivers[1].displayName, "Card B with a much long...");

    const ProbeReply probe = client.exchange(encodeFrame(ProbeDriver{"Card A"}, 3)).as<ProbeReply>();
    EXPECT_TRUE(probe.probed);
    EXPECT_EQ(probe.info.channelInfos[1].type, ASIOSTInt24LSB);
    EXPECT_EQ(sessions.probed, std::vector<std::string>{"Card A"});

    // A driver without a panel is an outcome inside a ControlPanelReply, not an ErrorReply.
    EXPECT_EQ(client.exchange(encodeFrame(OpenControlPanel{"Card B"}, 4)).as<ControlPanelReply>().outcome,
              PanelOutcome::noPanel);

    // The fake still fills in its two drivers when it reports failure, so the empty list below
    // shows that the dispatcher does not send on what came with a failed read.
    sessions.listReadable = false;
    const DriverListReply unreadable = client.exchange(encodeFrame(ListDrivers{}, 5)).as<DriverListReply>();
    EXPECT_EQ(unreadable.status.result, ProtocolResult::captureFailed);
    EXPECT_TRUE(unreadable.drivers.empty());
}

// The stream may hand over bytes in pieces of any size, so frame boundaries must come from the
// headers and never from how the bytes arrived. Six frames go in once as a whole and once byte by
// byte. The fourth is cut short by one byte, which also checks that the reader finds the fifth
// after a refusal.
TEST(HostDispatcher, frames_split_anywhere_or_sent_together_get_the_same_replies)
{
    std::vector<uint8_t> conversation = encodeFrame(helloOf(kClientIdentity), 1);
    for (const std::vector<uint8_t> &frame :
         {encodeFrame(ListDrivers{}, 2), encodeFrame(validSubscribe(), 3), cutBy(encodeFrame(validSubscribe(), 4), 1),
          encodeFrame(StatisticsRequest{1}, 5), encodeFrame(Unsubscribe{1}, 6)})
        conversation.insert(conversation.end(), frame.begin(), frame.end());

    // Each run needs a fake of its own: both then grant id 1, which the statistics and unsubscribe
    // frames name in advance, and the replies can be compared byte for byte.
    FakeHostSessions together;
    MemoryConnection whole(together);
    std::vector<uint8_t> expected;
    ASSERT_TRUE(whole.connection.receive(conversation.data(), conversation.size(), expected));
    // One reply per frame, the refused one included.
    ASSERT_EQ(framesOf(expected).size(), 6u);

    FakeHostSessions apart;
    MemoryConnection byteByByte(apart);
    std::vector<uint8_t> replies;
    for (uint8_t byte : conversation)
        ASSERT_TRUE(byteByByte.connection.receive(&byte, 1, replies));
    // Equal bytes mean equal order, request ids and contents, not just equal counts.
    EXPECT_EQ(replies, expected);
}

}  // namespace

// Two subscriptions of one client must appear as two subscribers of a single session, not as two
// sessions or one merged entry.
TEST(HostDispatcher, the_session_list_comes_with_minor_version_1_and_lists_every_subscriber)
{
    FakeHostSessions sessions;
    MemoryConnection current(sessions);
    current.greet();
    current.exchange(encodeFrame(validSubscribe(), 2));
    current.exchange(encodeFrame(validSubscribe(), 3));
    const SessionListReply list = current.exchange(encodeFrame(ListSessions{}, 4)).as<SessionListReply>();
    ASSERT_EQ(list.sessions.size(), 1u);
    EXPECT_EQ(list.sessions[0].driverName, "Card A");
    ASSERT_EQ(list.sessions[0].subscribers.size(), 2u);
    EXPECT_EQ(list.sessions[0].subscribers[1].processId, kClientIdentity.processId);
    EXPECT_EQ(list.sessions[0].subscribers[1].inputCount, 2);
    // The fake reports 100 times the id, so 200 belongs to subscription 2 and shows that the
    // subscribers kept their order.
    EXPECT_EQ(list.sessions[0].subscribers[1].captured, 200);

    // A client of 1.0 does not know the request: the host answers as for any unknown type.
    MemoryConnection older(sessions);
    // The last argument sets minor version 0 in the frame, so this connection agrees on 1.0 while
    // the other one, on the same sessions, stays at the newer version.
    older.exchange(encodeFrame(helloOf(kClientIdentity), 1, 0));
    EXPECT_EQ(older.exchange(encodeFrame(ListSessions{}, 2, 0)).as<ErrorReply>().status.result,
              ProtocolResult::unknownType);

    // A failed read comes back in the status of a SessionListReply, as it does for the driver
    // list.
    sessions.listReadable = false;
    EXPECT_EQ(current.exchange(encodeFrame(ListSessions{}, 5)).as<SessionListReply>().status.result,
              ProtocolResult::captureFailed);
}
