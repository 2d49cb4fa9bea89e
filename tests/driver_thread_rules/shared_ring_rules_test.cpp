// The driver thread's rules in the session host: every subscriber's ring is the host's ring in
// a shared block (the SharedRingProducer behind the engine's CaptureRing, bench/
// shared_block_ring.h), and the driver's thread must still make no heap call, take no lock and
// make no system call but the wake of a reader asleep on its ring, whatever that reader writes
// into the block. The sessions are real ones on the fake driver, started through the engine's
// entry points; the watched thread plays the driver's. Each case reads its buffers back through
// a SharedRingConsumer and checks them sample by sample: the driver's 16-bit inputs carry a
// value per buffer, channel and frame, and the subscribers take them as 16-bit samples, so
// each buffer's bytes are known exactly.
#include "ASIOSource/realtime/session_stream.h"
#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/shared_ring/shared_ring_consumer.h"
#include "bench/shared_block_ring.h"
#include "tests/driver_thread_rules/driver_calls.h"
#include "tests/driver_thread_rules/watched_thread.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/stack_buffer_sink.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kDriverName[] = "Shared Rules ASIO";
constexpr int32_t kFrames = 64;
constexpr double kRate = 48000.0;
constexpr int kBuffers = 12;
constexpr int32_t kDriverInputs = 8;
constexpr int32_t kInputsPerRecord = 2;
constexpr uint32_t kRingMilliseconds = 50;
constexpr uint32_t kStalledRingMilliseconds = 1;  // the fewest slots a ring has
// The buffer before which a hostile reader starts writing into its block.
constexpr int kHostileFrom = 6;

// What each subscriber's reader does: takes every buffer before the next switch, sleeps on its
// ring until one comes, or takes nothing, so that its ring fills and drops.
enum class Reader { awake, asleep, stalled };
// What the first subscriber's reader writes into its block from kHostileFrom on, again and
// again while the driver runs. The others' readers stay sound.
enum class Hostility {
    none,
    wildPositions,    // taken far past what was published, freed past taken
    positionsBack,    // taken and freed back to 0
    wildFreedSlots,   // sound counts that free slot numbers out of range
    repeatedFrees,    // sound counts that free a slot that is free already
    wildSleepingWord, // a sleeping word and an in-flight word that are neither 0 nor 1
    alwaysAsleep,     // says it sleeps while it takes every buffer: one wake a buffer, no more
};

struct SharedRuleCase {
    std::string name;
    Family family;
    int32_t subscribers;
    Reader reader = Reader::awake;
    Hostility hostility = Hostility::none;
    bool skippingPositions = false;  // the driver's sample positions skip one buffer in two
};

void PrintTo(const SharedRuleCase &c, std::ostream *out) { *out << c.name; }

std::vector<SharedRuleCase> sharedRuleCases()
{
    const Family T = Family::timeInfo;
    const Family P = Family::plain;
    return {
        {"oneSubscriber", T, 1},
        {"mostSubscribers", T, kMaxSubscribers},
        {"plainMostSubscribers", P, kMaxSubscribers},
        {"driverLostBuffers", T, 2, Reader::awake, Hostility::none, true},
        {"fullRings", T, 2, Reader::stalled},
        {"fullRingsPlain", P, kMaxSubscribers, Reader::stalled},
        {"readersAsleep", T, 2, Reader::asleep},
        {"readersAsleepMostSubscribersPlain", P, kMaxSubscribers, Reader::asleep},
        {"readersAsleepDriverLostBuffers", T, 2, Reader::asleep, Hostility::none, true},
        {"hostileWildPositions", T, 2, Reader::awake, Hostility::wildPositions},
        {"hostilePositionsBack", T, 2, Reader::awake, Hostility::positionsBack},
        {"hostileWildFreedSlots", T, 2, Reader::awake, Hostility::wildFreedSlots},
        {"hostileRepeatedFreesPlain", P, 2, Reader::awake, Hostility::repeatedFrees},
        {"hostileWildSleepingWord", T, 2, Reader::awake, Hostility::wildSleepingWord},
        {"hostileAlwaysAsleep", T, 2, Reader::awake, Hostility::alwaysAsleep},
    };
}

// The sample of buffer `buffer`, input `channel`, frame `frame`: distinct within a case.
int16_t sampleOf(int buffer, int32_t channel, int32_t frame)
{
    return static_cast<int16_t>(buffer * 1000 + channel * kFrames + frame);
}

class UnusedSink final : public StackBufferSink {
public:
    HRESULT STDMETHODCALLTYPE PushFrame(AudioFrame *) override { return E_UNEXPECTED; }
};

// One buffer as the reader copied it out of its slot.
struct Received {
    std::vector<int16_t> samples;
    int32_t frameCount;
    int64_t startTime;
    int64_t stopTime;
    bool discontinuity;
};

// A record on the host's ring, with the reader's end of it.
struct Subscriber {
    Subscriber(const SharedRuleCase &c, int32_t first)
        : firstInput(first), ring(kInputsPerRecord, OutputSampleFormat::int16, static_cast<int32_t>(kRate),
                                  c.reader == Reader::stalled ? kStalledRingMilliseconds : kRingMilliseconds)
    {
        record->sink = &sink;
        record->request = CaptureRequest{kRate, firstInput, kInputsPerRecord, OutputSampleFormat::int16};
        record->ring = &ring;
    }
    ~Subscriber() { destroyCaptureState(record); }
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    bool attach() { return ring.block.get() != nullptr && consumer.attach(ring.block.get(), ring.bytes, ""); }

    // The delivery thread's part: copies out and frees every queued slot.
    void take()
    {
        while (const SharedRingConsumer::Slot *slot = consumer.front()) {
            const AudioFrame &b = slot->buffer;
            const int16_t *samples = reinterpret_cast<const int16_t *>(b.data);
            received.push_back({std::vector<int16_t>(samples, samples + b.byteCount / 2), b.frameCount, b.startTime,
                                b.stopTime, slot->discontinuity});
            consumer.take();
            consumer.finish(true);
        }
    }

    const int32_t firstInput;
    SharedBlockRing ring;
    SharedRingConsumer consumer;
    UnusedSink sink;
    CaptureState *record = createCaptureState();
    std::vector<Received> received;
};

// A delivery thread that sleeps on its subscriber's shared ring and takes what comes.
class SleepingReader {
public:
    explicit SleepingReader(Subscriber &subscriber)
        : m_subscriber(subscriber), m_thread([this] {
              m_threadId.store(static_cast<pid_t>(syscall(SYS_gettid)));
              while (!m_stopping.load()) {
                  m_subscriber.consumer.waitForData(1000);
                  m_subscriber.take();
              }
              m_subscriber.take();
          })
    {
    }
    ~SleepingReader()
    {
        m_stopping.store(true);
        m_subscriber.consumer.wake();
        m_thread.join();
    }
    SleepingReader(const SleepingReader &) = delete;
    SleepingReader &operator=(const SleepingReader &) = delete;

    bool asleep() const { return threadWaitsInFutex(m_threadId.load()); }

private:
    Subscriber &m_subscriber;
    std::atomic<pid_t> m_threadId{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// A reader that writes wild values into its consumer words while the driver runs.
class HostileReader {
public:
    HostileReader(Subscriber &subscriber, Hostility hostility)
        : m_block(subscriber.ring.block.get()),
          m_slots(static_cast<uint32_t>(subscriber.ring.producer.slotCount())),
          m_freed(reinterpret_cast<std::atomic<uint32_t> *>(
              m_block + sharedRingLayout(subscriber.ring.producer.slotCount(), subscriber.ring.producer.slotBytes())
                            .freedQueue)),
          m_thread([this, hostility] {
              while (!m_stopping.load()) {
                  if (!m_begun.load()) {
                      std::this_thread::yield();
                      continue;
                  }
                  write(hostility);
                  m_rounds.fetch_add(1);
              }
          })
    {
    }
    // Starts the writing and returns once the wild values are in the block. (The thread is
    // made before the driver's thread runs, since a thread that thread made would inherit
    // its system call filter.)
    void begin()
    {
        m_begun.store(true);
        while (m_rounds.load() == 0)
            std::this_thread::yield();
    }
    ~HostileReader()
    {
        m_stopping.store(true);
        m_thread.join();
    }
    HostileReader(const HostileReader &) = delete;
    HostileReader &operator=(const HostileReader &) = delete;

private:
    void write(Hostility hostility)
    {
        SharedRingConsumerState &words = sharedRingConsumer(m_block);
        const uint64_t published = sharedRingProducer(m_block).published.load();
        switch (hostility) {
        case Hostility::wildPositions:
            words.taken.store(published + 1000);
            words.freed.store(uint64_t{1} << 63);
            break;
        case Hostility::positionsBack:
            words.taken.store(0);
            words.freed.store(0);
            break;
        case Hostility::wildFreedSlots:
        case Hostility::repeatedFrees: {
            // A reader that kept up had the host fill slot 0 again and again, so slot 1 is
            // free all along; a slot past the count is no slot at all.
            const uint32_t index = hostility == Hostility::repeatedFrees ? 1 : m_slots + 7;
            for (uint32_t entry = 0; entry < m_slots; ++entry)
                m_freed[entry].store(index);
            words.taken.store(published);
            words.freed.store(published);
            break;
        }
        case Hostility::wildSleepingWord:
            words.sleeping.store(7);
            words.inFlight.store(9);
            break;
        case Hostility::alwaysAsleep:
            words.sleeping.store(1);
            break;
        case Hostility::none:
            break;
        }
    }

    uint8_t *const m_block;
    const uint32_t m_slots;
    std::atomic<uint32_t> *const m_freed;
    std::atomic<bool> m_begun{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<int64_t> m_rounds{0};
    std::thread m_thread;
};

void fillInputs(FakeAsioDriver &fake, int buffer, int32_t half)
{
    for (int32_t channel = 0; channel < kDriverInputs; ++channel) {
        int16_t *samples = reinterpret_cast<int16_t *>(fake.input(channel, half));
        for (int32_t frame = 0; frame < kFrames; ++frame)
            samples[frame] = sampleOf(buffer, channel, frame);
    }
}

// Whether `received` is driver buffer `buffer` of the subscriber's inputs, sample by sample.
::testing::AssertionResult isBuffer(const Received &received, int buffer, int32_t firstInput)
{
    if (received.frameCount != kFrames || received.samples.size() != size_t{kFrames} * kInputsPerRecord)
        return ::testing::AssertionFailure() << received.frameCount << " frames, " << received.samples.size()
                                             << " samples, as buffer " << buffer;
    for (int32_t frame = 0; frame < kFrames; ++frame) {
        for (int32_t channel = 0; channel < kInputsPerRecord; ++channel) {
            const int16_t expected = sampleOf(buffer, firstInput + channel, frame);
            const int16_t got = received.samples[size_t(frame) * kInputsPerRecord + channel];
            if (got != expected)
                return ::testing::AssertionFailure() << "buffer " << buffer << " frame " << frame << " channel "
                                                     << channel << ": " << got << ", not " << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

using SharedRingRulesTest = EngineRulesTest<SharedRuleCase>;

TEST_P(SharedRingRulesTest, theHostsDriverThreadCallsNoHeapFunctionTakesNoLockAndMakesNoSystemCallButTheReadersWake)
{
    const SharedRuleCase &c = GetParam();
    FakeAsioDriver fake(kDriverName);
    scriptRulesDriver(fake.script(), kDriverInputs, 2, kFrames, kRate, ASIOSTInt16LSB);

    std::vector<std::unique_ptr<Subscriber>> subscribers;
    const int32_t ranges = kDriverInputs - kInputsPerRecord + 1;
    for (int32_t s = 0; s < c.subscribers; ++s) {
        subscribers.push_back(std::make_unique<Subscriber>(c, (s * 3) % ranges));
        ASSERT_TRUE(startsQuietly(subscribers.back()->record, kDriverName)) << "subscriber " << s;
        ASSERT_TRUE(subscribers.back()->attach()) << "subscriber " << s;
    }
    const ASIOCallbacks *callbacks = fake.callbacks();
    ASSERT_NE(callbacks, nullptr);
    std::vector<std::unique_ptr<SleepingReader>> readers;
    if (c.reader == Reader::asleep) {
        for (const std::unique_ptr<Subscriber> &s : subscribers)
            readers.push_back(std::make_unique<SleepingReader>(*s));
    }
    Subscriber &first = *subscribers.front();
    std::unique_ptr<HostileReader> hostile;
    if (c.hostility != Hostility::none)
        hostile = std::make_unique<HostileReader>(first, c.hostility);
    bool hostilityBegun = false;
    // Wakes of the first subscriber's reader are told from the others' by its ring's count.
    uint32_t wakeWordAtHostility = 0;

    bool readersSlept = true;
    RuleCounts counts;
    const std::string unavailable = WatchedThread::run(
        [&](WatchedThread &driver) {
            for (int k = 0; k < kBuffers; ++k) {
                const int32_t half = k % 2;
                fillInputs(fake, k, half);
                if (hostile && k == kHostileFrom) {
                    wakeWordAtHostility = sharedRingProducer(first.ring.block.get()).wakeWord.load();
                    hostile->begin();
                    hostilityBegun = true;
                }
                if (c.reader == Reader::asleep)
                    readersSlept = waitUntilAsleep(readers) && readersSlept;

                countedBufferSwitch(driver, *callbacks, c.family, half, positionOf(k, c.skippingPositions, kFrames));

                if (c.reader == Reader::awake) {
                    for (const std::unique_ptr<Subscriber> &s : subscribers) {
                        // A hostile reader's counts are its own; the sound reader of that ring
                        // stops (except where the words it would write are not the wild ones).
                        if (s.get() != &first || !hostilityBegun || c.hostility == Hostility::alwaysAsleep)
                            s->take();
                    }
                }
            }
        },
        &counts);
    hostile.reset();
    readers.clear();
    ASSERT_TRUE(unavailable.empty()) << unavailable;
    EXPECT_TRUE(readersSlept) << "a delivery thread did not fall asleep before a buffer switch";
    EXPECT_EQ(counts.sections, kBuffers);

    // What the buffers became. The first buffer of a run only fixes its duration.
    constexpr int64_t kPublishable = kBuffers - 1;
    const int64_t skips = c.skippingPositions ? (kBuffers - 1) / 2 : 0;
    const bool faulting = c.hostility != Hostility::none && c.hostility != Hostility::alwaysAsleep;
    int64_t published = 0;
    for (size_t s = 0; s < subscribers.size(); ++s) {
        SCOPED_TRACE("subscriber " + std::to_string(s));
        Subscriber &subscriber = *subscribers[s];
        const RingStatistics ring = subscriber.ring.producer.statistics();
        EXPECT_EQ(ring.captured, kPublishable);
        EXPECT_EQ(ring.driverLost, c.family == Family::timeInfo ? skips : -1);
        const bool hostileRing = faulting && s == 0;
        EXPECT_EQ(subscriber.ring.producer.faulty(), hostileRing);
        EXPECT_EQ(subscriber.consumer.hostFoundUsFaulty(), hostileRing);
        int64_t expectedCount = kPublishable;
        if (c.reader == Reader::stalled) {
            subscriber.take();  // what the full ring holds, read at last
            expectedCount = ring.slots;
            EXPECT_EQ(ring.dropped, kPublishable - ring.slots);
            EXPECT_GT(ring.dropped, 0);
        } else if (hostileRing) {
            // Read before the hostility began; from the buffer it was found in or the next one
            // on, every buffer is refused and counted, and nothing more goes into the block.
            expectedCount = kHostileFrom - 1;
            EXPECT_GE(ring.dropped, kPublishable - kHostileFrom);
            EXPECT_LE(ring.dropped, kPublishable - (kHostileFrom - 1));
            EXPECT_EQ(sharedRingProducer(subscriber.ring.block.get()).published.load(),
                      static_cast<uint64_t>(kPublishable - ring.dropped));
        } else {
            EXPECT_EQ(ring.dropped, 0);
            EXPECT_EQ(ring.delivered, kPublishable);
        }
        ASSERT_EQ(static_cast<int64_t>(subscriber.received.size()), expectedCount);
        int64_t discontinuities = 0;
        for (size_t i = 0; i < subscriber.received.size(); ++i) {
            const Received &r = subscriber.received[i];
            EXPECT_TRUE(isBuffer(r, static_cast<int>(i) + 1, subscriber.firstInput));
            if (i > 0 && !r.discontinuity && c.family == Family::timeInfo && !c.skippingPositions) {
                EXPECT_EQ(r.startTime, subscriber.received[i - 1].stopTime) << "buffer " << i + 1;
            }
            EXPECT_LT(r.startTime, r.stopTime);
            discontinuities += r.discontinuity ? 1 : 0;
        }
        EXPECT_EQ(discontinuities, skips);
        published += ring.captured - ring.dropped;
    }

    // The rules.
    expectNoHeapLockOrSystemCallButWakes(counts);
    if (c.reader == Reader::asleep) {
        EXPECT_EQ(counts.futexWakes, published) << "one wake for each buffer published to a sleeping reader";
    } else if (c.hostility == Hostility::alwaysAsleep) {
        // Every buffer published after the hostility began, and no other.
        EXPECT_EQ(counts.futexWakes, kBuffers - kHostileFrom);
        EXPECT_EQ(sharedRingProducer(first.ring.block.get()).wakeWord.load() - wakeWordAtHostility,
                  static_cast<uint32_t>(kBuffers - kHostileFrom));
    } else {
        EXPECT_EQ(counts.futexWakes, 0) << "a reader that is awake, or wild, costs the driver's thread no wake";
    }

    for (const std::unique_ptr<Subscriber> &s : subscribers)
        stopCapture(s->record);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, SharedRingRulesTest, ::testing::ValuesIn(sharedRuleCases()),
                         [](const ::testing::TestParamInfo<SharedRuleCase> &info) { return info.param.name; });

}  // namespace
