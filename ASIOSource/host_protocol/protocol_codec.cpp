/*
 * Turns frame headers and message bodies into bytes and back, with one writeFields and readFields
 * pair for each message. The order of the calls is the wire layout and no field is tagged, so a
 * change to one half of a pair needs the same change in the other. Readers return nothing: a value
 * outside the protocol is reported with in.outOfRange(), and in.ok() is asked where a later step
 * depends on what came before. A message may therefore be partly filled after a failed read and
 * means something only when the reader ended ok.
 */
#include "ASIOSource/host_protocol/protocol_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace host_protocol {

namespace {

// Highest rate a subscription may name, far above any card's.
constexpr double kMaxRequestRate = 10'000'000.0;

template <size_t N>
void writeChars(WireWriter &out, const char (&chars)[N])
{
    // The search for the terminator stops at N - 1, so an array without one is not read past its
    // end. A char[32] sends at most 31 bytes.
    out.string(std::string(chars, strnlen(chars, N - 1)), N - 1, StringKind::registryBytes);
}

template <size_t N>
void readChars(WireReader &in, char (&chars)[N])
{
    std::string value;
    in.string(value, N - 1, StringKind::registryBytes);
    // The copy relies on in.string keeping the value within N - 1 bytes. Clearing the whole array
    // first then guarantees a terminator and leaves nothing of an earlier, longer string.
    std::memset(chars, 0, N);
    std::memcpy(chars, value.data(), value.size());
}

void writeText(WireWriter &out, const std::string &text, uint32_t cap = kMaxTextBytes)
{
    out.string(text, cap, StringKind::text);
}

void readText(WireReader &in, std::string &text, uint32_t cap = kMaxTextBytes)
{
    in.string(text, cap, StringKind::text);
}

// Names travel as registryBytes, not as text, so a name field needs this pair on both sides rather
// than writeText and readText.
void writeName(WireWriter &out, const std::string &name) { out.string(name, kMaxNameBytes, StringKind::registryBytes); }
void readName(WireReader &in, std::string &name) { in.string(name, kMaxNameBytes, StringKind::registryBytes); }

void writeStatus(WireWriter &out, const ReplyStatus &status)
{
    // Every reply body starts with this pair, result first, so a reply's outcome can be read
    // before the fields that are particular to it.
    out.u32(static_cast<uint32_t>(status.result));
    writeText(out, status.text);
}

void readStatus(WireReader &in, ReplyStatus &status)
{
    status.result = static_cast<ProtocolResult>(in.u32());
    readText(in, status.text);
}

void writeCaptureError(WireWriter &out, CaptureError error) { out.i32(static_cast<int32_t>(error)); }

CaptureError readCaptureError(WireReader &in)
{
    const int32_t code = in.i32();
    // The number is checked before the cast, so no CaptureError without an enumerator range behind
    // it gets out. The none returned here is only a filler: the reader has already been marked as
    // failed.
    if (code < 0 || code > kLastCaptureError) {
        in.outOfRange();
        return CaptureError::none;
    }
    return static_cast<CaptureError>(code);
}

double readRate(WireReader &in)
{
    const double rate = in.f64();
    // The range is tested in the positive and then negated because comparisons with NaN are false;
    // testing rate < 0 or rate > limit would let NaN through. Zero and the limit itself are
    // accepted.
    if (!(rate >= 0.0 && rate <= kMaxRequestRate)) {  // NaN fails too
        in.outOfRange();
        return 0.0;
    }
    return rate;
}

// The input records a probe fills: inputs 0 .. min(numInputChannels, kMaxInputBuffers)-1.
uint32_t probedChannels(const DriverInfo &info)
{
    // Writer and reader both derive the record count here. A driver that reports -1 inputs gives 0
    // records, and one that reports more than kMaxInputBuffers gives kMaxInputBuffers, which keeps
    // the index into channelInfos within that limit.
    return static_cast<uint32_t>(std::clamp(info.numInputChannels, 0, kMaxInputBuffers));
}

// The least a channel record takes: five 32-bit integers and two bytes for an empty name, 22 in
// all.
constexpr size_t kChannelRecordBytes = 5 * 4 + 2;

}  // namespace

void writeHeader(std::vector<uint8_t> &out, const FrameHeader &header)
{
    // Twenty bytes, 4 + 2 + 2 + 2 + 2 + 4 + 4, in the order readHeader takes them.
    WireWriter writer(out);
    writer.u32(header.magic);
    writer.u16(header.major);
    writer.u16(header.minor);
    writer.u16(header.type);
    writer.u16(header.flags);
    writer.u32(header.bodyBytes);
    writer.u32(header.requestId);
}

ProtocolResult readHeader(const uint8_t *bytes, FrameHeader *header)
{
    // No size is passed in, so the caller must already hold kHeaderBytes bytes.
    WireReader in(bytes, kHeaderBytes);
    header->magic = in.u32();
    header->major = in.u16();
    header->minor = in.u16();
    header->type = in.u16();
    header->flags = in.u16();
    header->bodyBytes = in.u32();
    header->requestId = in.u32();
    // All fields are stored before the first check, so the caller can still see the request id of
    // a refused header. Version and type are not judged here: a hello of another major version has
    // to get through to be answered with a refusal.
    if (header->magic != kMagic)
        return ProtocolResult::badMagic;
    if (header->flags != 0)
        return ProtocolResult::badHeader;
    // The announced length is bounded here, before a caller acts on it; a body of exactly
    // kMaxBodyBytes passes.
    if (header->bodyBytes > kMaxBodyBytes)
        return ProtocolResult::oversized;
    return ProtocolResult::ok;
}

// ---- requests

void writeFields(WireWriter &out, const Hello &m)
{
    out.u32(m.processId);
    out.u8(m.pointerBits);
    // The account text has its own cap. The reader must use the same one, or it could refuse what
    // this side is able to write.
    writeText(out, m.userSid, kMaxAccountTextBytes);
    out.u64(m.logonSession);
}

void readFields(WireReader &in, Hello &m)
{
    m.processId = in.u32();
    m.pointerBits = in.u8();
    // Only the two pointer widths are valid. The value stays in the message, but the failed reader
    // makes the whole hello invalid.
    if (m.pointerBits != 32 && m.pointerBits != 64)
        in.outOfRange();
    readText(in, m.userSid, kMaxAccountTextBytes);
    m.logonSession = in.u64();
}

// There are no fields to send: the frame's type is the whole request.
void writeFields(WireWriter &, const ListDrivers &) {}
void readFields(WireReader &, ListDrivers &) {}

void writeFields(WireWriter &out, const ProbeDriver &m) { writeName(out, m.driverName); }
void readFields(WireReader &in, ProbeDriver &m) { readName(in, m.driverName); }

void writeFields(WireWriter &out, const Subscribe &m)
{
    writeName(out, m.driverName);
    out.i32(m.firstInput);
    out.i32(m.inputCount);
    out.u8(static_cast<uint8_t>(m.outputFormat));
    out.f64(m.sampleRate);
    out.f64(m.formatRate);
    out.u32(m.ringBuffers);
}

void readFields(WireReader &in, Subscribe &m)
{
    readName(in, m.driverName);
    m.firstInput = in.i32();
    m.inputCount = in.i32();
    // The format stays a plain byte until the checks below pass, so outputFormat never receives a
    // number outside its range.
    const uint8_t format = in.u8();
    m.sampleRate = readRate(in);
    m.formatRate = readRate(in);
    m.ringBuffers = in.u32();
    // Each value is checked on its own against the protocol's limits; how many inputs the driver
    // really has is not known here. firstInput counts from 0, so kMaxInputBuffers itself is
    // already too high, while inputCount may be 0 and may equal kMaxCapturedInputs. The two rates
    // have been checked by readRate.
    if (m.firstInput < 0 || m.firstInput >= kMaxInputBuffers || m.inputCount < 0 ||
        m.inputCount > kMaxCapturedInputs || format >= kOutputSampleFormats || m.ringBuffers < kMinRingBuffers ||
        m.ringBuffers > kMaxRingBuffers)
        in.outOfRange();
    else
        m.outputFormat = static_cast<OutputSampleFormat>(format);
}

void writeFields(WireWriter &out, const Unsubscribe &m) { out.u32(m.subscriptionId); }
void readFields(WireReader &in, Unsubscribe &m) { m.subscriptionId = in.u32(); }

void writeFields(WireWriter &out, const OpenControlPanel &m) { writeName(out, m.driverName); }
void readFields(WireReader &in, OpenControlPanel &m) { readName(in, m.driverName); }

void writeFields(WireWriter &out, const StatisticsRequest &m) { out.u32(m.subscriptionId); }
void readFields(WireReader &in, StatisticsRequest &m) { m.subscriptionId = in.u32(); }

void writeFields(WireWriter &, const ListSessions &) {}
void readFields(WireReader &, ListSessions &) {}

// ---- replies

void writeFields(WireWriter &out, const ErrorReply &m) { writeStatus(out, m.status); }
void readFields(WireReader &in, ErrorReply &m) { readStatus(in, m.status); }

void writeFields(WireWriter &out, const HelloReply &m)
{
    // The status and both version numbers must stay first and in this order: they are the part a
    // client of another major version reads.
    writeStatus(out, m.status);
    out.u16(m.hostMajor);
    out.u16(m.hostMinor);
    out.u32(m.hostProcessId);
    out.u8(m.hostPointerBits);
}

void readFields(WireReader &in, HelloReply &m)
{
    readStatus(in, m.status);
    m.hostMajor = in.u16();
    m.hostMinor = in.u16();
    // A host of another major version lays out the rest its own way: only the part that
    // every version shares is read.
    if (in.ok() && m.hostMajor != kMajorVersion) {
        // The remaining bytes are passed over rather than interpreted, so a foreign layout is not
        // taken for a malformed body. The host's process id and pointer width keep the values they
        // had. The test of in.ok() matters because after a failed read hostMajor may not be what
        // the host sent.
        in.skipRest();
        return;
    }
    m.hostProcessId = in.u32();
    m.hostPointerBits = in.u8();
}

void writeFields(WireWriter &out, const DriverListReply &m)
{
    writeStatus(out, m.status);
    // A longer list is cut, not refused: with three drivers over the limit the last three are left
    // out. The count written is the shortened one, so it agrees with the entries that follow and
    // with the reader's limit.
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(m.drivers.size(), kMaxDrivers));
    out.u32(count);
    for (uint32_t i = 0; i < count; ++i) {
        const DriverEntry &driver = m.drivers[i];
        writeName(out, driver.keyName);
        writeName(out, driver.name);
        writeName(out, driver.displayName);
        out.guid(driver.classId);
    }
}

void readFields(WireReader &in, DriverListReply &m)
{
    readStatus(in, m.status);
    // The least an entry takes is three empty names of two bytes each and a 16-byte class id, 22
    // bytes. in.count is given that and the limit before resize allocates for the count.
    const uint32_t count = in.count(kMaxDrivers, 3 * 2 + 16);
    m.drivers.resize(count);
    for (DriverEntry &driver : m.drivers) {
        readName(in, driver.keyName);
        readName(in, driver.name);
        readName(in, driver.displayName);
        in.guid(driver.classId);
    }
}

void writeFields(WireWriter &out, const ProbeReply &m)
{
    writeStatus(out, m.status);
    out.i32(m.creation);
    out.boolean(m.probed);
    const DriverInfo &info = m.info;
    out.i32(info.identity.asioVersion);
    out.i32(info.identity.driverVersion);
    writeChars(out, info.identity.name);
    writeChars(out, info.identity.errorMessage);
    // Six values of the same width in a row: if this list and the reader's differed in order,
    // values would change places without any read failing.
    for (int32_t value : {info.numInputChannels, info.numOutputChannels, info.minSize, info.maxSize,
                          info.preferredSize, info.granularity})
        out.i32(value);
    out.f64(info.sampleRate);
    out.boolean(info.outputReadySupported);
    out.i32(info.inputLatency);
    out.i32(info.outputLatency);
    out.u32(info.acceptedRates);
    // The count is derived from numInputChannels, not taken from a field of its own, and it is
    // still sent so that the reader can compare the two.
    const uint32_t channels = probedChannels(info);
    out.u32(channels);
    for (uint32_t i = 0; i < channels; ++i) {
        const ASIOChannelInfo &channel = info.channelInfos[i];
        for (int32_t value : {channel.channel, channel.isInput, channel.isActive, channel.channelGroup, channel.type})
            out.i32(value);
        writeChars(out, channel.name);
    }
}

void readFields(WireReader &in, ProbeReply &m)
{
    readStatus(in, m.status);
    m.creation = in.i32();
    m.probed = in.boolean();
    DriverInfo &info = m.info;
    info.identity.asioVersion = in.i32();
    info.identity.driverVersion = in.i32();
    readChars(in, info.identity.name);
    readChars(in, info.identity.errorMessage);
    for (int32_t *value : {&info.numInputChannels, &info.numOutputChannels, &info.minSize, &info.maxSize,
                           &info.preferredSize, &info.granularity})
        *value = in.i32();
    info.sampleRate = in.f64();
    info.outputReadySupported = in.boolean();
    info.inputLatency = in.i32();
    info.outputLatency = in.i32();
    info.acceptedRates = in.u32();
    // Each standard rate has one bit, counted from the lowest. If kStandardRateCount were 3,
    // binary 111 would pass and binary 1000 would be refused, because a bit is left after the
    // shift.
    if (info.acceptedRates >> kStandardRateCount != 0)
        in.outOfRange();
    const uint32_t channels = in.count(static_cast<uint32_t>(kMaxInputBuffers), kChannelRecordBytes);
    // The record count must be the one numInputChannels implies; two inputs announced with one
    // record are refused. Code that later goes by numInputChannels can then rely on each input up
    // to kMaxInputBuffers having its record.
    if (in.ok() && channels != probedChannels(info))
        in.outOfRange();
    // The loop ends at the first failure, and after a count mismatch it does not start.
    for (uint32_t i = 0; i < channels && in.ok(); ++i) {
        ASIOChannelInfo &channel = info.channelInfos[i];
        for (int32_t *value : {&channel.channel, &channel.isInput, &channel.isActive, &channel.channelGroup, &channel.type})
            *value = in.i32();
        readChars(in, channel.name);
    }
}

void writeFields(WireWriter &out, const SubscribeReply &m)
{
    // The same fields are written whether the subscription was granted or not, so the layout does
    // not depend on the outcome. A refused subscription sends its id and ring as they stand in the
    // message.
    writeStatus(out, m.status);
    writeCaptureError(out, m.captureError);
    out.u32(m.subscriptionId);
    const RingGeometry &ring = m.ring;
    writeText(out, ring.mappingName, kMaxObjectNameBytes);
    writeText(out, ring.wakeEventName, kMaxObjectNameBytes);
    out.u64(ring.mappingBytes);
    out.u32(ring.slotCount);
    out.u32(ring.slotBytes);
    out.i32(ring.bufferFrames);
    out.i32(ring.bytesPerFrame);
    out.i32(ring.channelCount);
    out.f64(ring.sampleRate);
    out.i32(ring.inputLatency);
}

void readFields(WireReader &in, SubscribeReply &m)
{
    readStatus(in, m.status);
    m.captureError = readCaptureError(in);
    m.subscriptionId = in.u32();
    RingGeometry &ring = m.ring;
    // Both object names are held to kMaxObjectNameBytes, as in the writer, rather than to the
    // general text limit.
    readText(in, ring.mappingName, kMaxObjectNameBytes);
    readText(in, ring.wakeEventName, kMaxObjectNameBytes);
    ring.mappingBytes = in.u64();
    ring.slotCount = in.u32();
    ring.slotBytes = in.u32();
    ring.bufferFrames = in.i32();
    ring.bytesPerFrame = in.i32();
    ring.channelCount = in.i32();
    ring.sampleRate = in.f64();
    ring.inputLatency = in.i32();
}

void writeFields(WireWriter &out, const UnsubscribeReply &m) { writeStatus(out, m.status); }
void readFields(WireReader &in, UnsubscribeReply &m) { readStatus(in, m.status); }

void writeFields(WireWriter &out, const ControlPanelReply &m)
{
    writeStatus(out, m.status);
    out.u8(static_cast<uint8_t>(m.outcome));
}

void readFields(WireReader &in, ControlPanelReply &m)
{
    readStatus(in, m.status);
    const uint8_t outcome = in.u8();
    // unavailable is the highest outcome accepted. An enumerator added after it would be refused
    // until this bound moves with it.
    if (outcome > static_cast<uint8_t>(PanelOutcome::unavailable))
        in.outOfRange();
    else
        m.outcome = static_cast<PanelOutcome>(outcome);
}

void writeFields(WireWriter &out, const StatisticsReply &m)
{
    writeStatus(out, m.status);
    const SubscriptionStatistics &s = m.statistics;
    // After the status come 44 bytes: four 64-bit counts, then three 32-bit values. The reader
    // lists the counts in this same order, and a swap would go unnoticed because their widths are
    // equal.
    for (int64_t value : {s.captured, s.delivered, s.dropped, s.driverLost})
        out.i64(value);
    out.u32(s.restarts);
    out.i32(s.slots);
    out.i32(s.highWater);
}

void readFields(WireReader &in, StatisticsReply &m)
{
    readStatus(in, m.status);
    SubscriptionStatistics &s = m.statistics;
    for (int64_t *value : {&s.captured, &s.delivered, &s.dropped, &s.driverLost})
        *value = in.i64();
    s.restarts = in.u32();
    s.slots = in.i32();
    s.highWater = in.i32();
}

namespace {

// Process id, pointer bits, first input, input count, format, three counts.
constexpr size_t kSubscriberEntryBytes = 4 + 1 + 4 + 4 + 1 + 3 * 8;

}  // namespace

void writeFields(WireWriter &out, const SessionListReply &m)
{
    writeStatus(out, m.status);
    // Sessions beyond the limit are left out without a sign in the reply, so a full list may not
    // be the complete one.
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(m.sessions.size(), kMaxListedSessions));
    out.u32(count);
    for (uint32_t i = 0; i < count; ++i) {
        const SessionEntry &session = m.sessions[i];
        writeName(out, session.driverName);
        out.f64(session.sampleRate);
        out.i32(session.bufferFrames);
        // Subscribers are cut for each session separately; one crowded session does not shorten
        // the lists of the others.
        const uint32_t subscribers =
            static_cast<uint32_t>(std::min<size_t>(session.subscribers.size(), kMaxListedSubscribers));
        out.u32(subscribers);
        for (uint32_t j = 0; j < subscribers; ++j) {
            const SubscriberEntry &subscriber = session.subscribers[j];
            out.u32(subscriber.processId);
            out.u8(subscriber.pointerBits);
            out.i32(subscriber.firstInput);
            out.i32(subscriber.inputCount);
            out.u8(static_cast<uint8_t>(subscriber.outputFormat));
            for (int64_t value : {subscriber.captured, subscriber.delivered, subscriber.dropped})
                out.i64(value);
        }
    }
}

void readFields(WireReader &in, SessionListReply &m)
{
    readStatus(in, m.status);
    // The least a session takes is an empty name of 2 bytes, the rate of 8, the buffer frames of 4
    // and the subscriber count of 4, 18 bytes with no subscribers.
    const uint32_t count = in.count(kMaxListedSessions, 2 + 8 + 4 + 4);
    m.sessions.resize(count);
    for (SessionEntry &session : m.sessions) {
        readName(in, session.driverName);
        // The rate goes through the same range check as a request's, so one session with a rate
        // outside it fails the whole reply.
        session.sampleRate = readRate(in);
        session.bufferFrames = in.i32();
        // A subscriber has no part of variable length, so its 38 bytes are the exact size and not
        // just the least.
        const uint32_t subscribers = in.count(kMaxListedSubscribers, kSubscriberEntryBytes);
        session.subscribers.resize(subscribers);
        for (SubscriberEntry &subscriber : session.subscribers) {
            subscriber.processId = in.u32();
            subscriber.pointerBits = in.u8();
            subscriber.firstInput = in.i32();
            subscriber.inputCount = in.i32();
            const uint8_t format = in.u8();
            if (format >= kOutputSampleFormats)
                in.outOfRange();
            else
                subscriber.outputFormat = static_cast<OutputSampleFormat>(format);
            for (int64_t *value : {&subscriber.captured, &subscriber.delivered, &subscriber.dropped})
                *value = in.i64();
        }
        // Stops before the next session once something failed. The vector already has its full
        // length by then, so the sessions not reached are present but hold only their initial
        // values.
        if (!in.ok())
            break;
    }
}

// ---- events

void writeFields(WireWriter &out, const RunFailed &m)
{
    out.u32(m.subscriptionId);
    // Sent as a signed 32-bit number, the form that readCaptureError checks against its range on
    // the other side.
    writeCaptureError(out, m.error);
    writeText(out, m.text);
}

void readFields(WireReader &in, RunFailed &m)
{
    m.subscriptionId = in.u32();
    m.error = readCaptureError(in);
    readText(in, m.text);
}

void writeFields(WireWriter &out, const StreamRestarted &m)
{
    out.u32(m.subscriptionId);
    out.u32(m.restarts);
}

void readFields(WireReader &in, StreamRestarted &m)
{
    m.subscriptionId = in.u32();
    m.restarts = in.u32();
}

void writeFields(WireWriter &out, const HostEnding &m) { writeText(out, m.text); }
void readFields(WireReader &in, HostEnding &m) { readText(in, m.text); }

CaptureRequest captureRequestOf(const Subscribe &subscribe)
{
    // The braces give any member not set below its default or zero value. The driver name and
    // ringBuffers are not carried over, so a caller that needs them must take them from the
    // Subscribe message itself.
    CaptureRequest request{};
    request.sampleRate = subscribe.sampleRate;
    request.firstInput = subscribe.firstInput;
    request.inputCount = subscribe.inputCount;
    request.outputFormat = subscribe.outputFormat;
    request.formatRate = subscribe.formatRate;
    return request;
}

}  // namespace host_protocol
