// What the recorder says of the session hosts' sessions: the --sessions report and the notice
// of the other programs that share the recorded driver.
#include "tools/asio_record/host_session_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host_protocol::SessionEntry;
using host_protocol::SubscriberEntry;

// Compares the texts that describeSessions and sharingNotice make of session lists built by hand,
// so no session host has to run. The two small builders fill one subscriber and one session, and
// twoHosts joins their results into the sample that both tests read. The report and the notices
// are compared as whole strings, so a change to the sample has to be carried into the expected
// texts.
SubscriberEntry subscriber(uint32_t process, uint8_t bits, int32_t first, int32_t count, OutputSampleFormat format,
                           int64_t dropped = 0)
{
    SubscriberEntry entry;
    entry.processId = process;
    entry.pointerBits = bits;
    entry.firstInput = first;
    entry.inputCount = count;
    entry.outputFormat = format;
    // The captured count stays at 100 and delivered gives way to dropped, so the two add up to it:
    // 3 dropped leaves 97 delivered, as the report's second subscriber line shows.
    entry.captured = 100;
    entry.delivered = 100 - dropped;
    entry.dropped = dropped;
    return entry;
}

SessionEntry session(const std::string &driver, double rate, std::vector<SubscriberEntry> subscribers)
{
    SessionEntry entry;
    entry.driverName = driver;
    entry.sampleRate = rate;
    // A session at rate 0 has no buffers either; the report prints "not running" for it in place
    // of the two figures.
    entry.bufferFrames = rate > 0 ? 256 : 0;
    entry.subscribers = std::move(subscribers);
    return entry;
}

// A 64-bit host with two sessions, one shared by three processes (one of them twice), and a
// 32-bit host with one session.
std::vector<HostSessionList> twoHosts()
{
    HostSessionList wide{64, 4000, {}};
    // The first input counts from 0 here and from 1 in the report: first 2 with count 6 reads
    // "inputs 3-8", and first 7 with count 1 reads "input 8".
    wide.sessions.push_back(session("Card", 48000.0,
                                    {subscriber(100, 64, 0, 2, OutputSampleFormat::int16),
                                     subscriber(200, 32, 2, 6, OutputSampleFormat::float32, 3),
                                     subscriber(300, 64, 7, 1, OutputSampleFormat::int24),
                                     subscriber(200, 32, 0, 2, OutputSampleFormat::int32)}));
    wide.sessions.push_back(session("Idle Card", 0.0, {subscriber(100, 64, 0, 2, OutputSampleFormat::int16)}));
    HostSessionList narrow{32, 5000, {}};
    narrow.sessions.push_back(session("Old Card", 44100.0, {subscriber(400, 32, 0, 2, OutputSampleFormat::int16)}));
    return {wide, narrow};
}

TEST(HostSessionList, theReportNamesEachHostSessionAndSubscriber)
{
    // Process 200 keeps both of its lines under "Card", since the report lists subscriptions and
    // doesn't merge them by process.
    EXPECT_EQ(describeSessions(twoHosts()),
              "Session host (64-bit, process 4000): 2 sessions\n"
              "  \"Card\": 48000 Hz, 256 frames per buffer, 4 subscribers\n"
              "    process 100 (64-bit): inputs 1-2, 16-bit, buffers captured 100, delivered 100, dropped 0\n"
              "    process 200 (32-bit): inputs 3-8, float, buffers captured 100, delivered 97, dropped 3\n"
              "    process 300 (64-bit): input 8, 24-bit, buffers captured 100, delivered 100, dropped 0\n"
              "    process 200 (32-bit): inputs 1-2, 32-bit, buffers captured 100, delivered 100, dropped 0\n"
              "  \"Idle Card\": not running, 1 subscriber\n"
              "    process 100 (64-bit): inputs 1-2, 16-bit, buffers captured 100, delivered 100, dropped 0\n"
              "Session host (32-bit, process 5000): 1 session\n"
              "  \"Old Card\": 44100 Hz, 256 frames per buffer, 1 subscriber\n"
              "    process 400 (32-bit): inputs 1-2, 16-bit, buffers captured 100, delivered 100, dropped 0\n");
    EXPECT_EQ(describeSessions({}), "No session host runs: no driver is shared.\n");
}

TEST(HostSessionList, theNoticeCountsTheOtherProcessesOnTheRecordedDriverOnce)
{
    const std::vector<HostSessionList> hosts = twoHosts();
    // Own process 100 leaves the subscribers 200, 300 and 200 on "Card", which count as two
    // programs. An own process that isn't subscribed, such as 999, takes nothing away, and the
    // notice is empty when nobody else is left or the driver isn't listed.
    const struct {
        const char *driver;
        uint32_t own;
        const char *notice;
    } cases[] = {
        {"Card", 100, "Sharing \"Card\" with 2 other programs (processes 200, 300)"},
        {"Card", 200, "Sharing \"Card\" with 2 other programs (processes 100, 300)"},
        {"Card", 999, "Sharing \"Card\" with 3 other programs (processes 100, 200, 300)"},
        {"Idle Card", 300, "Sharing \"Idle Card\" with 1 other program (process 100)"},
        {"Idle Card", 100, ""},
        {"Old Card", 400, ""},
        {"Unlisted Card", 100, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sharingNotice(hosts, c.driver, c.own), c.notice) << c.driver << " from process " << c.own;
}

} // namespace
