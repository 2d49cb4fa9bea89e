// The client's side against the host's, through a channel of memory: a filter's whole
// conversation, replies matched to their requests, error replies and events as the client
// reads them, and a host connection that ends with its channel.
#include "ASIOSource/host_protocol/protocol_client.h"
#include "tests/host_protocol/protocol_test_support.h"

#include <gtest/gtest.h>

#include <deque>

using namespace host_protocol;

namespace {

// Drives a ProtocolClient and a host connection against each other in memory, so the bytes the
// client writes and the replies it reads are checked together. The fixture passes a client-encoded
// request to MemoryConnection and hands the one reply frame back to the client's reader, with
// FakeHostSessions as the state behind the host. The host refuses requests until it has had a
// hello, so a test greets first unless that refusal is what it checks. The ScriptedChannel tests
// run HostConnection::serve() instead and check what the connection leaves behind when reading
// ends or writing fails.
class ConversationTest : public ::testing::Test {
protected:
    // Sends one request and reads its reply as Reply; returns the reply's result.
    template <class Reply, class Request>
    ProtocolResult ask(const Request &request, Reply *reply)
    {
        // The client chooses the request id and returns it here. readReply compares it with the id
        // in the reply's header, so the same variable has to go into both calls.
        uint32_t id = 0;
        const ReceivedFrame frame = host.exchange(client.request(request, &id));
        return client.readReply(frame.header, frame.body.data(), frame.body.size(), id, reply);
    }

    ProtocolResult greet()
    {
        uint32_t id = 0;
        const ReceivedFrame frame = host.exchange(client.hello(&id));
        HelloReply reply;
        EXPECT_EQ(frame.header.requestId, id);
        return client.readHelloReply(frame.header, frame.body.data(), frame.body.size(), &reply);
    }

    // Declared before host, which takes it by reference: members are built in this order and
    // destroyed in reverse, so the sessions outlive the connection.
    FakeHostSessions sessions;
    MemoryConnection host{sessions};
    // The same identity that MemoryConnection assumes for its peer by default. If the two
    // differed, greet() would be refused.
    ProtocolClient client{helloOf(kClientIdentity)};
};

TEST_F(ConversationTest, a_filter_lists_probes_subscribes_reads_statistics_and_leaves)
{
    ASSERT_EQ(greet(), ProtocolResult::ok);

    DriverListReply list;
    ASSERT_EQ(ask(ListDrivers{}, &list), ProtocolResult::ok);
    ASSERT_EQ(list.drivers.size(), 2u);
    EXPECT_EQ(list.drivers[0].keyName, "Card A key");

    ProbeReply probe;
    ASSERT_EQ(ask(ProbeDriver{"Card A"}, &probe), ProtocolResult::ok);
    EXPECT_EQ(probe.info.sampleRate, 48000.0);
    EXPECT_EQ(probe.info.channelInfos[0].type, ASIOSTInt32LSB);

    SubscribeReply subscription;
    // The sample rate 0.0 and the format rate 44100.0 differ, so the checks on the captured
    // request would show the two exchanged on the way.
    ASSERT_EQ(ask(Subscribe{"Card A", 1, 1, OutputSampleFormat::int24, 0.0, 44100.0, 16}, &subscription),
              ProtocolResult::ok);
    EXPECT_NE(subscription.subscriptionId, 0u);
    EXPECT_EQ(subscription.ring.wakeEventName, "Local\\ASIOSource-wake-1");
    const CaptureRequest request = captureRequestOf(sessions.lastRequest);
    EXPECT_EQ(request.firstInput, 1);
    EXPECT_EQ(request.inputCount, 1);
    EXPECT_EQ(request.outputFormat, OutputSampleFormat::int24);
    EXPECT_EQ(request.sampleRate, 0.0);
    EXPECT_EQ(request.formatRate, 44100.0);

    StatisticsReply statistics;
    ASSERT_EQ(ask(StatisticsRequest{subscription.subscriptionId}, &statistics), ProtocolResult::ok);
    // The -1 has to keep its sign across the wire.
    EXPECT_EQ(statistics.statistics.dropped, 7);
    EXPECT_EQ(statistics.statistics.driverLost, -1);

    UnsubscribeReply left;
    EXPECT_EQ(ask(Unsubscribe{subscription.subscriptionId}, &left), ProtocolResult::ok);
    // The unsubscribe has to reach the sessions as well as return ok, so the fake must hold no
    // live subscription afterwards.
    EXPECT_TRUE(sessions.live.empty());
}

TEST_F(ConversationTest, an_error_reply_reaches_the_client_as_its_result_and_text)
{
    StatisticsReply statistics;
    // The caller's own reply object receives the status even though the host refused the request,
    // which is why the text can be read from it in the next check.
    EXPECT_EQ(ask(StatisticsRequest{1}, &statistics), ProtocolResult::helloFirst);
    EXPECT_EQ(statistics.status.text, resultText(ProtocolResult::helloFirst));
    // The refusal did not end the conversation: the same connection still accepts a hello, and the
    // same request then fails for a different reason.
    ASSERT_EQ(greet(), ProtocolResult::ok);
    EXPECT_EQ(ask(StatisticsRequest{1}, &statistics), ProtocolResult::unknownSubscription);

    // Makes the fake refuse the capture. The reply then carries two levels: captureFailed as the
    // general result, and the cause in captureError.
    sessions.subscribeFailure = CaptureError::driverInUse;
    SubscribeReply subscription;
    EXPECT_EQ(ask(Subscribe{"Card A", 0, 0, OutputSampleFormat::int16, 0.0, 0.0, 8}, &subscription),
              ProtocolResult::captureFailed);
    EXPECT_EQ(subscription.captureError, CaptureError::driverInUse);
}

TEST_F(ConversationTest, a_reply_to_another_request_or_of_another_type_is_not_taken)
{
    ASSERT_EQ(greet(), ProtocolResult::ok);
    uint32_t id = 0;
    const ReceivedFrame frame = host.exchange(client.request(ListDrivers{}, &id));
    DriverListReply list;
    // The type is right and the id is one too high. The next check reverses this, so each of the
    // two conditions is shown to refuse the frame without the other.
    EXPECT_EQ(client.readReply(frame.header, frame.body.data(), frame.body.size(), id + 1, &list),
              ProtocolResult::outOfRange);
    ProbeReply probe;
    EXPECT_EQ(client.readReply(frame.header, frame.body.data(), frame.body.size(), id, &probe),
              ProtocolResult::unknownType);
}

TEST_F(ConversationTest, events_read_back_as_the_host_wrote_them)
{
    ASSERT_EQ(greet(), ProtocolResult::ok);
    const std::vector<ReceivedFrame> frames = framesOf([] {
        // Events answer no request, so they carry request id 0. Both are joined into one byte run
        // to show that the frame boundary between them is found.
        std::vector<uint8_t> bytes = encodeFrame(RunFailed{3, CaptureError::driverSilent, "silent"}, 0);
        const std::vector<uint8_t> ending = encodeFrame(HostEnding{"the ASIO driver's host process ended"}, 0);
        bytes.insert(bytes.end(), ending.begin(), ending.end());
        return bytes;
    }());
    ASSERT_EQ(frames.size(), 2u);
    RunFailed failed;
    ASSERT_EQ(client.readEvent(frames[0].header, frames[0].body.data(), frames[0].body.size(), &failed),
              ProtocolResult::ok);
    EXPECT_EQ(failed.error, CaptureError::driverSilent);
    EXPECT_EQ(failed.subscriptionId, 3u);
    HostEnding ending;
    ASSERT_EQ(client.readEvent(frames[1].header, frames[1].body.data(), frames[1].body.size(), &ending),
              ProtocolResult::ok);
    EXPECT_EQ(ending.text, "the ASIO driver's host process ended");
    // The body belongs to a HostEnding, so the header's type has to stop it from being read as a
    // RunFailed.
    EXPECT_EQ(client.readEvent(frames[1].header, frames[1].body.data(), frames[1].body.size(), &failed),
              ProtocolResult::unknownType);
}

// A channel that hands out scripted chunks, then reports the peer's close or a failure.
class ScriptedChannel : public ByteChannel {
public:
    // Returns bytes from the front chunk alone, even when the buffer has room for more, so the
    // test decides where each read ends. A chunk of 5 bytes read with capacity 4 gives 4 bytes,
    // then 1.
    int64_t read(uint8_t *buffer, size_t capacity) override
    {
        if (chunks.empty())
            return endResult;
        std::vector<uint8_t> &chunk = chunks.front();
        const size_t taken = std::min(capacity, chunk.size());
        std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(taken), buffer);
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(taken));
        // An emptied chunk must go at once. Left in the queue, it would make the next read return
        // 0, which means that the channel has closed.
        if (chunk.empty())
            chunks.pop_front();
        return static_cast<int64_t>(taken);
    }

    bool write(const uint8_t *bytes, size_t size) override
    {
        // The bytes are recorded before the result is reported, so a test can see what the host
        // tried to send on a channel that fails.
        written.insert(written.end(), bytes, bytes + size);
        return writable;
    }

    std::deque<std::vector<uint8_t>> chunks;
    int64_t endResult = 0;
    bool writable = true;
    std::vector<uint8_t> written;
};

TEST(HostConnectionServe, serves_until_the_channel_ends_then_leaves_the_subscriptions)
{
    // Both ways for reading to end, 0 for a close and -1 for a failure, must lead to the same
    // clean-up.
    for (int64_t end : {int64_t{0}, int64_t{-1}}) {
        FakeHostSessions sessions;
        HostConnection connection(sessions, kHostIdentity, 64, kClientIdentity);
        ScriptedChannel channel;
        channel.endResult = end;
        std::vector<uint8_t> hello = encodeFrame(helloOf(kClientIdentity), 1);
        std::vector<uint8_t> subscribe = encodeFrame(Subscribe{"Card A", 0, 2, OutputSampleFormat::int16, 0, 0, 8}, 2);
        // A read may end inside a frame.
        channel.chunks.push_back({hello.begin(), hello.begin() + 5});
        channel.chunks.push_back({hello.begin() + 5, hello.end()});
        channel.chunks.push_back(subscribe);
        connection.serve(channel);
        const std::vector<ReceivedFrame> replies = framesOf(channel.written);
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[1].as<SubscribeReply>().subscriptionId, 1u);
        // The client sent no Unsubscribe, so this entry can come only from the connection's own
        // clean-up after the channel ended.
        EXPECT_EQ(sessions.unsubscribed, std::vector<uint32_t>{1});
        EXPECT_TRUE(sessions.live.empty());
    }
}

TEST(HostConnectionServe, a_channel_that_cannot_be_written_ends_the_connection)
{
    FakeHostSessions sessions;
    HostConnection connection(sessions, kHostIdentity, 64, kClientIdentity);
    ScriptedChannel channel;
    channel.writable = false;
    // Hello and subscribe are separate chunks, so one read cannot deliver both. The chunk still
    // queued at the end proves that the host stopped reading after the failed write.
    channel.chunks.push_back(encodeFrame(helloOf(kClientIdentity), 1));
    channel.chunks.push_back(encodeFrame(Subscribe{"Card A", 0, 2, OutputSampleFormat::int16, 0, 0, 8}, 2));
    connection.serve(channel);
    EXPECT_EQ(framesOf(channel.written).size(), 1u);  // the hello's reply, then nothing more was read
    EXPECT_EQ(channel.chunks.size(), 1u);
    // No subscription id was handed out, so the subscribe had no effect on the sessions.
    EXPECT_EQ(sessions.lastId, 0u);
}

}  // namespace
