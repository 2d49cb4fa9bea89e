// Driver sessions: several records on one driver, each with its own range, format, ring and
// times; records on two drivers at once; the rate they share; a restart for all of them.
// The buffers are fired by hand from the test's thread, so every stream is known exactly.
#include "tests/asio/engine_test_support.h"

#include "ASIOSource/asio/buffer_ring.h"
#include "ASIOSource/asio/capture_service.h"
#include "ASIOSource/conversion/sample_conversion.h"
#include "tests/support/fake_asio_driver.h"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

// Each test installs a fake driver, starts one or more records on it, fires numbered buffers and
// compares the bytes and times each record's ring delivered with values worked out from the same
// numbers. One formula, sampleOf, feeds both sides: fireBuffer writes its samples into the
// driver's inputs, and expectedBytes converts them again for the comparison. Buffers are numbered
// from 0 and fired in order, because the number selects the buffer half as well as the samples. A
// record must have joined before the buffers it is to receive are fired, and it must be drained
// before its deliveries are checked.
constexpr int32_t kInputs = 8;
constexpr int32_t kFrames = 16;
constexpr double kRate = 48000.0;

// The driver's sample of input `channel` at frame `frame` of buffer `buffer`: different for
// every one of them, and positive, so each output format keeps them apart.
int32_t sampleOf(int32_t channel, int64_t buffer, int32_t frame)
{
    // The fields sit in separate bits: channel + 1 from bit 26, the buffer's low eight bits from
    // bit 16, the frame from bit 8. Channel 2, buffer 5, frame 3 gives 0x0C050355. The shifts are
    // done unsigned, and buffer numbers repeat after 256.
    return static_cast<int32_t>((uint32_t(channel + 1) << 26) | (uint32_t(buffer & 0xFF) << 16) |
                                (uint32_t(frame) << 8) | 0x55u);
}

// Fills every input of `fake` with buffer `buffer`'s samples and switches to that half.
void fireBuffer(FakeAsioDriver &fake, int64_t buffer, int32_t channels = kInputs, int32_t offset = 0)
{
    // Even buffers use half 0 and odd ones half 1, so consecutive numbers alternate the halves as
    // a double-buffered driver does.
    const int32_t half = static_cast<int32_t>(buffer % 2);
    for (int32_t c = 0; c < channels; ++c) {
        std::vector<int32_t> samples(kFrames);
        for (int32_t f = 0; f < kFrames; ++f)
            samples[static_cast<size_t>(f)] = sampleOf(c + offset, buffer, f);
        // The half has to be filled before the switch below announces it, since the callback is
        // what tells the engine that these samples are ready.
        fake.fillInput(c, half, samples);
    }
    fake.bufferSwitchTimeInfo(half);
}

// What a record of `count` inputs from `first` in `format` holds for driver buffer `buffer`.
std::vector<uint8_t> expectedBytes(int32_t first, int32_t count, OutputSampleFormat format, int64_t buffer,
                                   int32_t offset = 0)
{
    const int32_t width = outputSampleBytes(format);
    // The layout is interleaved, one sample per channel for each frame. Four float32 channels take
    // 16 * 4 * 4 = 256 bytes.
    std::vector<uint8_t> bytes(static_cast<size_t>(kFrames * count * width));
    for (int32_t f = 0; f < kFrames; ++f) {
        for (int32_t c = 0; c < count; ++c) {
            const int32_t sample = sampleOf(first + c + offset, buffer, f);
            uint8_t in[4];
            // The sample is copied in the host's byte order and passed on as ASIOSTInt32LSB, which
            // matches on a little-endian machine.
            std::memcpy(in, &sample, 4);
            // The offset counts samples first and bytes second: with 4 channels of 4 bytes, frame
            // 2 of channel 1 starts at (2 * 4 + 1) * 4 = 36.
            referenceConvertSample(ASIOSTInt32LSB, in, format, &bytes[static_cast<size_t>((f * count + c) * width)]);
        }
    }
    return bytes;
}

// Holds its own copy of the bytes, because the checks run after drain has handed the slot back to
// the ring.
struct Delivered {
    std::vector<uint8_t> bytes;
    int64_t start;
    int64_t stop;
    bool discontinuity;
};

// A record with a ring of its own, as a filter's pin has; the test is its delivery thread.
struct Subscriber {
    Subscriber(int32_t first, int32_t count, OutputSampleFormat format, uint32_t ringMilliseconds = 1000)
    {
        // The record keeps pointers into this object, so a Subscriber must stay at one address for
        // as long as its record exists. Where a test needs many of them, it holds each through a
        // unique_ptr.
        record->sink = &sink;
        record->events = &events;
        record->request = CaptureRequest{kRate, first, count, format};
        // The ring is sized by bytes per frame, rate and milliseconds; two int16 channels make 2 *
        // 2 = 4 bytes per frame.
        ring.configure(count * outputSampleBytes(format), static_cast<int32_t>(kRate), ringMilliseconds);
        record->ring = &ring;
    }
    // The destructor body runs before the members are destroyed, so the record goes while the
    // ring, sink and events it points to still exist.
    ~Subscriber() { destroyCaptureState(record); }

    // Takes what the ring holds.
    void drain()
    {
        while (!ring.empty()) {
            {
                std::lock_guard<std::mutex> hold(ring.readMutex());
                const BufferRing::Slot *slot = ring.front();
                const AudioFrame &buffer = slot->buffer;
                delivered.push_back(Delivered{std::vector<uint8_t>(buffer.data, buffer.data + buffer.byteCount),
                                              buffer.startTime, buffer.stopTime, slot->discontinuity});
                ring.take();
            }
            ring.finish(true);
        }
    }

    BufferRing ring;
    RecordingSink sink;
    RecordingEvents events;
    CaptureState *record = createCaptureState();
    std::vector<Delivered> delivered;
};

// Its buffers are the driver's buffers first+1, first+2, ... (the first buffer after a join
// only fixes the duration), stamped from 0 in steps of one buffer.
void expectExactStream(const Subscriber &s, int32_t first, int32_t count, OutputSampleFormat format,
                       int64_t joinedAtBuffer, size_t frames, int32_t offset = 0)
{
    const int64_t duration = frameDurationFor(kFrames, static_cast<int32_t>(kRate));
    // The size is checked first because the loop indexes by it. A failed ASSERT leaves this helper
    // but not the test that called it.
    ASSERT_EQ(s.delivered.size(), frames);
    for (size_t k = 0; k < frames; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(s.delivered[k].start, static_cast<int64_t>(k) * duration);
        EXPECT_EQ(s.delivered[k].stop, static_cast<int64_t>(k + 1) * duration);
        EXPECT_FALSE(s.delivered[k].discontinuity);
        // A record that joined when buffer 4 was next gets buffer 5 as its frame 0, still stamped
        // from time 0.
        EXPECT_EQ(s.delivered[k].bytes,
                  expectedBytes(first, count, format, joinedAtBuffer + 1 + static_cast<int64_t>(k), offset));
    }
}

// A subscriber's ring as one read in another process sees the session's timing: the buffers
// go on into a BufferRing, and what the driver's thread says of the timing's source is kept.
class TimingSourceRing final : public CaptureRing {
public:
    explicit TimingSourceRing(BufferRing &ring) : m_ring(ring) {}
    bool allocateFor(int32_t frames, int32_t bytesPerFrame) override { return m_ring.allocateFor(frames, bytesPerFrame); }
    bool ensureSlotsFor(int32_t frames, int32_t bytesPerFrame) override
    {
        return m_ring.ensureSlotsFor(frames, bytesPerFrame);
    }
    RingSlot *claim(int32_t byteCount) override { return m_ring.claim(byteCount); }
    void publish(RingSlot *slot) override { m_ring.publish(slot); }
    void countDriverLost(int64_t count) override { m_ring.countDriverLost(count); }
    void timingRunBegun(double, double, int32_t) override { told.push_back(-1); }
    void timingSource(bool timedByRecords) override { told.push_back(timedByRecords ? 1 : 0); }

    std::vector<int> told;  // -1 for a run begun, then 1 or 0 for each buffer

private:
    BufferRing &m_ring;
};

class DriverSessionTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        fake = std::make_unique<FakeAsioDriver>("Eight In");
        FakeAsioScript &script = fake->script();
        script.inputChannels = kInputs;
        script.preferredSize = kFrames;
        script.sampleRate = kRate;
        // Both rates are acceptable to the driver, so a refusal of 44100 Hz while a session runs
        // at 48000 Hz comes from the session and not from the driver.
        script.acceptedRates = {44100.0, kRate};
    }
    void TearDown() override
    {
        // Captures stop and the engine is reset while the fake still exists; destroying the fake
        // first would leave a running session with a driver that is gone.
        stopEveryCapture();
        EngineTest::TearDown();
        fake.reset();
    }

    CaptureError start(Subscriber &s, const char *name = "Eight In")
    {
        DiagnosticsCapture quiet;
        return startCapture(s.record, name);
    }

    std::unique_ptr<FakeAsioDriver> fake;
};

// The joins are staggered so that each record has its own first buffer, and the stops are
// staggered so that the driver must outlive the record that started it.
TEST_F(DriverSessionTest, threeRecordsWithTheirOwnRangesAndFormatsShareOneDriverStartedOnce)
{
    Subscriber a(0, 2, OutputSampleFormat::int16);
    Subscriber b(2, 4, OutputSampleFormat::float32);
    Subscriber c(0, 8, OutputSampleFormat::int24);
    int64_t buffer = 0;
    auto fire = [&](int count) {
        for (int k = 0; k < count; ++k)
            fireBuffer(*fake, buffer++);
        a.drain();
        b.drain();
        c.drain();
    };

    ASSERT_EQ(start(a), CaptureError::none);
    fire(4);
    // Clearing the log after the first start means that whatever it holds later was caused by a
    // join or a stop.
    fake->clearCalls();
    ASSERT_EQ(start(b), CaptureError::none);
    // The number of the next buffer to fire, here 4, is the one this record spends on fixing its
    // duration.
    const int64_t bJoined = buffer;
    fire(3);
    ASSERT_EQ(start(c), CaptureError::none);
    const int64_t cJoined = buffer;
    fire(3);
    EXPECT_TRUE(fake->calls().empty()) << "joining neither creates nor restarts the driver";

    stopCapture(a.record);
    EXPECT_TRUE(fake->calls().empty()) << "the first record's stop leaves the driver to the others";
    EXPECT_TRUE(captureIsRunning());
    fire(3);
    stopCapture(b.record);
    fire(2);
    EXPECT_TRUE(fake->calls().empty());
    EXPECT_EQ(sessionCounts("Eight In").driverStarts, 1);
    EXPECT_EQ(sessionCounts("Eight In").subscribers, 1);

    stopCapture(c.record);
    // The last record's stop is what ends the driver, and the calls must come in this order.
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"stop", "disposeBuffers", "release"}));
    EXPECT_EQ(fake->objectsCreated(), 1);
    EXPECT_EQ(fake->objectsAlive(), 0);
    EXPECT_EQ(openSessionCount(), 0);

    // Fifteen buffers are fired, 0 to 14. Record a sees 0 to 9, b sees 4 to 12 and c sees 7 to 14;
    // less the first of each, that leaves 9, 8 and 7 frames.
    expectExactStream(a, 0, 2, OutputSampleFormat::int16, 0, 9);
    expectExactStream(b, 2, 4, OutputSampleFormat::float32, bJoined, 8);
    expectExactStream(c, 0, 8, OutputSampleFormat::int24, cJoined, 7);
    for (const Subscriber *s : {&a, &b, &c})
        EXPECT_TRUE(s->events.failures().empty());
}

TEST_F(DriverSessionTest, aSessionOpensEveryInputAndARecordTakesUpTo64ItNamesOr32WhenItNamesNone)
{
    fake->script().inputChannels = 70;
    // Inputs 6 to 69: the range ends exactly on the last of the 70 inputs.
    Subscriber wide(6, 64, OutputSampleFormat::int16);
    // A count of 0 names no inputs. From input 10 there are 60 left, so the 32 expected below come
    // from the default and not from running out of inputs.
    Subscriber unnamed(10, 0, OutputSampleFormat::float32);
    ASSERT_EQ(start(wide), CaptureError::none);
    ASSERT_EQ(start(unnamed), CaptureError::none);
    EXPECT_EQ(fake->bufferRequest().count, 70 + 2) << "the session opens all 70 inputs, and the outputs";
    for (int64_t buffer = 0; buffer < 4; ++buffer)
        fireBuffer(*fake, buffer, 70);
    wide.drain();
    unnamed.drain();
    expectExactStream(wide, 6, 64, OutputSampleFormat::int16, 0, 3);
    expectExactStream(unnamed, 10, 32, OutputSampleFormat::float32, 0, 3);
}

TEST_F(DriverSessionTest, aRecordWhoseRingIsNotEmptiedDropsOnlyItsOwnBuffers)
{
    Subscriber stalled(0, 2, OutputSampleFormat::int16, 1);  // the fewest slots there are
    Subscriber flowing(4, 4, OutputSampleFormat::int32);
    ASSERT_EQ(start(stalled), CaptureError::none);
    ASSERT_EQ(start(flowing), CaptureError::none);
    constexpr int kBuffers = 40;
    for (int64_t buffer = 0; buffer < kBuffers; ++buffer) {
        fireBuffer(*fake, buffer);
        flowing.drain();
    }
    expectExactStream(flowing, 4, 4, OutputSampleFormat::int32, 0, kBuffers - 1);
    const BufferRing::Statistics flowed = flowing.ring.statistics();
    EXPECT_EQ(flowed.dropped, 0);

    const BufferRing::Statistics held = stalled.ring.statistics();
    EXPECT_EQ(held.captured, kBuffers - 1);
    EXPECT_EQ(held.dropped, kBuffers - 1 - held.slots);
    stalled.drain();
    // What it kept is its first buffers, exact; the next one it gets follows the drop, marked.
    expectExactStream(stalled, 0, 2, OutputSampleFormat::int16, 0, static_cast<size_t>(held.slots));
    fireBuffer(*fake, kBuffers);
    stalled.drain();
    ASSERT_EQ(stalled.delivered.size(), static_cast<size_t>(held.slots) + 1);
    EXPECT_TRUE(stalled.delivered.back().discontinuity);
    EXPECT_EQ(stalled.delivered.back().bytes, expectedBytes(0, 2, OutputSampleFormat::int16, kBuffers));
}

TEST_F(DriverSessionTest, recordsOnTwoDriversRunAtOnceEachOnItsOwnCallbacks)
{
    FakeAsioDriver other("Other Eight");
    other.script() = fake->script();
    ASSERT_NE(std::memcmp(&other.classId(), &fake->classId(), sizeof(CLSID)), 0);
    Subscriber mine(1, 3, OutputSampleFormat::int16);
    Subscriber theirs(0, 8, OutputSampleFormat::float32);
    ASSERT_EQ(start(mine), CaptureError::none);
    ASSERT_EQ(start(theirs, "Other Eight"), CaptureError::none);
    EXPECT_EQ(openSessionCount(), 2);
    ASSERT_NE(fake->callbacks(), nullptr);
    ASSERT_NE(other.callbacks(), nullptr);
    EXPECT_NE(fake->callbacks()->bufferSwitchTimeInfo, other.callbacks()->bufferSwitchTimeInfo);
    EXPECT_NE(fake->callbacks()->asioMessage, other.callbacks()->asioMessage);

    // The other driver's inputs carry samples of channels 8 to 15.
    for (int64_t buffer = 0; buffer < 6; ++buffer) {
        fireBuffer(*fake, buffer);
        fireBuffer(other, buffer, kInputs, 8);
    }
    mine.drain();
    theirs.drain();
    expectExactStream(mine, 1, 3, OutputSampleFormat::int16, 0, 5);
    expectExactStream(theirs, 0, 8, OutputSampleFormat::float32, 0, 5, 8);

    // One driver's end leaves the other running.
    stopCapture(mine.record);
    EXPECT_EQ(fake->objectsAlive(), 0);
    EXPECT_TRUE(captureIsRunning(theirs.record));
    fireBuffer(other, 6, kInputs, 8);
    theirs.drain();
    EXPECT_EQ(theirs.delivered.size(), 6u);
    stopCapture(theirs.record);
    EXPECT_EQ(other.objectsAlive(), 0);
}

// A driver's creation and init may take long: they run without the engine's lock, so another
// driver's session opens and streams meanwhile. Native only: under Wine the fake driver cannot
// be created on a thread of the test's own.
#ifndef _WIN32
TEST_F(DriverSessionTest, aDriverThatTakesLongToInitialiseHoldsUpNoOtherDriversStart)
{
    FakeAsioDriver other("Other Eight");
    other.script() = fake->script();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> initialising{false};
    std::atomic<bool> initReturned{false};
    fake->script().duringInit = [&](FakeAsioDriver &) {
        initialising = true;
        // Bounded, so that an engine that waits for this init fails the test instead of hanging.
        released.wait_for(10s);
        initReturned = true;
    };
    Subscriber slow(0, 2, OutputSampleFormat::int16);
    Subscriber quick(0, 2, OutputSampleFormat::int16);
    DiagnosticsCapture quiet;
    CaptureError slowStart = CaptureError::none;
    std::atomic<bool> opened{false};
    std::thread opening([&] {
        slowStart = startCapture(slow.record, "Eight In");
        opened = true;
    });
    while (!initialising && !opened)
        std::this_thread::yield();
    if (!initialising) {
        opening.join();
        FAIL() << "the driver was not initialised: " << static_cast<int>(slowStart);
    }

    EXPECT_EQ(startCapture(quick.record, "Other Eight"), CaptureError::none);
    EXPECT_FALSE(initReturned) << "the other driver's start waited for this driver's init";
    EXPECT_TRUE(captureIsRunning(quick.record));
    EXPECT_EQ(sessionRate("Eight In"), 0.0) << "the slow session is not running yet";
    fireBuffer(other, 0);
    fireBuffer(other, 1);
    quick.drain();
    EXPECT_EQ(quick.delivered.size(), 1u);

    release.set_value();
    opening.join();
    EXPECT_EQ(slowStart, CaptureError::none);
    EXPECT_TRUE(captureIsRunning(slow.record));
    EXPECT_EQ(openSessionCount(), 2);
}
#endif

TEST_F(DriverSessionTest, aDriverThatWillNotStartBesideAnotherFailsItsRecordAndTheOtherGoesOn)
{
    FakeAsioDriver refusing("Refusing");
    refusing.script() = fake->script();
    Subscriber running(0, 2, OutputSampleFormat::int16);
    Subscriber refused(0, 2, OutputSampleFormat::int16);
    ASSERT_EQ(start(running), CaptureError::none);
    // One buffer comes before the failed starts and three after them, so the exact stream checked
    // below spans all the failures.
    fireBuffer(*fake, 0);
    // The driver fails at three depths: before it is initialised, before it has buffers, and with
    // buffers but not running. Each must give the same error and leave no driver object behind,
    // which also lets the next round begin afresh.
    for (const char *method : {"init", "createBuffers", "start"}) {
        SCOPED_TRACE(method);
        refusing.failNext(method, ASE_HWMalfunction);
        EXPECT_EQ(start(refused, "Refusing"), CaptureError::notBesideOthers);
        std::vector<RecordingEvents::Failure> failures = refused.events.failures();
        ASSERT_FALSE(failures.empty());
        // The same record is used in every round and its failures accumulate, so the newest is at
        // the back.
        EXPECT_EQ(failures.back().error, CaptureError::notBesideOthers);
        EXPECT_NE(failures.back().text.find("\"Eight In\""), std::string::npos) << failures.back().text;
        EXPECT_FALSE(captureSubscribed(refused.record));
        EXPECT_EQ(refusing.objectsAlive(), 0);
    }
    for (int64_t buffer = 1; buffer < 4; ++buffer)
        fireBuffer(*fake, buffer);
    running.drain();
    expectExactStream(running, 0, 2, OutputSampleFormat::int16, 0, 3);

    // Alone, the same failure says what it is.
    stopCapture(running.record);
    refusing.failNext("start", ASE_HWMalfunction);
    EXPECT_EQ(start(refused, "Refusing"), CaptureError::startRefused);
}

TEST_F(DriverSessionTest, eightDriversAndSixteenRecordsOnEachRunAtOnceAndOneMoreIsRefused)
{
    // All installed before the first start reads the list of drivers.
    std::vector<std::unique_ptr<FakeAsioDriver>> others;
    // Counting from 1 leaves one place for "Eight In", which the fixture installed.
    for (int d = 1; d < kMaxSessions; ++d) {
        others.push_back(std::make_unique<FakeAsioDriver>("Other " + std::to_string(d)));
        others.back()->script() = fake->script();
    }
    FakeAsioDriver ninth("Ninth");
    ninth.script() = fake->script();
    std::vector<std::unique_ptr<Subscriber>> records;
    auto startOne = [&](const std::string &name) {
        // The record is stored before its start is tried, so refused ones stay in the list too,
        // and back() is the one just tried.
        records.push_back(std::make_unique<Subscriber>(0, 2, OutputSampleFormat::int16));
        return start(*records.back(), name.c_str());
    };
    for (int k = 0; k < kMaxSubscribers; ++k)
        ASSERT_EQ(startOne("Eight In"), CaptureError::none) << k;
    EXPECT_EQ(startOne("Eight In"), CaptureError::driverInUse) << "a seventeenth record on one driver";
    for (int d = 1; d < kMaxSessions; ++d)
        ASSERT_EQ(startOne("Other " + std::to_string(d)), CaptureError::none) << d;
    EXPECT_EQ(openSessionCount(), kMaxSessions);
    EXPECT_EQ(startOne("Ninth"), CaptureError::driverInUse);
    EXPECT_NE(records.back()->events.failures().back().text.find("8 ASIO drivers already run"), std::string::npos);
    // The limit is applied before the driver is touched: no object of the ninth was made.
    EXPECT_EQ(ninth.objectsCreated(), 0);

    // Every one of them streams on its own callbacks.
    fireBuffer(*fake, 0);
    fireBuffer(*fake, 1);
    for (const std::unique_ptr<FakeAsioDriver> &other : others) {
        fireBuffer(*other, 0);
        fireBuffer(*other, 1);
    }
    size_t streaming = 0;
    for (const std::unique_ptr<Subscriber> &record : records) {
        record->drain();
        streaming += record->delivered.size() == 1 ? 1 : 0;
    }
    // Sixteen records on the first driver and one on each of the other seven make 23. The list
    // holds 25, and the two refused ones received nothing.
    EXPECT_EQ(streaming, static_cast<size_t>(kMaxSubscribers + kMaxSessions - 1));
    // The other drivers are locals and would be gone before TearDown stops the captures, so the
    // test stops them itself.
    stopEveryCapture();
    EXPECT_EQ(openSessionCount(), 0);
}

TEST_F(DriverSessionTest, aRecordAskingAnotherRateThanTheRunningSessionsIsRefusedNamingTheRate)
{
    Subscriber first(0, 2, OutputSampleFormat::int16);
    first.record->request.sampleRate = kRate;
    ASSERT_EQ(start(first), CaptureError::none);
    Subscriber other(2, 2, OutputSampleFormat::int16);
    other.record->request.sampleRate = 44100.0;
    // With the log cleared, an empty one after the refusal shows that the running driver was not
    // called at all.
    fake->clearCalls();
    EXPECT_EQ(start(other), CaptureError::rateInUse);
    std::vector<RecordingEvents::Failure> failures = other.events.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].text.find("runs at 48000 Hz"), std::string::npos) << failures[0].text;
    EXPECT_FALSE(captureSubscribed(other.record));
    EXPECT_TRUE(fake->calls().empty());
    EXPECT_EQ(sessionRate("Eight In"), kRate);

    // The refusal leaves the record usable: the same one joins once it asks for the session's
    // rate.
    other.record->request.sampleRate = kRate;
    EXPECT_EQ(start(other), CaptureError::none);
    other.record->request.sampleRate = 0.0;
    EXPECT_EQ(start(other), CaptureError::none) << "a record that asks no rate takes the session's";
}

// Native only: under Wine the fake driver cannot be created again on the session's monitor
// thread (as for tests/reliability's driver events).
#ifndef _WIN32
int countOf(const std::vector<std::string> &calls, const std::string &call)
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Waits up to ten seconds for `condition`; the session's monitor thread acts within a tick.
bool eventually(const std::function<bool()> &condition)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        // The condition is tried before the clock is read, so it runs at least once and one that
        // already holds returns without waiting. It runs on the test's thread while the monitor
        // thread is at work.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST_F(DriverSessionTest, aResetRequestRestartsTheDriverOnceForAllRecordsWhoseTimesGoOn)
{
    Subscriber a(0, 2, OutputSampleFormat::int16);
    Subscriber b(3, 5, OutputSampleFormat::int24);
    ASSERT_EQ(start(a), CaptureError::none);
    ASSERT_EQ(start(b), CaptureError::none);
    for (int64_t buffer = 0; buffer < 4; ++buffer)
        fireBuffer(*fake, buffer);
    fake->clearCalls();
    {
        DiagnosticsCapture quiet;
        EXPECT_EQ(fake->asioMessage(kAsioResetRequest, 0), 1);
        EXPECT_EQ(fake->asioMessage(kAsioResyncRequest, 0), 1) << "requests fold into one restart";
        ASSERT_TRUE(eventually([&] { return countOf(fake->calls(), "start") == 1; }));
    }
    EXPECT_EQ(countOf(fake->calls(), "create"), 1);
    for (int64_t buffer = 4; buffer < 8; ++buffer)
        fireBuffer(*fake, buffer);
    a.drain();
    b.drain();
    const int64_t duration = frameDurationFor(kFrames, static_cast<int32_t>(kRate));
    for (Subscriber *s : {&a, &b}) {
        EXPECT_EQ(s->events.restarts(), 1);
        EXPECT_TRUE(s->events.failures().empty());
        ASSERT_EQ(s->delivered.size(), 7u) << "every buffer after the first goes on";
        for (size_t k = 0; k < s->delivered.size(); ++k) {
            EXPECT_EQ(s->delivered[k].start, static_cast<int64_t>(k) * duration) << k;
            EXPECT_EQ(s->delivered[k].stop, static_cast<int64_t>(k + 1) * duration) << k;
        }
    }
    EXPECT_EQ(a.delivered[4].bytes, expectedBytes(0, 2, OutputSampleFormat::int16, 5));
    EXPECT_EQ(b.delivered[6].bytes, expectedBytes(3, 5, OutputSampleFormat::int24, 7));
    EXPECT_EQ(sessionCounts("Eight In").driverCreations, 2);
    EXPECT_EQ(sessionCounts("Eight In").driverStarts, 2);
}

// After a reset the driver has four of its eight inputs: the record on inputs 1-2 goes on, the
// record on inputs 4-8 hears why and gets no buffer of other inputs under its format.
TEST_F(DriverSessionTest, aResetThatTakesARecordsInputsEndsThatRecordsRunAndTheOthersGoOn)
{
    Subscriber kept(0, 2, OutputSampleFormat::int16);
    Subscriber gone(3, 5, OutputSampleFormat::int24);
    ASSERT_EQ(start(kept), CaptureError::none);
    ASSERT_EQ(start(gone), CaptureError::none);
    for (int64_t buffer = 0; buffer < 4; ++buffer)
        fireBuffer(*fake, buffer);
    fake->script().inputChannels = 4;
    fake->clearCalls();
    {
        DiagnosticsCapture quiet;
        EXPECT_EQ(fake->asioMessage(kAsioResetRequest, 0), 1);
        ASSERT_TRUE(eventually([&] { return countOf(fake->calls(), "start") == 1; }));
    }
    for (int64_t buffer = 4; buffer < 8; ++buffer)
        fireBuffer(*fake, buffer, 4);
    kept.drain();
    gone.drain();
    EXPECT_TRUE(kept.events.failures().empty());
    ASSERT_EQ(kept.delivered.size(), 7u);
    EXPECT_EQ(kept.delivered[6].bytes, expectedBytes(0, 2, OutputSampleFormat::int16, 7));
    ASSERT_EQ(gone.events.errors(), std::vector<CaptureError>{CaptureError::formatChanged});
    EXPECT_NE(gone.events.failures()[0].text.find("has 4 inputs"), std::string::npos) << gone.events.failures()[0].text;
    EXPECT_EQ(gone.delivered.size(), 3u) << "nothing after the reset";
    EXPECT_EQ(sessionCounts("Eight In").subscribers, 2) << "its own stop ends its subscription";
    stopCapture(gone.record);
    EXPECT_TRUE(sessionCounts("Eight In").running);
}
#endif

// Whatever the driver's first buffer of a run shows decides the run's timing source, and each
// buffer tells the subscriber's ring, as the session's own clock reads it.
TEST_F(DriverSessionTest, eachBufferTellsTheRingWhetherTheRunIsTimedByTheDriversTimeRecords)
{
    struct Case {
        const char *name;
        uint32_t flags;  // of the records, or ~0u for the plain callback
        bool timedByRecords;
    };
    const Case cases[] = {
        {"position and system time", kSamplePositionValid | kSystemTimeValid, true},
        {"the position alone", kSamplePositionValid, false},
        {"the plain callback", ~0u, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Subscriber s(0, 2, OutputSampleFormat::int16);
        TimingSourceRing ring(s.ring);
        s.record->ring = &ring;
        ASSERT_EQ(start(s), CaptureError::none);
        for (int64_t k = 0; k < 4; ++k) {
            const int32_t half = static_cast<int32_t>(k % 2);
            if (c.flags == ~0u) {
                fake->bufferSwitch(half);
                continue;
            }
            ASIOTime time = {};
            time.timeInfo.flags = c.flags;
            time.timeInfo.samplePosition.lo = static_cast<uint32_t>(k * kFrames);
            time.timeInfo.systemTime.lo = static_cast<uint32_t>(1000000 + k * 333333);
            fake->callbacks()->bufferSwitchTimeInfo(&time, half, ASIOTrue);
        }
        const int said = c.timedByRecords ? 1 : 0;
        EXPECT_EQ(ring.told, (std::vector<int>{-1, said, said, said, said}));
        EXPECT_EQ(captureService().timedByRecords(s.record), c.timedByRecords);
        stopCapture(s.record);
    }
}

}  // namespace
