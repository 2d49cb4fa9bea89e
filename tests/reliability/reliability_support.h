// What the reliability tests share: the engine's lifecycle state read off its module-wide
// state, the filter created and driven through COM, the lines the engine prints, a guard for
// calls that must return, and the heap in use for leak checks over many cycles.
#pragma once

#include "ASIOSource/session/capture_engine.h"
#include "ASIOSource/driver/driver_list.h"
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "ASIOSource/filter/live_source.h"
#include "platform/platform.h"
#include "tests/asio/engine_test_support.h"
#include "tests/support/com_ref.h"
#include "tests/support/fake_asio_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// The engine's lifecycle states as the driver list and currentDriver show them. A driver
// brought back by a failed load and a configured one look alike here: both are "configured".
enum class EngineState { idle, held, configured, running };
EngineState engineState();
std::ostream &operator<<(std::ostream &out, EngineState state);

// The lines the engine prints, for the fake driver's identity.
namespace printed {
std::string identity();
std::string channels(int inputs, int outputs);
std::string bufferSize(int minSize, int maxSize, int preferred, int granularity);
std::string rate(double sampleRate);
std::string outputReady(bool supported);
std::string latencies(int input, int output);
std::string started();
std::string join(const std::vector<std::string> &lines);
}  // namespace printed

// The filter as a host has it: created through the module's class object for
// CLSID_ASIOSource, driven through IBaseFilter and IPLASIOSourceFilter, its pin found by name.
// A record of the engine with its own sink and events, asking for two inputs at 48 kHz in
// 16 bits.
struct EngineSubscriber {
    RecordingSink sink;
    RecordingEvents events;
    CaptureState *record = createCaptureState();
    EngineSubscriber()
    {
        record->sink = &sink;
        record->events = &events;
        record->request = CaptureRequest{48000.0, 0, 2, OutputSampleFormat::int16};
    }
    ~EngineSubscriber() { destroyCaptureState(record); }
    EngineSubscriber(const EngineSubscriber &) = delete;
    EngineSubscriber &operator=(const EngineSubscriber &) = delete;
};

// Starts the subscriber's capture from `driver` on a thread of its own, in `apartment`
// (COINIT_MULTITHREADED or COINIT_APARTMENTTHREADED).
std::future<CaptureError> startOnThread(EngineSubscriber &subscriber, const char *driver, DWORD apartment);

class CaptureService;

class FilterUnderTest {
public:
    FilterUnderTest();
    // Made directly with `service` instead of through the module's class object; the service
    // outlives the filter.
    explicit FilterUnderTest(CaptureService &service);
    ~FilterUnderTest();
    FilterUnderTest(const FilterUnderTest &) = delete;
    FilterUnderTest &operator=(const FilterUnderTest &) = delete;

    bool created() const { return m_filter && m_selector && m_pin; }
    IBaseFilter *filter() const { return m_filter.get(); }
    IPLASIOSourceFilter *selector() const { return m_selector.get(); }
    IPin *pin() const { return m_pin.get(); }
    // The implementation behind the interfaces, for what no interface shows.
    CLiveSource *object() const;

    // The wave format the pin offers at position 0 of its media types.
    struct Format {
        int channels = 0;
        int bitsPerSample = 0;
        int sampleRate = 0;
        bool operator==(const Format &other) const = default;
    };
    Format offeredFormat() const;

    // Connects the pin to `input`; the filter is disconnected again when this object goes.
    HRESULT connect(IPin *input);
    void disconnect();

private:
    ComRef<IBaseFilter> m_filter;
    ComRef<IPLASIOSourceFilter> m_selector;
    ComRef<IPin> m_pin;
    IPin *m_connectedTo = nullptr;
};
std::ostream &operator<<(std::ostream &out, const FilterUnderTest::Format &format);

// Runs `work` on a thread of its own and returns how long it took. A call still running
// after `limit` counts as a deadlock: the test fails and the process ends, since the thread
// can never be joined.
std::chrono::microseconds runGuarded(const char *what, const std::function<void()> &work,
                                     std::chrono::seconds limit = std::chrono::seconds(30));

// Ends the process when the test stops making progress: every kick() names the step now
// under way, and a step that lasts longer than `limit` is taken for a deadlock. Cheaper than
// a thread per guarded call, for loops of many thousand steps.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    void kick(std::string step);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Polls `condition` for up to `limit`.
bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until the filter's delivery thread has handled every buffer that its ring holds.
bool deliveriesSettled(CLiveSource *filter);

// Bytes of heap in use in this process now, from the sanitizer's allocator or from the C
// library; 0 where neither can tell.
size_t heapInUse();
bool heapInUseIsKnown();

// A test fixture with a fresh engine and registry on both sides of each test.
class ReliabilityTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
