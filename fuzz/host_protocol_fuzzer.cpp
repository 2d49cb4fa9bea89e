// The session host's side of a client connection over arbitrary bytes: framing, every
// message's fields, the order of requests and the subscriptions they hold. The first input
// byte says whether a valid hello goes first (so that the requests behind it are reached) and
// in which chunks the channel delivers the rest; the rest is the stream. Every reply must be
// a whole frame of a reply type that reads back, nothing may be answered after the host ended
// the connection, and the subscriptions the connection held must all end with it. The same
// bytes also go to the client's readers of every reply and event, as a hostile host's would.
#include "ASIOSource/host_protocol/frame_reader.h"
#include "ASIOSource/host_protocol/host_connection.h"
#include "ASIOSource/host_protocol/protocol_codec.h"
#include "tests/host_protocol/fake_host_sessions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

using namespace host_protocol;

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "host protocol invariant broken: %s\n", what);
        std::abort();
    }
}

template <class Reply>
bool readsAs(const FrameReader &frames)
{
    Reply reply;
    return decodeBody(frames.body(), frames.bodySize(), &reply) == ProtocolResult::ok;
}

bool replyReadsBack(const FrameReader &frames)
{
    switch (static_cast<MessageType>(frames.header().type)) {
    case MessageType::errorReply: return readsAs<ErrorReply>(frames);
    case MessageType::helloReply: return readsAs<HelloReply>(frames);
    case MessageType::driverListReply: return readsAs<DriverListReply>(frames);
    case MessageType::probeReply: return readsAs<ProbeReply>(frames);
    case MessageType::subscribeReply: return readsAs<SubscribeReply>(frames);
    case MessageType::unsubscribeReply: return readsAs<UnsubscribeReply>(frames);
    case MessageType::controlPanelReply: return readsAs<ControlPanelReply>(frames);
    case MessageType::statisticsReply: return readsAs<StatisticsReply>(frames);
    case MessageType::sessionListReply: return readsAs<SessionListReply>(frames);
    default: return false;
    }
}

// Every byte of `replies` belongs to a whole reply frame that reads back.
void checkReplies(const std::vector<uint8_t> &replies)
{
    FrameReader frames;
    size_t at = 0;
    while (at < replies.size()) {
        at += frames.accept(replies.data() + at, replies.size() - at);
        require(frames.state() != FrameReader::State::broken, "a reply's header is refused");
        if (frames.state() == FrameReader::State::needMore)
            break;
        require(frames.header().major == kMajorVersion, "a reply of another major version");
        require(replyReadsBack(frames), "a reply does not read back as its type");
        frames.next();
    }
    require(at == replies.size() && frames.state() == FrameReader::State::needMore, "a reply is cut short");
}

// A client reads a body of any type from any bytes without harm; what it accepts it writes
// again as the same bytes, but for the hello reply of another major version, whose fields
// after the version it leaves unread.
template <class Message>
void clientReads(const uint8_t *data, size_t size)
{
    Message message;
    if (decodeBody(data, size, &message) != ProtocolResult::ok)
        return;
    if constexpr (std::is_same_v<Message, HelloReply>) {
        if (message.hostMajor != kMajorVersion)
            return;
    }
    std::vector<uint8_t> again = encodeFrame(message, 0);
    require(again.size() == kHeaderBytes + size && std::equal(again.begin() + kHeaderBytes, again.end(), data),
            "a body the client accepts does not write back as its bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool greet = data[0] & 1;
    const size_t chunk = (data[0] >> 1) + 1u;
    ++data;
    --size;

    clientReads<ErrorReply>(data, size);
    clientReads<HelloReply>(data, size);
    clientReads<DriverListReply>(data, size);
    clientReads<ProbeReply>(data, size);
    clientReads<SubscribeReply>(data, size);
    clientReads<ControlPanelReply>(data, size);
    clientReads<StatisticsReply>(data, size);
    clientReads<SessionListReply>(data, size);
    clientReads<RunFailed>(data, size);
    clientReads<StreamRestarted>(data, size);
    clientReads<HostEnding>(data, size);

    const ProcessIdentity host{100, "S-1-5-21-1-2-3-1001", 0x3e7a1};
    const ProcessIdentity client{4321, "S-1-5-21-1-2-3-1001", 0x3e7a1};
    FakeHostSessions sessions;
    {
        HostConnection connection(sessions, host, 64, client);
        std::vector<uint8_t> replies;
        bool open = true;
        if (greet) {
            const std::vector<uint8_t> hello =
                encodeFrame(Hello{client.processId, 64, client.userSid, client.logonSession}, 1);
            open = connection.receive(hello.data(), hello.size(), replies);
        }
        for (size_t at = 0; at < size && open; at += chunk) {
            const size_t before = replies.size();
            open = connection.receive(data + at, std::min(chunk, size - at), replies);
            require(open || replies.size() > before, "the connection ended without a reply");
        }
        // An ended connection reads nothing more.
        const size_t ended = replies.size();
        if (!open)
            require(!connection.receive(data, size, replies) && replies.size() == ended, "served after its end");
        checkReplies(replies);
        require(connection.dispatcher().subscriptions().size() <= kMaxSubscriptionsPerConnection, "too many subscriptions");
        require(connection.dispatcher().subscriptions().size() == sessions.live.size(),
                "the connection's subscriptions differ from the sessions'");
    }
    require(sessions.live.empty(), "a subscription outlived its connection");
    return 0;
}
