// A scriptable ASIO driver for tests, installed the way a real one is: a key under
// HKEY_LOCAL_MACHINE "software\asio" naming its class identifier, an InprocServer32 key
// naming an existing file (the test executable), and a class object registered with
// CoRegisterClassObject, so that CoCreateInstance hands out a fresh driver object per call.
//
// The test scripts every result and output (FakeAsioScript), can make any one call fail
// (failNext), reads a log of the calls made on the driver objects, and fires buffer switches
// either itself or from a driver thread of the driver's own. As with real drivers, stop()
// waits for a callback in progress before it returns.
//
// Use: construct on the test's thread (it initialises COM there for its lifetime), edit
// script() before the engine calls the driver, and keep the fixture alive while any driver
// object exists. Under Wine the registry is shared between processes: tests that install
// fake drivers carry the CTest resource lock "asio_registry" (see fake_asio_driver.cmake).
#pragma once

#include "ASIOSource/asio/asio_interface.h"
#include "ASIOSource/conversion/sample_types.h"
#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class FakeAsioDriver;

// How the driver thread calls back: by asking the host (time information when the host
// answers kAsioSupportsTimeInfo with 1, as real drivers do), or always one family.
enum class FakeCallbackStyle { askHost, timeInfo, plain };

struct FakeAsioScript {
    ASIOBool initResult = ASIOTrue;
    std::string driverName = "Fake ASIO";
    int32_t driverVersion = 7;
    std::string errorMessage = "fake driver refused";

    int32_t inputChannels = 2;
    int32_t outputChannels = 2;
    int32_t minSize = 64;
    int32_t maxSize = 4096;
    int32_t preferredSize = 512;
    int32_t granularity = -1;
    int32_t inputLatency = 512;
    int32_t outputLatency = 1024;

    double sampleRate = 48000.0;
    // Rates canSampleRate accepts and setSampleRate switches to; others give ASE_NoClock.
    std::vector<double> acceptedRates = {44100.0, 48000.0};

    // Sample type of every channel, with per-channel exceptions by channel number.
    ASIOSampleType inputType = ASIOSTInt32LSB;
    ASIOSampleType outputType = ASIOSTInt32LSB;
    std::vector<ASIOSampleType> inputTypes;
    std::vector<ASIOSampleType> outputTypes;

    // ASE_OK makes outputReady count as supported.
    ASIOError outputReadyResult = ASE_OK;

    // The driver thread, started by a successful start() when enabled. With a period of zero
    // it fires one buffer per releaseBuffers() count; otherwise one buffer per period.
    bool driverThread = false;
    std::chrono::microseconds period{0};
    FakeCallbackStyle style = FakeCallbackStyle::askHost;
    // Runs on the driver thread before each buffer switch, with the half about to be signalled.
    std::function<void(FakeAsioDriver &, int32_t half)> beforeEachBuffer;
    // Runs inside init(), on the thread that called it, before it answers: a driver whose
    // init takes long (a device waking up).
    std::function<void(FakeAsioDriver &)> duringInit;
    // Runs inside a successful start(), on the thread that called it and before the driver
    // thread starts, as a driver that delivers its first buffers before start returns.
    std::function<void(FakeAsioDriver &)> duringStart;
    // Runs inside stop(), after the driver thread has ended, as a driver whose stop takes long.
    std::function<void(FakeAsioDriver &)> duringStop;
    // Runs as controlPanel(), on the thread that called it, and gives its answer; without it
    // the driver has no panel (ASE_NotPresent). A modal panel returns when it is closed.
    std::function<ASIOError(FakeAsioDriver &)> controlPanel;
    // A driver that serves one object at a time: creating a second while one lives fails.
    bool singleInstance = false;
};

// Bytes per sample in a driver's buffer of `type`, as a driver allocates it: the sample-type
// table's, 1 for the one-bit formats and 4 for codes that the interface leaves undefined.
inline size_t driverSampleBytes(ASIOSampleType type)
{
    const SampleTypeInfo *info = findSampleType(type);
    if (info == nullptr)
        return 4;
    return info->family == SampleFamily::dsd ? 1 : static_cast<size_t>(info->bytes);
}

// What the last createBuffers call asked for.
struct FakeBufferRequest {
    int32_t count = 0;
    int32_t bufferSize = 0;
    std::vector<ASIOBufferInfo> entries;  // as handed in: isInput and channelNum
};

struct FakeAsioOptions {
    std::string keyName = "Fake ASIO";
    std::optional<std::string> description;
    // Written as "description" without its terminating NUL.
    bool unterminatedDescription = false;
    // The "clsid" text, which also names the server's key under HKEY_CLASSES_ROOT "CLSID";
    // by default the braced form of the class identifier. writeClassIdValue false leaves the
    // value out.
    std::optional<std::string> classIdText;
    bool writeClassIdValue = true;
    enum class Server { testExecutable, missingFile, noServerKey } server = Server::testExecutable;
    // The server key's "ThreadingModel"; none by default. Natively, a class named "Apartment"
    // or naming none cannot be created from a thread in the multithreaded apartment.
    std::optional<std::string> threadingModel;
    // 0 picks a class identifier of its own for each fixture.
    uint32_t classIdSeed = 0;
};

class FakeAsioDriver {
public:
    explicit FakeAsioDriver(FakeAsioOptions options = {});
    explicit FakeAsioDriver(const std::string &keyName);
    ~FakeAsioDriver();
    FakeAsioDriver(const FakeAsioDriver &) = delete;
    FakeAsioDriver &operator=(const FakeAsioDriver &) = delete;

    const CLSID &classId() const { return m_classId; }
    std::string classIdText() const;
    FakeAsioScript &script() { return m_script; }

    // Makes the `callsToPass`+1-th next call of `method` fail with `code`. Methods are named
    // as in IASIO ("init" fails with ASIOFalse whatever the code); "CreateInstance" makes the
    // class object refuse a creation with `code` as its HRESULT.
    void failNext(const std::string &method, int32_t code, int callsToPass = 0);

    // Calls made on this fixture's driver objects, in order: "create", "init",
    // "getChannels", "canSampleRate 44100", "setSampleRate 44100", "createBuffers 4 512",
    // "getChannelInfo in 0", "start", "stop", "disposeBuffers", "release" (the last
    // reference) and so on. outputReady is counted rather than logged.
    std::vector<std::string> calls() const;
    void clearCalls();
    int outputReadyCalls() const { return m_outputReadyCalls.load(); }
    int objectsCreated() const;
    int objectsAlive() const;

    // A driver object with one reference, created without COM.
    IASIO *createObject();

    // The buffers and callbacks of the last createBuffers, until that object disposes of them.
    const FakeBufferRequest &bufferRequest() const { return m_request; }
    bool hasBuffers() const;
    int32_t *input(int32_t channel, int32_t half);
    uint8_t *output(int32_t channel, int32_t half);
    size_t outputBytes(int32_t channel) const;
    void fillInput(int32_t channel, int32_t half, const std::vector<int32_t> &samples);
    // Repeats the bytes of one sample over the whole half, whatever the channel's type.
    void fillInputWith(int32_t channel, int32_t half, const std::vector<uint8_t> &sample);
    void fillOutput(int32_t channel, int32_t half, uint8_t value);
    ASIOCallbacks *callbacks() const { return m_callbacks; }

    // Host callbacks fired from the calling thread.
    void bufferSwitch(int32_t half);
    ASIOTime *bufferSwitchTimeInfo(int32_t half);
    // The same with a valid sample position in the time information, as drivers report it.
    ASIOTime *bufferSwitchTimeInfoAt(int32_t half, int64_t samplePosition);
    void sampleRateDidChange(double rate);
    int32_t asioMessage(int32_t selector, int32_t value);

    // The driver thread.
    bool threadRunning() const { return m_threadRunning.load(); }
    void releaseBuffers(int count);
    int64_t buffersDelivered() const { return m_buffersDelivered.load(); }
    bool waitForBuffers(int64_t count, std::chrono::milliseconds timeout);
    // True while the driver thread is inside a host callback.
    bool callbackInProgress() const { return m_inCallback.load(); }

private:
    friend class FakeAsioDriverObject;
    friend class FakeAsioClassFactory;

    std::string serverKeyName() const;
    void install();
    void uninstall();
    static void keepSessionsHere(int change);
    void log(std::string call);
    bool takeFailure(const std::string &method, int32_t *code);
    ASIOSampleType typeOf(bool isInput, int32_t channel) const;

    void createBuffersFor(const void *owner, ASIOBufferInfo *infos, int32_t count, int32_t bufferSize,
                          ASIOCallbacks *callbacks);
    void disposeBuffersOf(const void *owner);
    void startThread();
    void stopThread();
    void threadMain();
    void fire(int32_t half, FakeCallbackStyle style);

    struct PendingFailure {
        std::string method;
        int32_t code;
        int callsToPass;
    };

    FakeAsioOptions m_options;
    FakeAsioScript m_script;
    CLSID m_classId{};
    IClassFactory *m_factory = nullptr;
    DWORD m_cookie = 0;
    bool m_comInitialised = false;

    mutable std::mutex m_mutex;  // guards the log, the failures and the object counts
    std::vector<std::string> m_calls;
    std::vector<PendingFailure> m_failures;
    std::atomic<bool> m_failuresScripted{false};
    int m_objectsCreated = 0;
    int m_objectsAlive = 0;
    std::atomic<int> m_outputReadyCalls{0};

    FakeBufferRequest m_request;
    std::vector<std::vector<uint8_t>> m_storage;  // two halves per entry: [2 * entry + half]
    std::vector<size_t> m_entryBytes;
    ASIOCallbacks *m_callbacks = nullptr;
    ASIOTime m_time{};

    const void *m_bufferOwner = nullptr;  // the driver object whose buffers these are
    std::thread m_thread;
    std::mutex m_threadMutex;
    std::condition_variable m_threadWake;
    std::condition_variable m_delivered;
    bool m_stopRequested = false;
    int m_releasedBuffers = 0;
    std::atomic<bool> m_threadRunning{false};
    std::atomic<bool> m_inCallback{false};
    std::atomic<int64_t> m_buffersDelivered{0};
};

// For beforeEachBuffer: fills every input the host made a buffer for with (c + 1) / 32 of full
// scale, c being its channel number, so each channel of a frame says which input it came from.
void fillEachInputWithItsNumber(FakeAsioDriver &fake, int32_t half);
