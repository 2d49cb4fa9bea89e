// The driver thread's rules, counted on that thread: inside every buffer switch it makes no
// heap call, takes no lock and waits for nothing, and its one system call is the wake of a
// delivery thread asleep on its ring, at most one per buffer published. The sessions are real
// ones, started through the filter's entry points on the fake driver, with a ring per record
// as the filter's pin has; the test's watched thread plays the driver's and calls the
// callbacks the engine installed, so the counts cover exactly the time spent inside them.
// Every case also checks what its buffers became, so a path that does nothing cannot pass.
#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/session/driver_session.h"
#include "ASIOSource/asio/buffer_ring.h"
#include "ASIOSource/conversion/sample_types.h"
#include "tests/driver_thread_rules/driver_calls.h"
#include "tests/driver_thread_rules/watched_thread.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/stack_buffer_sink.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kDriverName[] = "Rules ASIO";
constexpr int32_t kFrames = 64;
constexpr double kRate = 48000.0;
constexpr int kBuffers = 12;
// Slots for every buffer of a case; a stalled reader's ring gets the fewest there are.
constexpr uint32_t kRingMilliseconds = 50;
constexpr uint32_t kStalledRingMilliseconds = 1;

// What each record's delivery thread does: takes every buffer before the next switch, sleeps
// on its ring until one comes, or takes nothing, so that its ring fills and drops.
enum class Reader { awake, asleep, stalled };

struct RuleCase {
    std::string name;
    Family family;
    OutputSampleFormat format;
    ASIOSampleType inputType;
    int32_t subscribers = 1;
    int32_t driverInputs = 8;
    int32_t inputsPerRecord = 2;
    int32_t driverOutputs = 2;
    Reader reader = Reader::awake;
    bool skippingPositions = false;  // the driver's sample positions skip one buffer in two
    std::vector<ASIOSampleType> typesByInput = {};  // exceptions to inputType, from input 0
};

void PrintTo(const RuleCase &c, std::ostream *out) { *out << c.name; }

const char *formatName(OutputSampleFormat format)
{
    switch (format) {
    case OutputSampleFormat::int16:
        return "int16";
    case OutputSampleFormat::int24:
        return "int24";
    case OutputSampleFormat::int32:
        return "int32";
    case OutputSampleFormat::float32:
        return "float32";
    }
    return "unknown";
}

std::vector<RuleCase> ruleCases()
{
    using F = OutputSampleFormat;
    const Family T = Family::timeInfo;
    const Family P = Family::plain;
    std::vector<RuleCase> cases = {
        {"timeInfoOneSubscriber", T, F::int16, ASIOSTInt32LSB, 1},
        {"timeInfoTwoSubscribers", T, F::int24, ASIOSTInt24LSB, 2},
        {"timeInfoMostSubscribers", T, F::float32, ASIOSTFloat32LSB, kMaxSubscribers},
        {"plainOneSubscriber", P, F::int32, ASIOSTInt16LSB, 1},
        {"plainTwoSubscribers", P, F::int16, ASIOSTInt32MSB, 2},
        {"plainMostSubscribers", P, F::float32, ASIOSTFloat64LSB, kMaxSubscribers},
        {"oneChannel", T, F::int16, ASIOSTInt32LSB, 1, 1, 1, 1},
        {"oneChannelPlain", P, F::int24, ASIOSTInt32LSB, 2, 1, 1, 1},
        {"manyChannelsMostSubscribers", T, F::int32, ASIOSTInt32LSB, kMaxSubscribers, kMaxInputBuffers,
         kMaxCapturedInputs, kMaxOutputBuffers},
        {"manyChannelsPlain", P, F::float32, ASIOSTInt24LSB, 2, kMaxInputBuffers, kMaxCapturedInputs,
         kMaxOutputBuffers},
        {"noOutputs", T, F::int16, ASIOSTInt32LSB, 2, 8, 2, 0},
        {"mixedInputTypes", T, F::int24, ASIOSTInt32LSB, 2, 8, 4, 2, Reader::awake, false,
         {ASIOSTInt16LSB, ASIOSTFloat32MSB, ASIOSTInt24MSB, ASIOSTInt32LSB18}},
        {"fullRings", T, F::int16, ASIOSTInt32LSB, 2, 8, 2, 2, Reader::stalled},
        {"fullRingsPlainMostSubscribers", P, F::int32, ASIOSTInt32LSB, kMaxSubscribers, 8, 2, 2, Reader::stalled},
        {"driverLostBuffers", T, F::int16, ASIOSTInt32LSB, 2, 8, 2, 2, Reader::awake, true},
        {"driverLostBuffersMostSubscribers", T, F::float32, ASIOSTInt16LSB, kMaxSubscribers, 8, 2, 2,
         Reader::awake, true},
        {"readerAsleepOneSubscriber", T, F::int16, ASIOSTInt32LSB, 1, 8, 2, 2, Reader::asleep},
        {"readerAsleepTwoSubscribersPlain", P, F::float32, ASIOSTInt32LSB, 2, 8, 2, 2, Reader::asleep},
        {"readerAsleepMostSubscribers", T, F::int24, ASIOSTInt24LSB, kMaxSubscribers, 8, 2, 2, Reader::asleep},
        {"readerAsleepDriverLostBuffers", T, F::int32, ASIOSTInt32LSB, 2, 8, 2, 2, Reader::asleep, true},
    };
    // Every convertible input type into every output format, the two families in turn.
    int turn = 0;
    for (int32_t t = 0; t < kSampleTypeCount; ++t) {
        const SampleTypeInfo &type = kSampleTypes[t];
        if (!isConvertibleSampleType(type.code))
            continue;
        for (F format : {F::int16, F::int24, F::int32, F::float32}) {
            const Family family = turn++ % 2 == 0 ? T : P;
            cases.push_back({std::string(type.name) + "To" + formatName(format), family, format, type.code});
        }
    }
    return cases;
}

// The record needs a sink to produce anything; with a ring it is never called.
class UnusedSink final : public StackBufferSink {
public:
    HRESULT STDMETHODCALLTYPE PushFrame(AudioFrame *buffer) override
    {
        std::free(buffer->data);
        return E_UNEXPECTED;
    }
};

// A record with its ring, as a filter's pin makes them.
struct Subscriber {
    Subscriber(const RuleCase &c, int32_t firstInput)
    {
        record->sink = &sink;
        record->request = CaptureRequest{kRate, firstInput, c.inputsPerRecord, c.format};
        ring.configure(c.inputsPerRecord * outputSampleBytes(c.format), static_cast<int32_t>(kRate),
                       c.reader == Reader::stalled ? kStalledRingMilliseconds : kRingMilliseconds);
        record->ring = &ring;
    }
    ~Subscriber() { destroyCaptureState(record); }
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    // The delivery thread's part: takes every queued slot.
    void take()
    {
        while (!ring.empty()) {
            {
                std::lock_guard<std::mutex> hold(ring.readMutex());
                discontinuities.fetch_add(ring.front()->discontinuity ? 1 : 0);
                ring.take();
            }
            ring.finish(true);
        }
    }

    BufferRing ring;
    UnusedSink sink;
    CaptureState *record = createCaptureState();
    std::atomic<int64_t> discontinuities{0};
};

// A delivery thread that sleeps on its record's ring and takes what comes.
class SleepingReader {
public:
    explicit SleepingReader(Subscriber &subscriber)
        : m_thread([this, &subscriber] {
              m_threadId.store(static_cast<pid_t>(syscall(SYS_gettid)));
              for (;;) {
                  subscriber.ring.waitForData();
                  subscriber.take();
                  if (m_stopping.load()) {
                      subscriber.take();
                      return;
                  }
              }
          }),
          m_ring(subscriber.ring)
    {
    }
    ~SleepingReader()
    {
        m_stopping.store(true);
        m_ring.wake();
        m_thread.join();
    }
    SleepingReader(const SleepingReader &) = delete;
    SleepingReader &operator=(const SleepingReader &) = delete;

    // Whether the thread sleeps in its futex wait now: the ring has nothing for it and it has
    // told the ring so.
    bool asleep() const { return threadWaitsInFutex(m_threadId.load()); }

private:
    std::atomic<pid_t> m_threadId{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    BufferRing &m_ring;
};

using DriverThreadRulesTest = EngineRulesTest<RuleCase>;

TEST_P(DriverThreadRulesTest, aBufferSwitchCallsNoHeapFunctionTakesNoLockAndMakesNoSystemCallButTheReadersWake)
{
    const RuleCase &c = GetParam();
    FakeAsioDriver fake(kDriverName);
    scriptRulesDriver(fake.script(), c.driverInputs, c.driverOutputs, kFrames, kRate, c.inputType);
    fake.script().inputTypes = c.typesByInput;

    std::vector<std::unique_ptr<Subscriber>> subscribers;
    const int32_t ranges = c.driverInputs - c.inputsPerRecord + 1;
    for (int32_t s = 0; s < c.subscribers; ++s) {
        subscribers.push_back(std::make_unique<Subscriber>(c, (s * 3) % ranges));
        ASSERT_TRUE(startsQuietly(subscribers.back()->record, kDriverName)) << "subscriber " << s;
    }
    const ASIOCallbacks *callbacks = fake.callbacks();
    ASSERT_NE(callbacks, nullptr);
    std::vector<std::unique_ptr<SleepingReader>> readers;
    if (c.reader == Reader::asleep) {
        for (const std::unique_ptr<Subscriber> &s : subscribers)
            readers.push_back(std::make_unique<SleepingReader>(*s));
    }

    const int32_t outputs = c.driverOutputs < kMaxOutputBuffers ? c.driverOutputs : kMaxOutputBuffers;
    int64_t silencedOutputs = 0;
    bool readersSlept = true;
    RuleCounts counts;
    const std::string unavailable = WatchedThread::run(
        [&](WatchedThread &driver) {
            for (int k = 0; k < kBuffers; ++k) {
                const int32_t half = k % 2;
                for (int32_t o = 0; o < outputs; ++o)
                    fake.fillOutput(o, half, 0x5A);
                if (c.reader == Reader::asleep)
                    readersSlept = waitUntilAsleep(readers) && readersSlept;

                countedBufferSwitch(driver, *callbacks, c.family, half, positionOf(k, c.skippingPositions, kFrames));

                for (int32_t o = 0; o < outputs; ++o) {
                    const uint8_t *bytes = fake.output(o, half);
                    bool zero = bytes != nullptr;
                    for (size_t at = 0; zero && at < fake.outputBytes(o); ++at)
                        zero = bytes[at] == 0;
                    silencedOutputs += zero ? 1 : 0;
                }
                if (c.reader == Reader::awake) {
                    for (const std::unique_ptr<Subscriber> &s : subscribers)
                        s->take();
                }
            }
        },
        &counts);
    readers.clear();
    ASSERT_TRUE(unavailable.empty()) << unavailable;
    EXPECT_TRUE(readersSlept) << "a delivery thread did not fall asleep before a buffer switch";

    // What the buffers became. Each record's first buffer only fixes its duration.
    constexpr int64_t kPublishable = kBuffers - 1;
    const int64_t skips = c.skippingPositions ? (kBuffers - 1) / 2 : 0;
    int64_t published = 0;
    for (size_t s = 0; s < subscribers.size(); ++s) {
        SCOPED_TRACE("subscriber " + std::to_string(s));
        const BufferRing::Statistics ring = subscribers[s]->ring.statistics();
        EXPECT_EQ(ring.captured, kPublishable);
        if (c.reader == Reader::stalled) {
            EXPECT_EQ(ring.queued, ring.slots);
            EXPECT_EQ(ring.dropped, kPublishable - ring.slots);
            EXPECT_GT(ring.dropped, 0);
        } else {
            EXPECT_EQ(ring.dropped, 0);
            EXPECT_EQ(ring.delivered, kPublishable);
            EXPECT_EQ(subscribers[s]->discontinuities.load(), skips);
        }
        EXPECT_EQ(ring.driverLost, c.family == Family::timeInfo ? skips : -1);
        published += ring.captured - ring.dropped;
    }
    EXPECT_EQ(silencedOutputs, c.family == Family::timeInfo ? int64_t{kBuffers} * outputs : 0)
        << "the time-information family silences every output of each half it is given";
    EXPECT_EQ(counts.sections, kBuffers);

    // The rules.
    expectNoHeapLockOrSystemCallButWakes(counts);
    if (c.reader == Reader::asleep) {
        EXPECT_GE(counts.futexWakes, 1) << "a sleeping reader is woken";
        EXPECT_LE(counts.futexWakes, published) << "at most one wake per buffer published";
    } else {
        EXPECT_EQ(counts.futexWakes, 0) << "a reader that is awake costs the driver's thread no wake";
    }

    for (const std::unique_ptr<Subscriber> &s : subscribers)
        stopCapture(s->record);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, DriverThreadRulesTest, ::testing::ValuesIn(ruleCases()),
                         [](const ::testing::TestParamInfo<RuleCase> &info) { return info.param.name; });

}  // namespace
