#include "tests/reliability/reliability_support.h"

#include "baseclasses/baseclasses.h"

#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RELIABILITY_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// With a compiler that satisfies both checks this repeats the definition above, which is allowed
// because the two are identical.
#define RELIABILITY_SANITIZER_HEAP 1
#endif

#if defined(RELIABILITY_SANITIZER_HEAP)
// Provided by the sanitizer runtimes of both GCC and Clang.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#elif defined(_WIN32)
#include <malloc.h>
#endif

// The order of the tests decides the answer: a running capture wins over whatever the driver list
// shows, and currentDriver is consulted only once an entry is loaded. A list with currentIndex 2
// and a null currentDriver therefore gives held, while currentIndex -1 gives idle.
EngineState engineState()
{
    if (captureIsRunning())
        return EngineState::running;
    bool loaded = driverList != nullptr && driverList->currentIndex != -1;
    if (!loaded)
        return EngineState::idle;
    return currentDriver != nullptr ? EngineState::configured : EngineState::held;
}

std::ostream &operator<<(std::ostream &out, EngineState state)
{
    switch (state) {
    case EngineState::idle:
        return out << "idle";
    case EngineState::held:
        return out << "held";
    case EngineState::configured:
        return out << "configured";
    case EngineState::running:
        return out << "running";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return out << "?";
}

namespace printed {

namespace {
// The attribute has the compiler check the arguments against the pattern; 1 and 2 are the
// positions of the pattern and of the first variable argument.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...)
{
    // vsnprintf cuts longer text to 255 characters plus the terminator, so a line must stay below
    // that to be compared whole.
    char text[256];
    va_list values;
    va_start(values, pattern);
    std::vsnprintf(text, sizeof text, pattern, values);
    va_end(values);
    return text;
}
}  // namespace

std::string identity()
{
    return "asioVersion:   0\ndriverVersion: 7\nName:          Fake ASIO\nErrorMessage:  No ASIO Driver Error\n";
}
std::string channels(int inputs, int outputs)
{
    return format("ASIOGetChannels (inputs: %d, outputs: %d);\n", inputs, outputs);
}
std::string bufferSize(int minSize, int maxSize, int preferred, int granularity)
{
    return format("ASIOGetBufferSize (min: %d, max: %d, preferred: %d, granularity: %d);\n", minSize, maxSize,
                  preferred, granularity);
}
std::string rate(double sampleRate) { return format("ASIOGetSampleRate (sampleRate: %f);\n", sampleRate); }
std::string outputReady(bool supported)
{
    return std::string("ASIOOutputReady(); - ") + (supported ? "Supported" : "Not supported") + "\n";
}
std::string latencies(int input, int output) { return format("ASIOGetLatencies (input: %d, output: %d);\n", input, output); }
std::string started() { return "\nASIO Driver started succefully.\n\n"; }
std::string join(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line;
    return text;
}

}  // namespace printed

std::future<CaptureError> startOnThread(EngineSubscriber &subscriber, const char *driver, DWORD apartment)
{
    return std::async(std::launch::async, [&subscriber, driver, apartment] {
        const bool com = SUCCEEDED(CoInitializeEx(nullptr, apartment));
        const CaptureError result = startCapture(subscriber.record, driver);
        if (com)
            CoUninitialize();
        return result;
    });
}

// A failure leaves the later references empty instead of throwing, so a test must check created()
// before using the pin or the selector.
FilterUnderTest::FilterUnderTest()
{
    ComRef<IClassFactory> factory;
    if (FAILED(DllGetClassObject(CLSID_ASIOSource, IID_IClassFactory, factory.outVoid())))
        return;
    if (FAILED(factory->CreateInstance(nullptr, IID_IBaseFilter, m_filter.outVoid())))
        return;
    m_filter->QueryInterface(IID_IPLASIOSourceFilter, m_selector.outVoid());
    m_filter->FindPin(L"Audio out", m_pin.out());
}

FilterUnderTest::FilterUnderTest(CaptureService &service)
{
    HRESULT hr = E_FAIL;
    CLiveSource *made = CLiveSource::Create(nullptr, &hr, service);
    if (made == nullptr)
        return;
    made->NonDelegatingAddRef();
    if (SUCCEEDED(hr))
        made->NonDelegatingQueryInterface(IID_IBaseFilter, m_filter.outVoid());
    made->NonDelegatingRelease();
    if (!m_filter)
        return;
    m_filter->QueryInterface(IID_IPLASIOSourceFilter, m_selector.outVoid());
    m_filter->FindPin(L"Audio out", m_pin.out());
}

// This runs before the ComRef members release their interfaces, so the filter still exists while
// it is stopped and disconnected.
FilterUnderTest::~FilterUnderTest()
{
    if (m_filter)
        m_filter->Stop();
    disconnect();
}

// Returns false if the ring's queued count has not been seen at 0 within eventually()'s default
// limit.
bool deliveriesSettled(CLiveSource *filter)
{
    return eventually([&] { return filter->pin()->ring()->statistics().queued == 0; });
}

// The downcast is unchecked and holds only while the class behind CLSID_ASIOSource is CLiveSource.
CLiveSource *FilterUnderTest::object() const
{
    return static_cast<CLiveSource *>(m_selector.get());
}

// Any failure yields the default Format, all zeros, which a comparison with a real format then
// shows.
FilterUnderTest::Format FilterUnderTest::offeredFormat() const
{
    Format format;
    ComRef<IEnumMediaTypes> types;
    if (FAILED(m_pin->EnumMediaTypes(types.out())))
        return format;
    AM_MEDIA_TYPE *type = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &type, &fetched) != S_OK || type == nullptr)
        return format;
    // The format block may be absent or shorter than the structure, so its size is checked before
    // the copy.
    if (type->pbFormat != nullptr && type->cbFormat >= sizeof(WAVEFORMATEX)) {
        WAVEFORMATEX wave;
        std::memcpy(&wave, type->pbFormat, sizeof wave);
        format.channels = wave.nChannels;
        format.bitsPerSample = wave.wBitsPerSample;
        format.sampleRate = static_cast<int>(wave.nSamplesPerSec);
    }
    // The enumerator hands over ownership of the media type; this frees the format block as well
    // as the structure.
    DeleteMediaType(type);
    return format;
}

// The pin is remembered without a reference of its own, so the input must outlive the connection.
HRESULT FilterUnderTest::connect(IPin *input)
{
    HRESULT hr = m_pin->Connect(input, nullptr);
    if (SUCCEEDED(hr))
        m_connectedTo = input;
    return hr;
}

void FilterUnderTest::disconnect()
{
    if (m_connectedTo == nullptr)
        return;
    // DirectShow refuses to disconnect a pin while its filter is not stopped, and each end must be
    // disconnected separately. Clearing m_connectedTo afterwards makes a repeated call do nothing.
    m_filter->Stop();
    m_pin->Disconnect();
    m_connectedTo->Disconnect();
    m_connectedTo = nullptr;
}

std::ostream &operator<<(std::ostream &out, const FilterUnderTest::Format &format)
{
    return out << format.channels << " channels, " << format.bitsPerSample << " bits, " << format.sampleRate << " Hz";
}

std::chrono::microseconds runGuarded(const char *what, const std::function<void()> &work, std::chrono::seconds limit)
{
    struct Outcome {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::chrono::microseconds took{0};
    };
    // Shared ownership matters even on success: the thread may still be leaving notify_all() or
    // unlocking the mutex when the caller has returned.
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, work] {
        // The thread stands for a host's thread, which has COM initialised.
        CoInitialize(nullptr);
        auto begin = std::chrono::steady_clock::now();
        work();
        auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
        CoUninitialize();
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->took = took;
        outcome->done = true;
        outcome->changed.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock(outcome->mutex);
    // The predicate covers work that finished before the wait began, and ignores spurious wakeups.
    if (!outcome->changed.wait_for(lock, limit, [&] { return outcome->done; })) {
        // The test cannot finish, so its failure is told on standard error at once.
        std::fprintf(stderr, "%s did not return within %lld s: deadlock\n", what, static_cast<long long>(limit.count()));
        ADD_FAILURE() << what << " did not return: deadlock";
        std::fflush(stdout);
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers, which could block on the stuck call, and
        // need not flush the streams, hence the explicit flushes.
        std::_Exit(1);
    }
    return outcome->took;
}

struct Watchdog::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string step = "start";
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    bool finished = false;
};

Watchdog::Watchdog(std::chrono::seconds limit) : m_state(std::make_shared<State>())
{
    std::thread([state = m_state, limit] {
        std::unique_lock<std::mutex> lock(state->mutex);
        while (!state->finished) {
            // kick() does not wake this thread; the deadline is worked out afresh on each pass.
            // With a limit of 30 s and a kick at 20 s, the wait ends at 30 s, finds the step only
            // 10 s old, and goes on until 50 s.
            auto deadline = state->since + limit;
            if (state->changed.wait_until(lock, deadline, [&] { return state->finished; }))
                break;
            if (std::chrono::steady_clock::now() >= state->since + limit) {
                std::fprintf(stderr, "%s did not finish within %lld s: deadlock\n", state->step.c_str(),
                             static_cast<long long>(limit.count()));
                std::fflush(stdout);
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    }).detach();
}

// The detached thread is not joined; its own reference keeps the state alive until it has seen the
// flag.
Watchdog::~Watchdog()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->finished = true;
    m_state->changed.notify_all();
}

void Watchdog::kick(std::string step)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->step = std::move(step);
    m_state->since = std::chrono::steady_clock::now();
}

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last check after the deadline catches a condition that came true during the final sleep,
    // and gives a limit of zero a single try.
    return condition();
}

size_t heapInUse()
{
#if defined(RELIABILITY_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    return mallinfo2().uordblks;
#elif defined(_WIN32)
    // The blocks in use on the C runtime's heap.
    size_t used = 0;
    // A zeroed entry makes _heapwalk start at the first block; the loop ends at the heap's end or
    // at an error, returning the sum so far.
    _HEAPINFO walk{};
    while (_heapwalk(&walk) == _HEAPOK) {
        if (walk._useflag == _USEDENTRY)
            used += walk._size;
    }
    return used;
#else
    return 0;
#endif
}

// Lets a leak check tell an unmeasured heap from a reading of 0; its conditions must match those
// in heapInUse().
bool heapInUseIsKnown()
{
#if defined(RELIABILITY_SANITIZER_HEAP) || defined(__GLIBC__) || defined(_WIN32)
    return true;
#else
    return false;
#endif
}

void ReliabilityTest::SetUp()
{
#ifndef _WIN32
    platform::testing::clearRegistry();
    platform::testing::clearFailures();
    platform::testing::clearMessageBoxCalls();
#endif
    resetCaptureEngine();
}

void ReliabilityTest::TearDown()
{
    resetCaptureEngine();
}
