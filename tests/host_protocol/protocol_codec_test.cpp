// The wire format: every message survives a round trip field for field, fixed byte strings
// read the same on 32-bit and 64-bit builds (this test runs on both), and strings and counts
// are held to their caps.
#include "ASIOSource/host_protocol/protocol_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace host_protocol;

namespace {

// A message of each type with every field away from its default.
template <class Message>
Message sample();

// The logon session needs more than 32 bits. Cut to its low half it would come back as 0xabc, and
// the bytes written again would differ.
template <>
Hello sample() { return {4321, 32, "S-1-5-21-1004336348-1177238915-682003330-1001", 0x0000000100000abcull}; }
template <>
ListDrivers sample() { return {}; }
// The literal is split after \xdf because a hex escape takes in all the hex digits that follow it,
// and the letter e is one.
template <>
ProbeDriver sample() { return {"Gr\xfc\xdf" "e Karte"}; }  // the registry's bytes, not UTF-8
// The two rates differ, as do the first input and the input count, so neighbouring fields of the
// same type cannot change places unnoticed.
template <>
Subscribe sample() { return {"Card A", 2, 3, OutputSampleFormat::float32, 96000.0, 48000.0, 40}; }
template <>
Unsubscribe sample() { return {77}; }
template <>
OpenControlPanel sample() { return {"Card B"}; }
template <>
StatisticsRequest sample() { return {78}; }
template <>
ListSessions sample() { return {}; }
template <>
ErrorReply sample() { return {{ProtocolResult::helloFirst, "the client sent a request before its hello"}}; }
template <>
HelloReply sample() { return {{ProtocolResult::ok, "h\xc3\xa9llo"}, 1, 0, 99, 64}; }
// The first class id has a different value in each of its parts, so a part lost or moved shows up.
// The second entry covers the null id and proves that reading goes on correctly after the first.
template <>
DriverListReply sample()
{
    DriverListReply reply;
    reply.drivers.push_back({"key one", "Driver One", "Driver One", {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}});
    reply.drivers.push_back({"key two", "Driver Two", "Driver Two", GUID_NULL});
    return reply;
}
// The number of input records has to agree with numInputChannels, here three, because the decoder
// refuses a body where they differ. The eight outputs have no records of their own.
template <>
ProbeReply sample()
{
    ProbeReply reply;
    // This value is too large for a positive int32_t, so the cast makes it negative and the sign
    // bit has to survive the trip.
    reply.creation = static_cast<int32_t>(0x80040154);
    reply.probed = true;
    DriverInfo &info = reply.info;
    info.identity.asioVersion = 2;
    info.identity.driverVersion = 0x01020304;
    std::strcpy(info.identity.name, "Card A");
    std::strcpy(info.identity.errorMessage, "no error");
    info.numInputChannels = 3;
    info.numOutputChannels = 8;
    info.minSize = 64;
    info.maxSize = 2048;
    info.preferredSize = 256;
    info.granularity = -1;
    info.sampleRate = 44100.0;
    info.outputReadySupported = true;
    info.inputLatency = 300;
    info.outputLatency = 310;
    info.acceptedRates = standardRateBit(5) | standardRateBit(6) | standardRateBit(10);
    for (int32_t i = 0; i < 3; ++i) {
        // The three records differ from one another: the middle one alone has its third field set
        // and the last has another sample type. A record repeated or out of order would therefore
        // change the bytes. The empty name is filled in by the next statement, from "In 1" to "In
        // 3".
        info.channelInfos[i] = {i, ASIOTrue, i == 1, 7, i == 2 ? ASIOSTFloat32LSB : ASIOSTInt32LSB, {}};
        std::snprintf(info.channelInfos[i].name, sizeof info.channelInfos[i].name, "In %d", static_cast<int>(i + 1));
    }
    return reply;
}
template <>
SubscribeReply sample()
{
    SubscribeReply reply;
    reply.captureError = CaptureError::none;
    reply.subscriptionId = 5;
    reply.ring = {"Local\\ring-5", "Local\\wake-5", 1u << 20, 40, 6144, 256, 12, 3, 96000.0, 300};
    return reply;
}
template <>
UnsubscribeReply sample() { return {{ProtocolResult::unknownSubscription, "gone"}}; }
template <>
ControlPanelReply sample() { return {{}, PanelOutcome::refused}; }
// The first value does not fit in 32 bits and the fourth is negative, so a narrowed or unsigned
// field would not come back the same.
template <>
StatisticsReply sample() { return {{}, {1'000'000'000'000ll, 999, 3, -1, 2, 64, 17}}; }
// Covers a list inside a list: one session with two clients, then one with none. The reader has to
// find where the inner list stops before it can read the second session.
template <>
SessionListReply sample()
{
    SessionListReply reply;
    reply.sessions.push_back({"Card A", 48000.0, 256,
                              {{4321, 32, 2, 3, OutputSampleFormat::int24, 1'000'000'000'000ll, 999, 3},
                               {4322, 64, 0, 1, OutputSampleFormat::float32, 12, 11, 1}}});
    reply.sessions.push_back({"Gr\xfc\xdf" "e Karte", 96000.0, 64, {}});
    return reply;
}
template <>
RunFailed sample() { return {5, CaptureError::driverSilent, "the driver sent no buffer for 1 s"}; }
template <>
StreamRestarted sample() { return {5, 3}; }
template <>
HostEnding sample() { return {"the host ends"}; }

// Decodes a whole frame of Message's type; fails the test when it does not read.
template <class Message>
Message decodeFrame(const std::vector<uint8_t> &frame, uint32_t requestId)
{
    Message message;
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a message.
    EXPECT_GE(frame.size(), kHeaderBytes);
    // A frame shorter than a header has to leave here: readHeader would read past its end, and the
    // subtraction of kHeaderBytes below would wrap to a huge size.
    if (frame.size() < kHeaderBytes)
        return message;
    FrameHeader header;
    EXPECT_EQ(readHeader(frame.data(), &header), ProtocolResult::ok);
    EXPECT_EQ(header.type, static_cast<uint16_t>(Message::kType));
    EXPECT_EQ(header.requestId, requestId);
    EXPECT_EQ(header.bodyBytes, frame.size() - kHeaderBytes);
    EXPECT_EQ(decodeBody(frame.data() + kHeaderBytes, frame.size() - kHeaderBytes, &message), ProtocolResult::ok);
    return message;
}

template <class Message>
class MessageRoundTrip : public ::testing::Test {};

using EveryMessage = ::testing::Types<Hello, ListDrivers, ProbeDriver, Subscribe, Unsubscribe, OpenControlPanel,
                                      StatisticsRequest, ListSessions, ErrorReply, HelloReply, DriverListReply, ProbeReply,
                                      SubscribeReply, UnsubscribeReply, ControlPanelReply, StatisticsReply,
                                      SessionListReply, RunFailed,
                                      StreamRestarted, HostEnding>;
// Each TYPED_TEST of this suite is built once for each type in the list. A new message needs an
// entry there and its own sample(); the general sample() has no body, so a forgotten one fails to
// link.
TYPED_TEST_SUITE(MessageRoundTrip, EveryMessage);

// Every field is away from its default in the sample, so a field lost on either side changes
// the bytes written again.
TYPED_TEST(MessageRoundTrip, reads_back_every_field_it_wrote)
{
    // The four bytes of the id are all different, so an id read in another byte order than it was
    // written would not match.
    const std::vector<uint8_t> frame = encodeFrame(sample<TypeParam>(), 0x01020304);
    const TypeParam decoded = decodeFrame<TypeParam>(frame, 0x01020304);
    // Comparing the encoded bytes covers nested lists too and spares the message types an equality
    // operator.
    EXPECT_EQ(encodeFrame(decoded, 0x01020304), frame);
}

TYPED_TEST(MessageRoundTrip, a_body_cut_anywhere_reads_as_truncated)
{
    const std::vector<uint8_t> frame = encodeFrame(sample<TypeParam>(), 1);
    const size_t bodyBytes = frame.size() - kHeaderBytes;
    // Stops one byte short of the whole body, since the full length must decode. A message whose
    // body is empty has nothing to cut and passes without a check.
    for (size_t kept = 0; kept < bodyBytes; ++kept) {
        // A new message for each length, so nothing read by a longer or shorter attempt is left in
        // it.
        TypeParam message;
        EXPECT_EQ(decodeBody(frame.data() + kHeaderBytes, kept, &message), ProtocolResult::truncated) << kept;
    }
}

// Checks fields by name as well, since the byte comparison of the round trip would still pass if
// writer and reader exchanged two fields in the same way.
TEST(ProbeReply, carries_the_facts_that_the_filter_reads)
{
    const ProbeReply sent = sample<ProbeReply>();
    const ProbeReply got = decodeFrame<ProbeReply>(encodeFrame(sent, 9), 9);
    EXPECT_EQ(got.creation, sent.creation);
    EXPECT_TRUE(got.probed);
    EXPECT_STREQ(got.info.identity.name, "Card A");
    EXPECT_EQ(got.info.identity.driverVersion, 0x01020304);
    EXPECT_EQ(got.info.acceptedRates, sent.info.acceptedRates);
    EXPECT_EQ(got.info.inputLatency, 300);
    EXPECT_EQ(got.info.outputLatency, 310);
    EXPECT_EQ(got.info.channelInfos[2].type, ASIOSTFloat32LSB);
    EXPECT_STREQ(got.info.channelInfos[1].name, "In 2");
    EXPECT_TRUE(got.info.identity.sysRef == nullptr);  // a packed member: no reference to it
}

TEST(ProbeReply, a_driver_name_that_fills_its_record_arrives_cut_to_the_record)
{
    ProbeReply sent;
    // With no terminator in the array, the writer has to stop at the record's size instead of
    // searching on for a zero. What arrives is 31 characters, as the reader keeps the last byte
    // for the terminator.
    std::memset(sent.info.identity.name, 'x', sizeof sent.info.identity.name);  // no terminator
    const ProbeReply got = decodeFrame<ProbeReply>(encodeFrame(sent, 1), 1);
    EXPECT_EQ(std::string(got.info.identity.name), std::string(31, 'x'));
}

// The same bytes on every width: the header, then each field little-endian, strings with a
// 16-bit length, doubles as their IEEE bits.
TEST(WireExactness, a_subscribe_reads_and_writes_the_fixed_bytes)
{
    // The body length is 2 + 6 for the name, 4 + 4 for the inputs, 1 for the format, 8 + 8 for the
    // rates and 4 for the ring buffers: 37, or 0x25. A change of layout must show up here, because
    // the bytes are written out by hand and not produced by the encoder.
    const std::vector<uint8_t> bytes = {
        0x41, 0x53, 0x48, 0x50, 0x01, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00,  // "ASHP", 1.1, subscribe, flags
        0x25, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,                          // 37 body bytes, request 7
        0x06, 0x00, 'C', 'a', 'r', 'd', ' ', 'A',                                // driver name
        0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,                          // first input 2, 3 inputs
        0x03,                                                                    // float32
        0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0xf7, 0x40,                          // 96000.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0xe7, 0x40,                          // 48000.0
        0x28, 0x00, 0x00, 0x00,                                                  // 40 ring buffers
    };
    // Writing and reading are each held against the table. A round trip alone would still pass if
    // both sides changed together.
    EXPECT_EQ(encodeFrame(sample<Subscribe>(), 7), bytes);
    const Subscribe got = decodeFrame<Subscribe>(bytes, 7);
    EXPECT_EQ(got.driverName, "Card A");
    EXPECT_EQ(got.firstInput, 2);
    EXPECT_EQ(got.inputCount, 3);
    EXPECT_EQ(got.outputFormat, OutputSampleFormat::float32);
    EXPECT_EQ(got.sampleRate, 96000.0);
    EXPECT_EQ(got.formatRate, 48000.0);
    EXPECT_EQ(got.ringBuffers, 40u);
}

TEST(WireExactness, a_hello_reads_and_writes_the_fixed_bytes)
{
    // The body is 4 bytes of process id, 1 of width, 2 + 7 of user and 8 of logon session: 22, or
    // 0x16. Process 4321 is 0x10e1, so its low byte e1 comes first.
    const std::vector<uint8_t> bytes = {
        0x41, 0x53, 0x48, 0x50, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,  // "ASHP", 1.1, hello, flags
        0x16, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                          // 22 body bytes, request 1
        0xe1, 0x10, 0x00, 0x00,                                                  // process 4321
        0x20,                                                                    // 32-bit
        0x07, 0x00, 'S', '-', '1', '-', '5', '-', '7',                           // user
        0xbc, 0x0a, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                          // logon session
    };
    const Hello hello{4321, 32, "S-1-5-7", 0x0000000100000abcull};
    EXPECT_EQ(encodeFrame(hello, 1), bytes);
    const Hello got = decodeFrame<Hello>(bytes, 1);
    EXPECT_EQ(got.processId, 4321u);
    EXPECT_EQ(got.pointerBits, 32);
    EXPECT_EQ(got.userSid, "S-1-5-7");
    EXPECT_EQ(got.logonSession, 0x0000000100000abcull);
}

// The bytes are a std::string so that their length is carried along and a zero byte can stand
// inside them; the label names the case when a check fails.
struct Utf8Case {
    const char *what;
    std::string bytes;
    bool valid;
};

TEST(Utf8, accepts_well_formed_text_only)
{
    // The refused sequences are wrong for different reasons. C0 AF would decode to the slash 0x2F,
    // which has a one-byte form; ED A0 80 would be the surrogate U+D800; F4 90 80 80 would be
    // U+110000, just past the last code point. A zero byte is refused too, although UTF-8 itself
    // allows it, and that case needs the explicit length 3 because the plain literal would end at
    // the zero.
    const Utf8Case cases[] = {
        {"ascii", "plain", true},
        {"two-byte", "\xc3\xa9", true},
        {"three-byte", "\xe2\x82\xac", true},
        {"four-byte", "\xf0\x9f\x8e\xb5", true},
        {"overlong slash", "\xc0\xaf", false},
        {"overlong three-byte", "\xe0\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"lone continuation", "\x80", false},
        {"cut sequence", "\xe2\x82", false},
        {"bad continuation", "\xc3\x28", false},
        {"NUL", std::string("a\0b", 3), false},
        {"five-byte lead", "\xf8\x88\x80\x80\x80", false},
    };
    for (const Utf8Case &c : cases)
        EXPECT_EQ(isValidUtf8(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()), c.valid) << c.what;
}

TEST(Strings, the_writer_cuts_a_text_at_its_cap_between_characters)
{
    ErrorReply reply;
    // The text is one byte longer than the cap. A cut at exactly kMaxTextBytes would keep the lead
    // byte C3 without its continuation, so the writer has to drop the whole character and end one
    // byte below the cap.
    reply.status.text = std::string(kMaxTextBytes - 1, 'a') + "\xc3\xa9";  // the last character straddles the cap
    const ErrorReply got = decodeFrame<ErrorReply>(encodeFrame(reply, 1), 1);
    EXPECT_EQ(got.status.text, std::string(kMaxTextBytes - 1, 'a'));
}

TEST(Counts, a_count_the_body_cannot_hold_fails_before_anything_is_sized_by_it)
{
    std::vector<uint8_t> body;
    WireWriter out(body);
    out.u32(0);      // result
    out.u16(0);      // text
    // The announced count is the largest allowed, so the range check lets it pass and the refusal
    // has to come from the bytes that are left, which are none.
    out.u32(kMaxDrivers);  // drivers announced, none sent
    DriverListReply reply;
    EXPECT_EQ(decodeBody(body.data(), body.size(), &reply), ProtocolResult::truncated);
    // A capacity of zero shows that no storage was reserved from the announced count.
    EXPECT_EQ(reply.drivers.capacity(), 0u);

    // The count follows the 4-byte result and the 2-byte text length, so it starts at offset 6,
    // low byte first. Just its two low bytes are rewritten, which is enough while kMaxDrivers + 1
    // fits in 16 bits. One over the limit now gives outOfRange, so the limit is checked before the
    // remaining length.
    body[6] = static_cast<uint8_t>(kMaxDrivers + 1);
    body[7] = static_cast<uint8_t>((kMaxDrivers + 1) >> 8);
    EXPECT_EQ(decodeBody(body.data(), body.size(), &reply), ProtocolResult::outOfRange);
}

TEST(ProbeReply, input_records_that_disagree_with_the_input_count_are_refused)
{
    std::vector<uint8_t> frame = encodeFrame(sample<ProbeReply>(), 1);  // three inputs, three records
    // numInputChannels follows the status (6 bytes), creation, probed, both versions and the
    // two strings ("Card A", "no error").
    const size_t inputsAt = kHeaderBytes + 6 + 4 + 1 + 4 + 4 + (2 + 6) + (2 + 8);
    // Guards the offset: if the layout has moved, the test stops here instead of altering some
    // other field.
    ASSERT_EQ(frame[inputsAt], 3);
    // Fewer inputs than records, more than records, and none at all. The count is little-endian,
    // so changing its first byte is enough for such small values.
    for (uint8_t claimed : {2, 4, 0}) {
        frame[inputsAt] = claimed;
        ProbeReply got;
        EXPECT_EQ(decodeBody(frame.data() + kHeaderBytes, frame.size() - kHeaderBytes, &got), ProtocolResult::outOfRange)
            << int{claimed};
    }
}

}  // namespace
