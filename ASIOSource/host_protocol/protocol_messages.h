// The messages of the protocol that filters (clients) and the session host speak over a local
// byte channel, and the limits every peer holds them to. docs/host-protocol.md describes the
// wire format; protocol_codec.h writes and reads it.
//
// Versions. Every frame's header carries the sender's major and minor version, and the header
// layout is the same in every version. So are the types of the hello, the hello reply and the
// error reply, the leading fields of the hello reply (result, text, the host's major and minor
// version) and those of the error reply (result, text): these are the replies a peer of any
// version can read. A host answers a hello of another major
// version with a hello reply that refuses it and names its own version, then ends the
// connection; it reads nothing of that hello beyond the header. A minor version only appends
// fields at the end of a message body and adds message types; both sides speak the lower of
// the two minor versions from the hello on. The hello itself may carry fields of a newer minor
// version, which the host skips; every other frame must carry the agreed version, and bytes
// after the last field it knows are malformed.
#pragma once

#include "ASIOSource/asio/capture_events.h"
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/host_protocol/protocol_results.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host_protocol {

// "ASHP" in the order the bytes travel.
inline constexpr uint32_t kMagic = 0x50485341;
inline constexpr uint16_t kMajorVersion = 1;
inline constexpr uint16_t kMinorVersion = 1;
// The minor version that added each message type after 1.0.
inline constexpr uint16_t kListSessionsMinor = 1;

// Header: magic, major, minor, type, flags (zero), body bytes, request id.
inline constexpr size_t kHeaderBytes = 20;
inline constexpr uint32_t kMaxBodyBytes = 256 * 1024;

// Caps of the string fields, in bytes.
inline constexpr uint32_t kMaxTextBytes = 1024;        // sentences: error texts, reasons
inline constexpr uint32_t kMaxNameBytes = 255;         // driver names and registry key names
inline constexpr uint32_t kMaxChannelNameBytes = 31;   // as a driver's channel record holds them
inline constexpr uint32_t kMaxObjectNameBytes = 255;   // names of shared mappings and events
inline constexpr uint32_t kMaxAccountTextBytes = 184;  // a user's security identifier as text

// Caps of the counts.
inline constexpr uint32_t kMaxDrivers = 256;
inline constexpr uint32_t kMaxSubscriptionsPerConnection = 64;
inline constexpr uint32_t kMinRingBuffers = 2;
inline constexpr uint32_t kMaxRingBuffers = 65536;
inline constexpr uint32_t kMaxListedSessions = 16;
inline constexpr uint32_t kMaxListedSubscribers = 256;  // of one session

// Requests have the low types, their replies the same type with the top bit set; events go
// from the host to its clients unasked, with request id 0.
enum class MessageType : uint16_t {
    hello = 0x0001,
    listDrivers = 0x0002,
    probeDriver = 0x0003,
    subscribe = 0x0004,
    unsubscribe = 0x0005,
    openControlPanel = 0x0006,
    statistics = 0x0007,
    listSessions = 0x0008,  // 1.1 on

    errorReply = 0x8000,
    helloReply = 0x8001,
    driverListReply = 0x8002,
    probeReply = 0x8003,
    subscribeReply = 0x8004,
    unsubscribeReply = 0x8005,
    controlPanelReply = 0x8006,
    statisticsReply = 0x8007,
    sessionListReply = 0x8008,

    runFailed = 0x4001,
    streamRestarted = 0x4002,
    hostEnding = 0x4003,
};

inline constexpr uint16_t kReplyBit = 0x8000;
inline constexpr uint16_t kEventBit = 0x4000;

struct FrameHeader {
    uint32_t magic = kMagic;
    uint16_t major = kMajorVersion;
    uint16_t minor = kMinorVersion;
    uint16_t type = 0;
    uint16_t flags = 0;
    uint32_t bodyBytes = 0;
    uint32_t requestId = 0;
};

// What every reply starts with.
struct ReplyStatus {
    ProtocolResult result = ProtocolResult::ok;
    std::string text;  // empty on success
};

// ---- requests (client to host)

// The client's facts. The host compares the account facts with what the channel tells it of
// the peer process, and serves only its own user's processes of its own logon session.
struct Hello {
    static constexpr MessageType kType = MessageType::hello;
    uint32_t processId = 0;
    uint8_t pointerBits = 0;      // 32 or 64
    std::string userSid;          // the client's user, as "S-1-5-21-..."
    uint64_t logonSession = 0;    // the client token's logon session identifier
};

struct ListDrivers {
    static constexpr MessageType kType = MessageType::listDrivers;
};

struct ProbeDriver {
    static constexpr MessageType kType = MessageType::probeDriver;
    std::string driverName;  // the display name, as the filter selects it
};

// What the subscriber captures: the fields of CaptureRequest, and its ring's size.
struct Subscribe {
    static constexpr MessageType kType = MessageType::subscribe;
    std::string driverName;
    int32_t firstInput = 0;    // >= 0
    int32_t inputCount = 0;    // 0 .. kMaxCapturedInputs; 0 takes all there are, at most 32
    OutputSampleFormat outputFormat = OutputSampleFormat::int16;
    double sampleRate = 0.0;   // asked of the driver; 0: 44100 Hz where it can, else its own
    double formatRate = 0.0;   // the rate the connection says; 0: any
    uint32_t ringBuffers = 0;  // kMinRingBuffers .. kMaxRingBuffers driver buffers
};

struct Unsubscribe {
    static constexpr MessageType kType = MessageType::unsubscribe;
    uint32_t subscriptionId = 0;
};

struct OpenControlPanel {
    static constexpr MessageType kType = MessageType::openControlPanel;
    std::string driverName;
};

struct StatisticsRequest {
    static constexpr MessageType kType = MessageType::statistics;
    uint32_t subscriptionId = 0;
};

// The host's driver sessions and their subscribers, of every client (asiorecord --sessions).
struct ListSessions {
    static constexpr MessageType kType = MessageType::listSessions;
};

// ---- replies (host to client)

// Why a frame was not served: it did not parse, came out of order or was of no known type.
struct ErrorReply {
    static constexpr MessageType kType = MessageType::errorReply;
    ReplyStatus status;
};

struct HelloReply {
    static constexpr MessageType kType = MessageType::helloReply;
    ReplyStatus status;
    uint16_t hostMajor = kMajorVersion;
    uint16_t hostMinor = kMinorVersion;
    // Fields of 1.0 on; present when the major versions agree.
    uint32_t hostProcessId = 0;
    uint8_t hostPointerBits = 0;
};

struct DriverEntry {
    std::string keyName;      // the driver's key under the registry's ASIO drivers
    std::string name;         // its name
    std::string displayName;  // the name by which it is selected
    GUID classId = GUID_NULL;
};

struct DriverListReply {
    static constexpr MessageType kType = MessageType::driverListReply;
    ReplyStatus status;
    std::vector<DriverEntry> drivers;  // at most kMaxDrivers
};

// A probe's facts as the filter reads them: the identity (version and name, the error message),
// channels, buffer sizes, rate, latencies, the accepted standard rates and the records of
// inputs 0 .. min(numInputChannels, kMaxInputBuffers)-1. Buffer records and pointers stay in
// the host: they mean nothing in another process, and they stay zero here.
struct ProbeReply {
    static constexpr MessageType kType = MessageType::probeReply;
    ReplyStatus status;
    int32_t creation = 0;  // HRESULT of creating an installed driver's object
    bool probed = false;   // the static data were read; `info` holds the facts then
    DriverInfo info{};
};

// Where the subscriber's ring lives and how it is laid out: the client opens the named
// mapping and event, and checks `mappingBytes` against the geometry before it reads.
struct RingGeometry {
    std::string mappingName;
    std::string wakeEventName;
    uint64_t mappingBytes = 0;
    uint32_t slotCount = 0;
    uint32_t slotBytes = 0;
    int32_t bufferFrames = 0;   // frames per driver buffer
    int32_t bytesPerFrame = 0;  // of the output format
    int32_t channelCount = 0;
    double sampleRate = 0.0;    // the session's rate
    int32_t inputLatency = 0;   // frames, the driver's
};

struct SubscribeReply {
    static constexpr MessageType kType = MessageType::subscribeReply;
    ReplyStatus status;
    CaptureError captureError = CaptureError::none;  // with result captureFailed
    uint32_t subscriptionId = 0;                     // nonzero on success
    RingGeometry ring;
};

struct UnsubscribeReply {
    static constexpr MessageType kType = MessageType::unsubscribeReply;
    ReplyStatus status;
};

// What became of the request for a driver's panel; the values match ControlPanelOutcome.
enum class PanelOutcome : uint8_t { shown = 0, noPanel = 1, refused = 2, unavailable = 3 };

struct ControlPanelReply {
    static constexpr MessageType kType = MessageType::controlPanelReply;
    ReplyStatus status;
    PanelOutcome outcome = PanelOutcome::unavailable;
};

struct SubscriptionStatistics {
    int64_t captured = 0;    // buffers the driver's thread offered to the ring
    int64_t delivered = 0;   // buffers the client took from it
    int64_t dropped = 0;     // buffers dropped because the ring was full
    int64_t driverLost = 0;  // buffers the driver lost; -1: not known
    uint32_t restarts = 0;   // restarts of the driver within the subscription
    int32_t slots = 0;
    int32_t highWater = 0;
};

struct StatisticsReply {
    static constexpr MessageType kType = MessageType::statisticsReply;
    ReplyStatus status;
    SubscriptionStatistics statistics;
};

// One subscriber of a session as the host serves it.
struct SubscriberEntry {
    uint32_t processId = 0;  // the client's
    uint8_t pointerBits = 0;
    int32_t firstInput = 0;
    int32_t inputCount = 0;  // the inputs it captures
    OutputSampleFormat outputFormat = OutputSampleFormat::int16;
    int64_t captured = 0;
    int64_t delivered = 0;
    int64_t dropped = 0;
};

struct SessionEntry {
    std::string driverName;
    double sampleRate = 0.0;   // the session's; 0 while it does not run
    int32_t bufferFrames = 0;  // frames per driver buffer
    std::vector<SubscriberEntry> subscribers;  // at most kMaxListedSubscribers
};

struct SessionListReply {
    static constexpr MessageType kType = MessageType::sessionListReply;
    ReplyStatus status;
    std::vector<SessionEntry> sessions;  // at most kMaxListedSessions
};

// ---- events (host to client, request id 0)

// The subscription's run ended, or its start failed after the reply.
struct RunFailed {
    static constexpr MessageType kType = MessageType::runFailed;
    uint32_t subscriptionId = 0;
    CaptureError error = CaptureError::none;
    std::string text;
};

// The driver was restarted: the next buffer does not follow the last one seamlessly.
struct StreamRestarted {
    static constexpr MessageType kType = MessageType::streamRestarted;
    uint32_t subscriptionId = 0;
    uint32_t restarts = 0;  // within the subscription, this one included
};

// The host ends: every subscription of the connection is over.
struct HostEnding {
    static constexpr MessageType kType = MessageType::hostEnding;
    std::string text;
};

// The CaptureRequest a subscription asks for.
CaptureRequest captureRequestOf(const Subscribe &subscribe);

}  // namespace host_protocol
