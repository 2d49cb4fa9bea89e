// Hosts and clients of other versions, and clients the host must not serve: each side either
// serves the other or refuses it with a reply that both can read, and never reads a field of
// a version it does not speak.
#include "ASIOSource/host_protocol/protocol_client.h"
#include "tests/host_protocol/protocol_test_support.h"

#include <gtest/gtest.h>

using namespace host_protocol;

namespace {

// Alters encoded frames by hand to play clients and hosts of other versions, and hellos whose
// facts do not fit the channel's. Host-side cases pass through MemoryConnection, which shows the
// reply and whether the connection stays open; client-side cases go straight into a
// ProtocolClient. In both directions the hello exchange settles the agreed minor version, so it
// has to come before any ordinary request. The identity cases set what the channel says of the
// peer against what the hello claims.
std::vector<uint8_t> withVersion(std::vector<uint8_t> frame, uint16_t major, uint16_t minor)
{
    frame[4] = static_cast<uint8_t>(major);
    frame[5] = static_cast<uint8_t>(major >> 8);
    frame[6] = static_cast<uint8_t>(minor);
    frame[7] = static_cast<uint8_t>(minor >> 8);
    return frame;
}

// Appends to the body that is already there and then corrects the length in the header. With the
// old length, the added bytes would be taken for the start of another frame.
std::vector<uint8_t> withBody(std::vector<uint8_t> frame, const std::vector<uint8_t> &extra)
{
    frame.insert(frame.end(), extra.begin(), extra.end());
    const uint32_t bodyBytes = static_cast<uint32_t>(frame.size() - kHeaderBytes);
    // The body length sits at offsets 12 to 15, low byte first: a length of 300, or 0x12c, becomes
    // 2c 01 00 00.
    for (size_t i = 0; i < 4; ++i)
        frame[12 + i] = static_cast<uint8_t>(bodyBytes >> (8 * i));
    return frame;
}

TEST(Versions, a_hello_of_another_major_version_is_refused_in_words_the_client_can_read)
{
    // A major version below the host's, the next one above, and the largest that the 16-bit field
    // can hold.
    for (uint16_t major : {uint16_t{0}, uint16_t{2}, uint16_t{0xffff}}) {
        SCOPED_TRACE(major);
        FakeHostSessions sessions;
        MemoryConnection connection(sessions);
        // A hello of another major version may look like anything after its header.
        const std::vector<uint8_t> hello = withBody(withVersion(encodeFrame(ListDrivers{}, 1), major, 3), {0xde, 0xad});
        std::vector<uint8_t> helloFrame = hello;
        // Turns the frame into a hello by its type's low byte at offset 8. The added bytes are no
        // valid hello of this version, so the host must judge the version before it tries to
        // decode the body.
        helloFrame[8] = static_cast<uint8_t>(MessageType::hello);
        const ReceivedFrame reply = connection.exchange(helloFrame);
        EXPECT_FALSE(connection.open);
        EXPECT_EQ(reply.header.major, kMajorVersion);
        // The refusal comes as a HelloReply and not as an ErrorReply, because the former also
        // tells the client which version the host speaks.
        EXPECT_EQ(reply.header.type, static_cast<uint16_t>(MessageType::helloReply));

        // As a client of this version reads it: the host's version and a sentence.
        ProtocolClient client(helloOf(kClientIdentity));
        HelloReply read;
        EXPECT_EQ(client.readHelloReply(reply.header, reply.body.data(), reply.body.size(), &read),
                  ProtocolResult::versionRefused);
        EXPECT_EQ(read.hostMajor, kMajorVersion);
        EXPECT_EQ(read.hostMinor, kMinorVersion);
        // For major 2 the text must contain "the host speaks 1.1, the client 2.3"; the 3 comes
        // from withVersion() above. The host's 1.1 is written out here, so this line has to follow
        // a change of kMajorVersion or kMinorVersion.
        EXPECT_NE(read.status.text.find("the host speaks 1.1, the client " + std::to_string(major) + ".3"),
                  std::string::npos)
            << read.status.text;
    }
}

TEST(Versions, a_client_of_a_newer_minor_version_is_served_in_the_host_s_version)
{
    FakeHostSessions sessions;
    MemoryConnection connection(sessions);
    // A minor version 7 hello may carry fields this host does not know.
    const std::vector<uint8_t> hello =
        withBody(withVersion(encodeFrame(helloOf(kClientIdentity), 1, 7), kMajorVersion, 7), {1, 2, 3, 4});
    const ReceivedFrame reply = connection.exchange(hello);
    EXPECT_TRUE(connection.open);
    EXPECT_EQ(reply.as<HelloReply>().status.result, ProtocolResult::ok);
    EXPECT_EQ(reply.header.minor, kMinorVersion);
    // The agreed version is the lower of the two: the client offers 7, the host speaks 1, and 1 is
    // kept.
    EXPECT_EQ(connection.connection.dispatcher().agreedMinor(), kMinorVersion);

    // From then on both sides speak the agreed version, and nothing else.
    EXPECT_EQ(connection.exchange(encodeFrame(ListDrivers{}, 2, kMinorVersion)).header.type,
              static_cast<uint16_t>(MessageType::driverListReply));
    // Minor version 7 was fine in the hello but is refused in a request, even from the client that
    // offered it.
    EXPECT_EQ(connection.exchange(encodeFrame(ListDrivers{}, 3, 7)).as<ErrorReply>().status.result,
              ProtocolResult::versionMismatch);
}

TEST(Versions, a_hello_of_this_version_with_extra_fields_is_malformed)
{
    FakeHostSessions sessions;
    MemoryConnection connection(sessions);
    // One byte too many. Extra fields are tolerated from a newer minor version alone; at the
    // host's own version the layout is fully known, so the surplus makes the hello malformed and
    // the client stays ungreeted.
    const ReceivedFrame reply = connection.exchange(withBody(encodeFrame(helloOf(kClientIdentity), 1), {0}));
    EXPECT_EQ(reply.as<ErrorReply>().status.result, ProtocolResult::malformed);
    EXPECT_FALSE(connection.connection.dispatcher().greeted());
}

TEST(Versions, a_client_speaks_a_newer_host_s_minor_version_no_further_than_its_own)
{
    HelloReply sent;
    // With the host's minor version at 1 + 5 = 6, the client has to settle on its own 1, and pass
    // over the three surplus bytes instead of failing on them.
    sent.hostMinor = kMinorVersion + 5;
    const std::vector<uint8_t> frame =
        withBody(withVersion(encodeFrame(sent, 1), kMajorVersion, kMinorVersion + 5), {9, 9, 9});
    FrameHeader header;
    ASSERT_EQ(readHeader(frame.data(), &header), ProtocolResult::ok);
    ProtocolClient client(helloOf(kClientIdentity));
    HelloReply read;
    EXPECT_EQ(client.readHelloReply(header, frame.data() + kHeaderBytes, frame.size() - kHeaderBytes, &read),
              ProtocolResult::ok);
    EXPECT_EQ(client.agreedMinor(), kMinorVersion);
    uint32_t id = 0;
    const std::vector<uint8_t> request = client.request(ListDrivers{}, &id);
    // Offset 6 is the low byte of the minor version, so this shows that the agreed version is
    // really written into later requests.
    EXPECT_EQ(request[6], kMinorVersion);
}

TEST(Versions, a_client_reads_a_host_of_another_major_version_only_as_far_as_every_version_agrees)
{
    // Such a host's reply: the shared status and version, then a layout of its own.
    std::vector<uint8_t> frame;
    // The header is filled in by hand, since encodeFrame would produce this version's layout. Its
    // body length is left alone; the client is given the size as an argument.
    FrameHeader header;
    header.major = 2;
    header.type = static_cast<uint16_t>(MessageType::helloReply);
    writeHeader(frame, header);
    WireWriter out(frame);
    // The shared start of the reply: result 0, an empty text, then major 2 and minor 1. The result
    // says ok, so the refusal has to come from the version.
    out.u32(0);
    out.u16(0);
    out.u16(2);
    out.u16(1);
    out.u8(0xff);  // fewer bytes than 1.0's fields, and of other meaning
    ProtocolClient client(helloOf(kClientIdentity));
    HelloReply read;
    EXPECT_EQ(client.readHelloReply(header, frame.data() + kHeaderBytes, frame.size() - kHeaderBytes, &read),
              ProtocolResult::versionRefused);
    EXPECT_EQ(read.hostMajor, 2);
    EXPECT_EQ(read.hostMinor, 1);
    // Still at its default, which shows that the client stopped after the version and did not take
    // the foreign byte for a process id.
    EXPECT_EQ(read.hostProcessId, 0u);
}

// Peer and hello are kept apart so that a case can make them disagree; the text tells which of the
// two checks refused the client.
struct RefusalCase {
    const char *what;
    ProcessIdentity peer;  // what the channel says of the client
    Hello hello;           // what the client says of itself
    const char *text;
};

TEST(Identity, the_host_serves_only_its_own_user_s_processes_of_its_logon_session)
{
    const ProcessIdentity otherUser{4321, "S-1-5-21-1-2-3-1002", kClientIdentity.logonSession};
    const ProcessIdentity otherLogon{4321, kClientIdentity.userSid, 0x999};
    Hello otherProcess = helloOf(kClientIdentity);
    otherProcess.processId = 1;
    // The peer is another user whose hello names the host's user. The expected text is the plain
    // refusal and not the one about untrue facts, so the channel's word on the user decides before
    // the hello is compared with it.
    Hello claimsHostUser = helloOf(otherUser);
    claimsHostUser.userSid = kHostIdentity.userSid;
    Hello otherSession = helloOf(kClientIdentity);
    otherSession.logonSession = 0x999;
    const char *refusal = resultText(ProtocolResult::clientRefused);
    // Both kinds of refusal have the result clientRefused, so this exact sentence is what tells a
    // false hello from a client the host does not serve.
    const char *untrue = "the hello's facts are not those of the calling process";
    const RefusalCase cases[] = {
        {"another user", otherUser, helloOf(otherUser), refusal},
        {"another user claiming the host's", otherUser, claimsHostUser, refusal},
        {"another logon session", otherLogon, helloOf(otherLogon), refusal},
        {"a hello naming another process", kClientIdentity, otherProcess, untrue},
        {"a hello naming another logon session", kClientIdentity, otherSession, untrue},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.what);
        FakeHostSessions sessions;
        MemoryConnection connection(sessions, c.peer);
        const HelloReply reply = connection.exchange(encodeFrame(c.hello, 1)).as<HelloReply>();
        EXPECT_EQ(reply.status.result, ProtocolResult::clientRefused);
        EXPECT_EQ(reply.status.text, c.text);
        EXPECT_FALSE(connection.open);
        // A refused client must not count as greeted either, or its next request could be served.
        EXPECT_FALSE(connection.connection.dispatcher().greeted());
    }
}

TEST(Identity, a_client_of_either_width_is_served)
{
    for (uint8_t bits : {uint8_t{32}, uint8_t{64}}) {
        FakeHostSessions sessions;
        MemoryConnection connection(sessions);
        EXPECT_EQ(connection.exchange(encodeFrame(helloOf(kClientIdentity, bits), 1)).as<HelloReply>().status.result,
                  ProtocolResult::ok);
        // The width reaches the sessions along with a subscription, so one is opened to make it
        // visible in lastClient.
        connection.exchange(encodeFrame(Subscribe{"Card A", 0, 2, OutputSampleFormat::int16, 0.0, 0.0, 8}, 2));
        EXPECT_EQ(sessions.lastClient.pointerBits, bits);
    }
    FakeHostSessions sessions;
    MemoryConnection connection(sessions);
    // A width of 48 is rejected as a field value, so the answer is an ErrorReply and not the
    // HelloReply that an identity refusal gets.
    EXPECT_EQ(connection.exchange(encodeFrame(helloOf(kClientIdentity, 48), 1)).as<ErrorReply>().status.result,
              ProtocolResult::outOfRange);
}

}  // namespace
