// host_session_client.exe <host folder> [<host width>]: a client process of the session tests.
// It reaches the session host of the width (its own unless named: 32 or 64) through the
// launcher, greets it and says "ready host=<id> started=<0|1> minor=<n>". Then
// it follows the lines on its standard input, answering each with one line:
//
//   subscribe <first> <count> <format 0..3> <ring buffers> <driver name>
//       -> subscribed <result> id=<id> channels=<n> frames=<n> rate=<hz> slots=<n>: <text>
//       and a thread of its own reads the ring from then on, checking every sample against
//       the simulated driver's pattern signal (int16 and int32 formats)
//   report <id>  -> report id=<id> buffers=<n> wrong=<samples> marked=<discontinuities>
//                   breaks=<unmarked gaps in frames or times> closed=<0|1> faulty=<0|1>
//   stats <id>   -> stats <result> captured=<n> delivered=<n> dropped=<n> restarts=<n>
//   sessions     -> sessions <result> count=<n>, then one line per session:
//                   session <driver>|<rate>|<frames>|<subscribers>
//   unsubscribe <id> -> unsubscribed <result>
//   wild <id>    -> wild: writes read positions no consumer may write into the ring
//   hostile      -> hostile <result>,<result>,...: the replies to malformed frames
//   wait-end     -> ended after <ms> ms events=<n> last=<type>: reads until the pipe ends
//   events       -> events <n>: <type>:<subscription>:<error> ...
//
// It ends when its input ends.
#include "ASIOSource/host_protocol/protocol_codec.h"
#include "ASIOSource/host_transport/host_launcher.h"
#include "ASIOSource/shared_ring/shared_ring_consumer.h"
#include "drivers/simulated_asio/test_signal.h"
#include "protocol_round_trip.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

using namespace host_protocol;

namespace {

int16_t asInt16(int32_t word)
{
    // The engine's conversion of a 32-bit word to 16 bits: float, scaled by 32767 / 2^31,
    // truncated.
    return static_cast<int16_t>(static_cast<double>(static_cast<float>(word)) * (32767.0 / 2147483648.0));
}

// One subscription's ring, read and checked on a thread of its own.
class RingCheck {
public:
    RingCheck(const SubscribeReply &reply, int32_t firstInput, OutputSampleFormat format)
        : m_first(firstInput), m_channels(reply.ring.channelCount), m_format(format)
    {
        m_mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, reply.ring.mappingName.c_str());
        if (m_mapping != nullptr)
            m_view = MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(reply.ring.mappingBytes));
        if (m_view != nullptr && m_consumer.attach(m_view, reply.ring.mappingBytes, reply.ring.wakeEventName.c_str()))
            m_reader = std::thread([this] { read(); });
    }

    ~RingCheck()
    {
        stopReading();
        m_consumer.detach();
        if (m_view != nullptr)
            UnmapViewOfFile(m_view);
        if (m_mapping != nullptr)
            CloseHandle(m_mapping);
    }

    bool attached() const { return m_reader.joinable(); }

    // Writes positions that no sound consumer writes: taken far beyond what was published.
    // The reader stops first, so that no take of its own puts sound positions back before the
    // host looks.
    void writeWildPositions()
    {
        stopReading();
        sharedRingConsumer(static_cast<uint8_t *>(m_view)).taken.store(uint64_t{1} << 60);
        sharedRingConsumer(static_cast<uint8_t *>(m_view)).freed.store(uint64_t{1} << 61);
    }

    std::string report() const
    {
        char line[256];
        std::snprintf(line, sizeof line, "buffers=%lld wrong=%lld marked=%lld breaks=%lld closed=%d faulty=%d",
                      static_cast<long long>(m_buffers.load()), static_cast<long long>(m_wrong.load()),
                      static_cast<long long>(m_marked.load()), static_cast<long long>(m_breaks.load()),
                      m_consumer.closed() ? 1 : 0, m_consumer.hostFoundUsFaulty() ? 1 : 0);
        return line;
    }

private:
    void stopReading()
    {
        m_stop = true;
        m_consumer.wake();
        if (m_reader.joinable())
            m_reader.join();
    }

    int64_t wrongSamples(const AudioFrame &buffer) const
    {
        int64_t wrong = 0;
        const int32_t frames = buffer.frameCount;
        const size_t sampleBytes = m_format == OutputSampleFormat::int16 ? 2 : 4;
        if (static_cast<size_t>(buffer.byteCount) != sampleBytes * frames * m_channels)
            return int64_t{frames} * m_channels;
        for (int32_t i = 0; i < frames; ++i) {
            for (int32_t c = 0; c < m_channels; ++c) {
                const int32_t word = patternSample(m_first + c, static_cast<uint64_t>(buffer.firstFrame + i));
                const size_t at = (static_cast<size_t>(i) * m_channels + c) * sampleBytes;
                if (m_format == OutputSampleFormat::int16) {
                    int16_t sample;
                    std::memcpy(&sample, buffer.data + at, 2);
                    wrong += sample != asInt16(word);
                } else {
                    int32_t sample;
                    std::memcpy(&sample, buffer.data + at, 4);
                    wrong += sample != word;
                }
            }
        }
        return wrong;
    }

    void read()
    {
        bool first = true;
        int64_t nextFrame = 0;
        int64_t nextTime = 0;
        while (!m_stop) {
            const SharedRingConsumer::Slot *slot = m_consumer.front();
            if (slot == nullptr) {
                if (m_consumer.faulty())
                    return;
                m_consumer.waitForData(50);
                continue;
            }
            const AudioFrame &buffer = slot->buffer;
            m_wrong += wrongSamples(buffer);
            if (slot->discontinuity)
                ++m_marked;
            else if (!first && (buffer.firstFrame != nextFrame || buffer.startTime != nextTime))
                ++m_breaks;
            first = false;
            nextFrame = buffer.firstFrame + buffer.frameCount;
            nextTime = buffer.stopTime;
            m_consumer.take();
            m_consumer.finish(true);
            ++m_buffers;
        }
    }

    const int32_t m_first;
    const int32_t m_channels;
    const OutputSampleFormat m_format;
    HANDLE m_mapping = nullptr;
    void *m_view = nullptr;
    SharedRingConsumer m_consumer;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_buffers{0};
    std::atomic<int64_t> m_wrong{0};
    std::atomic<int64_t> m_marked{0};
    std::atomic<int64_t> m_breaks{0};
};

// Frames that the host must refuse one by one while it goes on serving.
std::vector<std::vector<uint8_t>> hostileFrames(uint16_t minor)
{
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> truncated = encodeFrame(Subscribe{}, 7, minor);
    truncated[12] = 3;  // the body says 3 bytes: a name's length and one byte of it
    truncated.resize(kHeaderBytes + 3);
    frames.push_back(truncated);
    Subscribe wild;
    wild.driverName = "Simulated ASIO Driver";
    wild.firstInput = 4000;
    wild.ringBuffers = 1u << 30;
    frames.push_back(encodeFrame(wild, 8, minor));
    std::vector<uint8_t> unknown = encodeFrame(ListDrivers{}, 9, minor);
    unknown[8] = 0x77;
    frames.push_back(unknown);
    frames.push_back(encodeFrame(Unsubscribe{12345}, 10, minor));
    frames.push_back(encodeFrame(StatisticsRequest{0}, 11, minor));
    std::vector<uint8_t> trailing = encodeFrame(ListDrivers{}, 12, minor);
    trailing.push_back(0xee);
    trailing[12] = 1;
    frames.push_back(trailing);
    frames.push_back(encodeFrame(Hello{}, 13, minor));
    return frames;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::printf("usage: host_session_client <host folder> [<host width>]\n");
        return 2;
    }
    const uint8_t width = argc == 3 ? static_cast<uint8_t>(std::atoi(argv[2])) : host_transport::kOwnPointerBits;
    host_transport::HostPipe link;
    std::string reason;
    const HRESULT hr = host_transport::connectToHost(width, argv[1],
                                                     host_transport::kHostStartWaitMs, &link, &reason);
    if (FAILED(hr)) {
        std::printf("failed 0x%08lx %s\n", static_cast<unsigned long>(hr), reason.c_str());
        return 1;
    }
    host_transport_testing::ProtocolRoundTrip host(link.pipe);
    HelloReply hello;
    ProtocolResult result = ProtocolResult::ok;
    if (FAILED(host.open()) || (result = host.hello(&hello)) != ProtocolResult::ok) {
        std::printf("failed %s\n", resultText(result));
        return 1;
    }
    std::printf("ready host=%lu started=%d minor=%u\n", static_cast<unsigned long>(hello.hostProcessId),
                link.started ? 1 : 0, static_cast<unsigned>(hello.hostMinor));
    std::fflush(stdout);

    std::map<uint32_t, std::unique_ptr<RingCheck>> rings;
    char line[512];
    while (std::fgets(line, sizeof line, stdin)) {
        line[std::strcspn(line, "\r\n")] = 0;
        unsigned id = 0;
        int first = 0, count = 0, format = 0;
        unsigned ringBuffers = 0;
        int name = 0;
        if (std::sscanf(line, "subscribe %d %d %d %u %n", &first, &count, &format, &ringBuffers, &name) == 4 &&
            name > 0) {
            Subscribe request;
            request.driverName = line + name;
            request.firstInput = first;
            request.inputCount = count;
            request.outputFormat = static_cast<OutputSampleFormat>(format);
            request.ringBuffers = ringBuffers;
            SubscribeReply reply;
            result = host.ask(request, &reply);
            if (result == ProtocolResult::ok) {
                auto check = std::make_unique<RingCheck>(reply, first, request.outputFormat);
                if (!check->attached())
                    reply.status.text = "the ring cannot be mapped";
                rings[reply.subscriptionId] = std::move(check);
            }
            std::printf("subscribed %s id=%u channels=%d frames=%d rate=%.0f slots=%u: %s\n", resultText(result),
                        static_cast<unsigned>(reply.subscriptionId), static_cast<int>(reply.ring.channelCount),
                        static_cast<int>(reply.ring.bufferFrames), reply.ring.sampleRate,
                        static_cast<unsigned>(reply.ring.slotCount), reply.status.text.c_str());
        } else if (std::sscanf(line, "report %u", &id) == 1) {
            auto found = rings.find(id);
            std::printf("report id=%u %s\n", id, found != rings.end() ? found->second->report().c_str() : "none");
        } else if (std::sscanf(line, "stats %u", &id) == 1) {
            StatisticsReply reply;
            result = host.ask(StatisticsRequest{id}, &reply);
            const SubscriptionStatistics &s = reply.statistics;
            std::printf("stats %s captured=%lld delivered=%lld dropped=%lld restarts=%u\n", resultText(result),
                        static_cast<long long>(s.captured), static_cast<long long>(s.delivered),
                        static_cast<long long>(s.dropped), static_cast<unsigned>(s.restarts));
        } else if (std::strcmp(line, "sessions") == 0) {
            SessionListReply reply;
            result = host.ask(ListSessions{}, &reply);
            std::printf("sessions %s count=%zu\n", resultText(result), reply.sessions.size());
            for (const SessionEntry &session : reply.sessions) {
                std::printf("session %s|%.0f|%d|%zu", session.driverName.c_str(), session.sampleRate,
                            static_cast<int>(session.bufferFrames), session.subscribers.size());
                for (const SubscriberEntry &subscriber : session.subscribers)
                    std::printf("|%lu:%u:%d:%d:%d", static_cast<unsigned long>(subscriber.processId),
                                static_cast<unsigned>(subscriber.pointerBits), static_cast<int>(subscriber.firstInput),
                                static_cast<int>(subscriber.inputCount), static_cast<int>(subscriber.outputFormat));
                std::printf("\n");
            }
        } else if (std::sscanf(line, "unsubscribe %u", &id) == 1) {
            UnsubscribeReply reply;
            result = host.ask(Unsubscribe{id}, &reply);
            rings.erase(id);
            std::printf("unsubscribed %s\n", resultText(result));
        } else if (std::sscanf(line, "wild %u", &id) == 1) {
            auto found = rings.find(id);
            if (found != rings.end())
                found->second->writeWildPositions();
            std::printf("wild %s\n", found != rings.end() ? "written" : "none");
        } else if (std::strcmp(line, "hostile") == 0) {
            std::string results;
            for (const std::vector<uint8_t> &frame : hostileFrames(hello.hostMinor))
                results += std::string(results.empty() ? "" : ",") + resultText(host.sendRaw(frame));
            std::printf("hostile %s\n", results.c_str());
        } else if (std::strcmp(line, "wait-end") == 0) {
            const ULONGLONG from = GetTickCount64();
            const bool ended = host.readUntilEnd();
            const auto &events = host.events();
            std::printf("ended %d after %llu ms events=%zu last=0x%04x\n", ended ? 1 : 0,
                        static_cast<unsigned long long>(GetTickCount64() - from), events.size(),
                        events.empty() ? 0u : static_cast<unsigned>(events.back().type));
        } else if (std::strcmp(line, "events") == 0) {
            std::printf("events %zu:", host.events().size());
            for (const host_transport_testing::ReceivedEvent &event : host.events())
                std::printf(" 0x%04x:%u:%d", static_cast<unsigned>(event.type), static_cast<unsigned>(event.subscriptionId),
                            static_cast<int>(event.error));
            std::printf("\n");
        } else {
            std::printf("unknown command: %s\n", line);
        }
        std::fflush(stdout);
    }
    return 0;
}
