// Which service a record's subscribe goes to: the record's own choice, else the user's
// registry default, and in process when the host cannot be had, with the reason told.
#include "ASIOSource/host_client/host_ring_size.h"
#include "ASIOSource/host_client/routing_capture_service.h"
#include "ASIOSource/host_client/session_place.h"
#include "ASIOSource/host_protocol/protocol_messages.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A service whose records and estimates say which service they belong to.
template <class Base>
class MarkedService : public Base {
public:
    // The mark comes back as the epoch and the input latency, so a test can ask the router for
    // either and learn which service answered.
    explicit MarkedService(uint64_t mark) : m_mark(mark) {}

    // Counted here and in destroyRecord, so the fixture can check that the router gave back each
    // record it took from either service.
    CaptureState *createRecord(IPLLiveAudioSource *, CaptureEvents *) override
    {
        ++created;
        return new CaptureState{};
    }
    void destroyRecord(CaptureState *record) override
    {
        ++destroyed;
        delete record;
    }
    bool ensureDriverList() override { return true; }
    // Reports success without filling in the driver info or the creation result; tests judge a
    // probe by which service's counter rose.
    bool probe(const char *, DriverInfo *, HRESULT *) override
    {
        ++probes;
        return true;
    }
    ControlPanelOutcome openControlPanel(const char *) override { return ControlPanelOutcome::shown; }
    // Never fails, whatever the driver, request or ring. A fallback in these tests therefore comes
    // from reachHost returning false, not from a failed subscribe.
    CaptureError subscribe(CaptureState *record, const char *, const CaptureRequest &, BufferRing *) override
    {
        ++subscribes;
        // A nonzero rate doubles as the subscribed flag: unsubscribe sets it back to 0, and
        // subscribed() just compares it with 0.
        record->sampleRate = 1;  // subscribed
        return CaptureError::none;
    }
    bool deliversIntoRings() override { return true; }
    void unsubscribe(CaptureState *record) override
    {
        ++unsubscribes;
        record->sampleRate = 0;
    }
    bool subscribed(const CaptureState *record) override { return record->sampleRate != 0; }
    double sessionRate(const char *) override { return 0.0; }
    TimingEstimate timingEstimate(const CaptureState *) override
    {
        TimingEstimate e{};
        e.epoch = m_mark;
        return e;
    }
    TimingEstimate currentTimingEstimate(const CaptureState *record) override { return timingEstimate(record); }
    bool timedByRecords(const CaptureState *) override { return false; }
    int32_t inputLatency(const CaptureState *) override { return static_cast<int32_t>(m_mark); }
    void endDriverApartment() override {}
    void freeDriverList() override {}

    int created = 0, destroyed = 0, probes = 0, subscribes = 0, unsubscribes = 0;

private:
    uint64_t m_mark;
};

// The host side of the router, with mark 2. Tests switch `reachable` between calls to make the
// host come and go, and `releases` counts how often the router hands a ring back.
class FakeHost final : public MarkedService<HostedCaptureService> {
public:
    FakeHost() : MarkedService(2) {}
    bool reachHost(std::string *reason) override
    {
        // The reason is written on failure only. The router puts this text in parentheses into the
        // message that captureMoved receives, so the expected message in the first test must
        // change with it.
        if (!reachable)
            *reason = "ASIOSourceHost.exe is missing";
        return reachable;
    }
    void releaseRing(CaptureState *) override { ++releases; }
    // The conversion to std::string makes this compare the text; comparing the two char pointers
    // would compare addresses.
    bool servedByOtherWidth(const char *driver) override { return std::string(driver) == kOtherWidthDriver; }

    static constexpr char kOtherWidthDriver[] = "Other Width Only";
    bool reachable = true;
    int releases = 0;
};

class InProcess final : public MarkedService<CaptureService> {
public:
    InProcess() : MarkedService(1) {}
};

// Keeps the text of each move so a test can check both whether the user was told and what was
// said; failures and restarts are ignored.
class MoveRecorder final : public CaptureEvents {
public:
    void captureFailed(CaptureError, const char *) override {}
    void captureRestarted() override {}
    void captureMoved(const char *text) override { moved.push_back(text); }
    std::vector<std::string> moved;
};

// The router gets the function userPlace rather than a value, so a test can change this variable
// after the router is built and expect the next subscribe or probe to follow. It keeps its value
// from one test to the next, so each test that depends on it sets it first.
SessionPlace g_userPlace = SessionPlace::host;
SessionPlace userPlace() { return g_userPlace; }

// The two services are declared before the router that uses them, so they are built before it and
// destroyed after it. The record comes from the router and must go back through it.
class Routing : public ::testing::Test {
protected:
    InProcess local;
    FakeHost host;
    RoutingCaptureService routing{local, &host, userPlace};
    MoveRecorder events;
    CaptureState *record = nullptr;
    CaptureRequest request{};

    void SetUp() override { record = routing.createRecord(nullptr, &events); }
    // Destroying the router's record must also free what it created in the services. For a test
    // that never reached the host, both host counts are 0 and the check still holds.
    void TearDown() override
    {
        routing.destroyRecord(record);
        EXPECT_EQ(local.created, local.destroyed);
        EXPECT_EQ(host.created, host.destroyed);
    }
    // 1 for the in-process service, 2 for the host: what the record's clock reads.
    uint64_t servedBy() { return routing.timingEstimate(record).epoch; }
};

// One record goes through all the cases in order, so each case also tests the move from the place
// where the one before it ran. Reordering the cases changes which moves are covered.
TEST_F(Routing, eachSubscribeGoesWhereTheRecordOrTheUserSaysAndFallsBackInProcessWithTheReason)
{
    struct Case {
        SessionPlace recordPlace;
        SessionPlace userPlace;
        bool hostReachable;
        uint64_t servedBy;
        bool told;
    };
    const Case cases[] = {
        {SessionPlace::registryDefault, SessionPlace::host, true, 2, false},
        {SessionPlace::registryDefault, SessionPlace::inProcess, true, 1, false},
        {SessionPlace::registryDefault, SessionPlace::host, false, 1, true},
        {SessionPlace::host, SessionPlace::inProcess, true, 2, false},
        {SessionPlace::host, SessionPlace::inProcess, false, 1, true},
        {SessionPlace::inProcess, SessionPlace::host, true, 1, false},
        {SessionPlace::registryDefault, SessionPlace::host, true, 2, false},  // back to the host
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "record " << int(c.recordPlace) << " user " << int(c.userPlace)
                                        << " reachable " << c.hostReachable);
        g_userPlace = c.userPlace;
        host.reachable = c.hostReachable;
        // Cleared for each case so that a message from an earlier fallback is not counted again.
        events.moved.clear();
        routing.placeSessions(record, c.recordPlace);
        // Taken before subscribe, because the release is expected while subscribe runs; the
        // counter itself keeps growing over the cases.
        const int hostReleases = host.releases;
        ASSERT_EQ(routing.subscribe(record, "Simulated", request, nullptr), CaptureError::none);
        EXPECT_TRUE(routing.subscribed(record));
        EXPECT_EQ(servedBy(), c.servedBy);
        EXPECT_EQ(routing.inputLatency(record), static_cast<int32_t>(c.servedBy));
        ASSERT_EQ(events.moved.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(events.moved[0], "the ASIO session host could not be started (ASIOSourceHost.exe is missing); "
                                       "this source runs the driver in its own process");
        }
        // A run in process after one in the host gives the pin's ring its own slots back.
        if (c.servedBy == 1 && host.created > 0) {
            // The first case runs in the host, so from the second on host.created is 1 and each
            // in-process case expects exactly one release. That includes the third case, which
            // follows another in-process run: the count goes from 1 to 2.
            EXPECT_EQ(host.releases, hostReleases + 1);
        }
        routing.unsubscribe(record);
        EXPECT_FALSE(routing.subscribed(record));
    }
    EXPECT_EQ(host.created, 1) << "one host record serves all of the record's runs there";
    // Four cases run in process and three in the host, which makes seven. A fallback that tried
    // the host's subscribe first would raise the sum above the number of cases.
    EXPECT_EQ(local.subscribes + host.subscribes, static_cast<int>(std::size(cases)));
}

// The test never unsubscribes between the two calls, so the one unsubscribe counted in the local
// service must come from the router during the second subscribe. No place is set on the record,
// which leaves the choice to the user's place.
TEST_F(Routing, aSubscribeThatMovesLeavesTheOtherServicesSessionFirst)
{
    g_userPlace = SessionPlace::inProcess;
    ASSERT_EQ(routing.subscribe(record, "Simulated", request, nullptr), CaptureError::none);
    g_userPlace = SessionPlace::host;
    ASSERT_EQ(routing.subscribe(record, "Simulated", request, nullptr), CaptureError::none);
    EXPECT_EQ(local.unsubscribes, 1);
    EXPECT_EQ(servedBy(), 2u);
}

// The first probe finds the host reachable and goes there. The second wants the host but cannot
// reach it, and the third follows the user's in-process choice, so the counts end at 1 and 2.
TEST_F(Routing, probesAndPanelsGoToTheUsersDefaultPlace)
{
    DriverInfo info{};
    HRESULT creation = S_OK;
    g_userPlace = SessionPlace::host;
    routing.probe("Simulated", &info, &creation);
    host.reachable = false;
    routing.probe("Simulated", &info, &creation);
    host.reachable = true;
    g_userPlace = SessionPlace::inProcess;
    routing.probe("Simulated", &info, &creation);
    EXPECT_EQ(host.probes, 1);
    EXPECT_EQ(local.probes, 2);
}

// A driver that only the other width reaches cannot be loaded here: its runs, probes and
// panels go to the host whatever the places say, even while this width's host is out of
// reach, and never fall back in process.
TEST_F(Routing, theOtherWidthsDriverGoesToTheHostWhateverThePlaceSays)
{
    const struct {
        SessionPlace recordPlace;
        SessionPlace userPlace;
        bool ownHostReachable;
    } cases[] = {
        {SessionPlace::registryDefault, SessionPlace::inProcess, true},
        {SessionPlace::inProcess, SessionPlace::host, true},
        {SessionPlace::inProcess, SessionPlace::inProcess, false},
        {SessionPlace::registryDefault, SessionPlace::host, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "record " << int(c.recordPlace) << " user " << int(c.userPlace)
                                        << " reachable " << c.ownHostReachable);
        g_userPlace = c.userPlace;
        host.reachable = c.ownHostReachable;
        routing.placeSessions(record, c.recordPlace);
        // The host's counter runs on over the cases, so each one compares with its value just
        // before the probe.
        const int probes = host.probes;
        DriverInfo info{};
        HRESULT creation = S_OK;
        routing.probe(FakeHost::kOtherWidthDriver, &info, &creation);
        EXPECT_EQ(host.probes, probes + 1);
        ASSERT_EQ(routing.subscribe(record, FakeHost::kOtherWidthDriver, request, nullptr), CaptureError::none);
        EXPECT_EQ(servedBy(), 2u);
        // The list is not cleared in this loop, so a message from any earlier case would fail here
        // too.
        EXPECT_TRUE(events.moved.empty());
        routing.unsubscribe(record);
    }
    // Covers all four cases at once: the in-process service was neither probed nor subscribed.
    EXPECT_EQ(local.probes + local.subscribes, 0);
}

// With a null host the router must stay in process although both the record and the user ask for
// the host. No message is expected, unlike the fallback from a host that exists but cannot be
// reached.
TEST(RoutingWithoutHost, aPlatformWithoutTheHostRunsEverySessionInProcessUntold)
{
    InProcess local;
    MoveRecorder events;
    RoutingCaptureService routing(local, nullptr, userPlace);
    g_userPlace = SessionPlace::host;
    CaptureState *record = routing.createRecord(nullptr, &events);
    routing.placeSessions(record, SessionPlace::host);
    CaptureRequest request{};
    EXPECT_EQ(routing.subscribe(record, "Simulated", request, nullptr), CaptureError::none);
    EXPECT_EQ(local.subscribes, 1);
    EXPECT_TRUE(events.moved.empty());
    routing.destroyRecord(record);
}

// Works on the real key under HKEY_CURRENT_USER. TearDown deletes the key with its values, so the
// next test starts without a stored choice.
class UserPlace : public ::testing::Test {
protected:
    void TearDown() override { RegDeleteKeyA(HKEY_CURRENT_USER, kSessionHostKey); }
    // Creates the key or opens the existing one, so repeated calls in one test replace the value.
    // The type is a parameter so that a value of the wrong type can be stored as well.
    void write(DWORD type, const void *data, DWORD bytes)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSessionHostKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, kSessionHostValue, 0, type, static_cast<const BYTE *>(data), bytes), ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(UserPlace, theRegistryValueChoosesInProcessOnlyWhenItIsTheDwordZero)
{
    // The result is ignored because the key may not exist; the first check needs it to be absent,
    // which must mean the host.
    RegDeleteKeyA(HKEY_CURRENT_USER, kSessionHostKey);
    EXPECT_EQ(userSessionPlace(), SessionPlace::host);
    const DWORD zero = 0, one = 1, other = 7;
    write(REG_DWORD, &zero, sizeof zero);
    EXPECT_EQ(userSessionPlace(), SessionPlace::inProcess);
    write(REG_DWORD, &one, sizeof one);
    EXPECT_EQ(userSessionPlace(), SessionPlace::host);
    write(REG_DWORD, &other, sizeof other);
    EXPECT_EQ(userSessionPlace(), SessionPlace::host);
    // Two bytes, the digit and its terminator. A text "0" is not the DWORD zero, so the type has
    // to count as well as the content.
    write(REG_SZ, "0", 2);
    EXPECT_EQ(userSessionPlace(), SessionPlace::host);
}

TEST(HostRingBuffers, theHostsRingHoldsThePinsDurationInDriverBuffers)
{
    struct Case {
        uint32_t milliseconds;
        double sampleRate, formatRate, driverRate;
        int32_t preferred;
        uint32_t buffers;
    };
    // The expected count is duration times rate divided by the preferred buffer size, rounded up
    // and kept within the protocol's limits. In the second row 2 s at 44100 give 88200 frames, or
    // 200 buffers of 441; the driver's 48000 would give 218, so the connection's rate comes first.
    // In the fourth row 480 frames do not fill one buffer of 4096, so the minimum applies. The
    // last row would need 720000 buffers and is capped.
    const Case cases[] = {
        {2000, 48000, 0, 0, 512, 188},                     // 187.5 rounded up
        {2000, 0, 44100, 48000, 441, 200},                 // the connection's rate
        {2000, 0, 0, 96000, 1000, 192},                    // the driver's rate
        {10, 48000, 0, 0, 4096, host_protocol::kMinRingBuffers},
        {2000, 48000, 0, 0, 0, host_protocol::kMinRingBuffers},  // no probe
        {60000, 192000, 0, 0, 16, host_protocol::kMaxRingBuffers},
    };
    for (const Case &c : cases) {
        CaptureRequest request{};
        request.sampleRate = c.sampleRate;
        request.formatRate = c.formatRate;
        EXPECT_EQ(hostRingBuffers(c.milliseconds, request, c.driverRate, c.preferred), c.buffers)
            << c.milliseconds << " ms, preferred " << c.preferred;
    }
}

}  // namespace
