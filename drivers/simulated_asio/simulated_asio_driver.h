// The simulated ASIO driver object: IASIO over the settings of driver_settings.h, with
// double buffers for the channels the host asks for and a thread of its own (BufferClock)
// that, once started, fills the ready half of every input with the test signal and calls the
// host back once per buffer period.
//
// Callbacks: createBuffers asks the host's asioMessage whether it supports
// kAsioSupportsTimeInfo; on 1 the thread calls bufferSwitchTimeInfo, otherwise bufferSwitch.
// Tick n reports half n % 2 (0, 1, 0, ...) holding frames n * bufferSize to
// (n + 1) * bufferSize - 1 of the signal, counted from the start. With the Overrun setting
// the clock keeps hardware time (buffer_clock.h): ticks that a late host missed are lost, the
// next tick's index, half and sample position jump, and the module counts the lost buffers
// (SimulatedAsioLostBuffers, added when the driver stops).
//
// Each object belongs to one driver entry (simulated_asio_ids.h): its class, its name and the
// registry key of its settings are the entry's, and the module counts its creation, release,
// starts and stops under that entry (simulated_asio_counts.h).
//
// With the SingleClient setting an object holds its card's claim (device_claim.h) from a
// successful init until its release or an init that fails; without it, it holds none.
//
// Host calls come from one thread at a time (ASIO's rule). The callback thread only reads
// what createBuffers set up; createBuffers refuses while running, and disposeBuffers and
// Release stop the thread (waiting for the callback in progress) before freeing anything.
#pragma once

#include "ASIOSource/asio/asio_interface.h"
#include "drivers/simulated_asio/buffer_clock.h"
#include "drivers/simulated_asio/device_claim.h"
#include "drivers/simulated_asio/driver_settings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSimulatedAsioDriver final : public IASIO {
public:
    explicit CSimulatedAsioDriver(int entry = 0);
    ~CSimulatedAsioDriver();
    CSimulatedAsioDriver(const CSimulatedAsioDriver &) = delete;
    CSimulatedAsioDriver &operator=(const CSimulatedAsioDriver &) = delete;

    // IUnknown: IUnknown and the entry's class.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    ASIOBool ASIO_DRIVER_METHOD init(void *sysHandle) override;
    void ASIO_DRIVER_METHOD getDriverName(char *name) override;
    int32_t ASIO_DRIVER_METHOD getDriverVersion() override;
    void ASIO_DRIVER_METHOD getErrorMessage(char *string) override;
    ASIOError ASIO_DRIVER_METHOD start() override;
    ASIOError ASIO_DRIVER_METHOD stop() override;
    ASIOError ASIO_DRIVER_METHOD getChannels(int32_t *numInputChannels, int32_t *numOutputChannels) override;
    ASIOError ASIO_DRIVER_METHOD getLatencies(int32_t *inputLatency, int32_t *outputLatency) override;
    ASIOError ASIO_DRIVER_METHOD getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferredSize,
                                              int32_t *granularity) override;
    ASIOError ASIO_DRIVER_METHOD canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError ASIO_DRIVER_METHOD getSampleRate(ASIOSampleRate *sampleRate) override;
    ASIOError ASIO_DRIVER_METHOD setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError ASIO_DRIVER_METHOD getClockSources(ASIOClockSource *clocks, int32_t *numSources) override;
    ASIOError ASIO_DRIVER_METHOD setClockSource(int32_t reference) override;
    ASIOError ASIO_DRIVER_METHOD getSamplePosition(ASIOSamples *sPos, ASIOTimeStamp *tStamp) override;
    ASIOError ASIO_DRIVER_METHOD getChannelInfo(ASIOChannelInfo *info) override;
    ASIOError ASIO_DRIVER_METHOD createBuffers(ASIOBufferInfo *bufferInfos, int32_t numChannels, int32_t bufferSize,
                                              ASIOCallbacks *callbacks) override;
    ASIOError ASIO_DRIVER_METHOD disposeBuffers() override;
    ASIOError ASIO_DRIVER_METHOD controlPanel() override;
    ASIOError ASIO_DRIVER_METHOD future(int32_t selector, void *opt) override;
    ASIOError ASIO_DRIVER_METHOD outputReady() override;

private:
    struct PreparedChannel {
        bool isInput;
        int32_t channel;
        ASIOSampleType type;
        std::unique_ptr<uint8_t[]> halves[2];
    };

    static void tickThunk(void *context, int64_t tickIndex);
    void onTick(int64_t tickIndex);
    [[noreturn]] static void faultHere();
    void hangIfAsked(bool streaming) const;
    bool hasBuffersFor(bool isInput, int32_t channel) const;
    // Stops the clock and adds the buffers it lost to the module's count.
    void stopClock();
    // After a tick's callback: the reset request and the external clock that the settings
    // schedule. Driver's thread.
    void playScheduledEvents(int64_t buffers);
    bool acceptsRate(double rate) const;

    LONG m_refCount = 1;
    const int m_entry;
    bool m_startCounted = false;  // a start counted whose stop is not yet
    bool m_initialised = false;
    DeviceClaim m_claim;
    std::string m_errorMessage;
    DriverSettings m_settings;
    double m_sampleRate = 0.0;

    std::vector<PreparedChannel> m_channels;
    std::vector<int32_t> m_signalScratch;
    int32_t m_bufferFrames = 0;
    ASIOCallbacks m_callbacks = {};
    bool m_timeInfoMode = false;
    ASIOTime m_time = {};

    BufferClock m_clock;
    int64_t m_lostCounted = 0;  // of lost ticks and skipped cycles, already added to the module's count
    std::atomic<int64_t> m_skippedCycles{0};  // since start, SkipEvery
    std::atomic<int64_t> m_samplePosition{0};
    std::atomic<int64_t> m_systemTimeNs{0};
    std::atomic<bool> m_positionValid{false};
    int64_t m_timerOrigin = 0;  // the millisecond timer's zero on the monotonic clock, ns

    // The scheduled events still to come for this object, and whether an external clock runs
    // it at m_settings.changedRate (set on the driver's thread, read by the host's).
    bool m_resetDue = false;
    bool m_rateChangeDue = false;
    std::atomic<bool> m_externalClock{false};
};
