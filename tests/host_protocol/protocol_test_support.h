// What the host protocol's tests share: the identities of a host and its clients, and a
// connection over memory that returns the host's replies as frames.
#pragma once

#include "ASIOSource/host_protocol/frame_reader.h"
#include "ASIOSource/host_protocol/host_connection.h"
#include "ASIOSource/host_protocol/protocol_codec.h"
#include "tests/host_protocol/fake_host_sessions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Feeds a HostConnection with bytes from memory and cuts its answers into frames, so the tests
// need no real channel. Bytes go through MemoryConnection::send() to receive(), whose result is
// kept in open, and the reply bytes go through framesOf(); exchange() adds the check that exactly
// one frame came back. The two identities share user and logon session, so a hello made by
// helloOf() from the client's is accepted, and a refusal test changes one of these facts.
inline const host_protocol::ProcessIdentity kHostIdentity{100, "S-1-5-21-1-2-3-1001", 0x3e7a1};
inline const host_protocol::ProcessIdentity kClientIdentity{4321, "S-1-5-21-1-2-3-1001", 0x3e7a1};

inline host_protocol::Hello helloOf(const host_protocol::ProcessIdentity &client, uint8_t pointerBits = 32)
{
    return {client.processId, pointerBits, client.userSid, client.logonSession};
}

struct ReceivedFrame {
    host_protocol::FrameHeader header;
    std::vector<uint8_t> body;

    // A body that does not decode, or a header of another type, is recorded as a test failure, but
    // the message is still returned and the test runs on.
    template <class Message>
    Message as() const
    {
        Message message;
        const host_protocol::ProtocolResult parsed = host_protocol::decodeBody(body.data(), body.size(), &message);
        if (parsed != host_protocol::ProtocolResult::ok || header.type != static_cast<uint16_t>(Message::kType))
            ADD_FAILURE() << "frame of type " << header.type << " does not read as " << static_cast<int>(Message::kType)
                          << ": result " << static_cast<int>(parsed);
        return message;
    }
};

// Cuts a byte stream into the frames it holds; fails the test when bytes are left over.
inline std::vector<ReceivedFrame> framesOf(const std::vector<uint8_t> &bytes)
{
    std::vector<ReceivedFrame> frames;
    host_protocol::FrameReader reader;
    size_t at = 0;
    while (at < bytes.size()) {
        // The reader may take fewer bytes than offered, so the position advances by what it took
        // and the rest is offered again.
        at += reader.accept(bytes.data() + at, bytes.size() - at);
        // Without a complete frame the loop has to stop, or input the reader does not take would
        // keep it running. The two checks after the loop then report leftover bytes or a reader
        // stuck inside a frame.
        if (reader.state() != host_protocol::FrameReader::State::frameReady)
            break;
        // The body is copied out before next() moves the reader on to the following frame.
        frames.push_back({reader.header(), {reader.body(), reader.body() + reader.bodySize()}});
        reader.next();
    }
    EXPECT_EQ(at, bytes.size()) << "bytes after the last whole frame";
    EXPECT_EQ(reader.state(), host_protocol::FrameReader::State::needMore);
    return frames;
}

// A host connection fed from memory.
class MemoryConnection {
public:
    explicit MemoryConnection(FakeHostSessions &sessions, host_protocol::ProcessIdentity peer = kClientIdentity)
        : connection(sessions, kHostIdentity, 64, std::move(peer))
    {
    }

    std::vector<ReceivedFrame> send(const std::vector<uint8_t> &bytes)
    {
        std::vector<uint8_t> replies;
        open = connection.receive(bytes.data(), bytes.size(), replies);
        return framesOf(replies);
    }

    // The one reply to `bytes`.
    ReceivedFrame exchange(const std::vector<uint8_t> &bytes)
    {
        std::vector<ReceivedFrame> frames = send(bytes);
        EXPECT_EQ(frames.size(), 1u);
        // EXPECT_EQ does not leave the function, so an empty result needs its own answer; with
        // several replies the first is returned.
        return frames.empty() ? ReceivedFrame{} : frames.front();
    }

    void greet() { exchange(host_protocol::encodeFrame(helloOf(kClientIdentity), 1)); }

    host_protocol::HostConnection connection;
    bool open = true;
};
