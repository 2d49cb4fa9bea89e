// CAudioOutputPin: the filter's only pin, "Audio out". It offers one audio media type (16-,
// 24- or 32-bit PCM or 32-bit float) built from its wave format record, sizes the allocator
// to one second of audio, and turns each buffer of the capture path into media samples
// delivered downstream: buffers that the driver's thread queued in the pin's ring, on the
// pin's delivery thread, and AudioFrames pushed through IPLLiveAudioSource, on the caller's
// thread. A buffer goes as one sample when it fits the allocator's samples, and otherwise in
// pieces of whole frames, each with its own share of the buffer's times: a host that asked for
// small samples, or a driver whose buffers grew after the allocator was sized, still gets
// every frame.
//
// As a capture pin it also answers hosts that configure capture devices: its category
// (IKsPropertySet, pin_property_set.cpp), the formats the selected driver can deliver and the
// choice of one (IAMStreamConfig, pin_stream_config.cpp), the allocator it asks for
// (IAMBufferNegotiation, pin_buffer_negotiation.cpp) and its latency.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/buffer_ring.h"
#include "ASIOSource/asio/buffer_sink.h"
#include "ASIOSource/filter/capture_formats.h"
#include "ASIOSource/filter/delivery_gate.h"
#include "ASIOSource/filter/graph_time_stamps.h"
#include "ASIOSource/filter/level_meter.h"
#include "ASIOSource/filter/session_rate_rule.h"
#include "ASIOSource/filter/delivery_thread.h"
#include "baseclasses/baseclasses.h"
#include "platform/platform.h"

#include <atomic>

// The rates of `acceptedRates` (standardRateBit bits) that a filter may choose while its
// driver's session runs at `runningRate` (0: none runs, all of them).
uint32_t sessionRateBits(uint32_t acceptedRates, int runningRate);

class CAudioOutputPin : public CBaseOutputPin,
                        public IAMPushSource,
                        public IPLLiveAudioSource,
                        public IKsPropertySet,
                        public IAMStreamConfig,
                        public IAMBufferNegotiation {
public:
    CAudioOutputPin(CBaseFilter *filter, CCritSec *lock, HRESULT *result);
    ~CAudioOutputPin() override;

    // QueryInterface answers what the base pin does (IUnknown, IPin, IQualityControl) and the
    // capture pin's interfaces; AddRef and Release count on the filter.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void **out) override;

    // Media type negotiation and allocator sizing, called by the base classes.
    HRESULT CheckMediaType(const CMediaType *type) override;
    HRESULT SetMediaType(const CMediaType *type) override;
    HRESULT GetMediaType(int position, CMediaType *type) override;
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;

    // IQualityControl: quality messages from downstream are ignored.
    STDMETHODIMP Notify(IBaseFilter *sender, Quality quality) override;

    // IAMLatency and IAMPushSource: a live source without flags or offsets, whose latency is
    // the driver's input latency and one buffer (0 until a driver has been probed).
    STDMETHODIMP GetLatency(REFERENCE_TIME *latency) override;
    STDMETHODIMP GetPushSourceFlags(ULONG *flags) override;
    STDMETHODIMP SetPushSourceFlags(ULONG flags) override;
    STDMETHODIMP SetStreamOffset(REFERENCE_TIME offset) override;
    STDMETHODIMP GetStreamOffset(REFERENCE_TIME *offset) override;
    STDMETHODIMP GetMaxStreamOffset(REFERENCE_TIME *offset) override;
    STDMETHODIMP SetMaxStreamOffset(REFERENCE_TIME offset) override;

    // IPLLiveAudioSource. PushFrame runs on the caller's thread (the driver's callback thread
    // when the filter subscribes without the ring); it takes over the buffer's data block and
    // frees it on every outcome.
    STDMETHODIMP PushFrame(AudioFrame *buffer) override;
    STDMETHODIMP PushFrameAlt(AudioFrame *buffer) override;
    STDMETHODIMP SetFormat(int channels, int bitsPerSample, int sampleRate, int isFloat) override;
    STDMETHODIMP Reserved() override;

    // IKsPropertySet: the pin category (capture), read-only; every other property is refused.
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                     DWORD dataBytes) override;
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data, DWORD dataBytes,
                     DWORD *returnedBytes) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD *support) override;

    // IAMStreamConfig. SetFormat takes one of the listed formats, read from channels, rate,
    // sample size and sample kind; null restores the driver's default format.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE *type) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE **type) override;
    STDMETHODIMP GetNumberOfCapabilities(int *count, int *size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE **type, BYTE *caps) override;

    // IAMBufferNegotiation: a suggestion made before connection, each field -1 for the default.
    STDMETHODIMP SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES *properties) override;
    STDMETHODIMP GetAllocatorProperties(ALLOCATOR_PROPERTIES *properties) override;

    // Called by the filter with its lock held when a driver has been probed: the driver's
    // facts become what the capture interfaces answer from, the first input goes back to 0, a
    // chosen format is forgotten and the default format (all inputs up to 32, 16 bits, the
    // probed rate) becomes the pin's. A probe without inputs or usable rate keeps the format.
    void adoptDriver(const DriverInfo &info);
    // Set by the filter once: the rule of the rate that filters on one driver share.
    void setSessionRateRule(SessionRateRule *rule) { m_rateRule = rule; }
    // The first input captured, while stopped; E_INVALIDARG when it is not an input of the
    // driver or the chosen format has more channels than remain from it on.
    HRESULT setFirstInput(int first);
    int firstInput() const;
    // What the next start of capture asks of the driver: the chosen rate and channels (or the
    // engine's defaults while none is chosen) from the first input on, and the samples the
    // buffers hold (captureSampleFormat).
    CaptureRequest captureRequest() const;

    // Called by the filter with its lock held, around the start and stop of capture.
    void beginOpeningDelivery()
    {
        m_pieceBlockAlign.store(connectionBlockAlign());
        m_stampedOnGraphClock = -1;
        m_graphStampedInRun = false;
        m_haveLastStop = false;
        m_gate.beginOpening();
    }
    void openDelivery() { m_gate.open(); }
    void closeDelivery() { m_gate.close(); }
    // Refuses further deliveries and decommits the allocator, so that a delivery waiting for
    // a sample returns before the driver is stopped.
    void stopDelivery();

    // The ring that the filter subscribes with. Before capture starts (Pause), prepareRing
    // joins a delivery thread left from the last run and shapes the ring after the pin's
    // format and the configured duration; the subscription then sizes its slots, and
    // startDeliveryThread starts the thread that empties it. After the driver has stopped,
    // drainRing gives the thread up to kDrainLimit to deliver what is queued, and
    // endDeliveryThread ends it, waiting up to kEndLimit; what is still queued then is dropped
    // (see delivery_thread.h). So Stop returns within a buffer period plus kDrainLimit plus
    // kEndLimit.
    static constexpr std::chrono::milliseconds kDrainLimit{10};
    static constexpr std::chrono::milliseconds kEndLimit{35};
    BufferRing *ring() { return &m_ring; }
    void prepareRing();
    bool startDeliveryThread();
    void drainRing() { m_deliveryThread.waitUntilEmpty(m_ring, kDrainLimit); }
    void endDeliveryThread() { m_deliveryThread.stop(kEndLimit); }
    // Ends the delivery thread and waits for it however long downstream holds it.
    void joinDeliveryThread() { m_deliveryThread.join(); }

    // How much audio the ring holds, from the next Pause on.
    static constexpr uint32_t kDefaultRingMilliseconds = 2000;
    static constexpr uint32_t kMaxRingMilliseconds = 60000;
    void setRingMilliseconds(uint32_t milliseconds) { m_ringMilliseconds.store(milliseconds); }
    uint32_t ringMilliseconds() const { return m_ringMilliseconds.load(); }

    // The next sample delivered carries the discontinuity flag: set when buffers were dropped
    // before it, or by anything else that breaks the stream (a restart of the driver); taken
    // by the next delivery. Any thread.
    void markDiscontinuity() { m_discontinuityPending.store(true); }
    // Where samples get their times on the graph's clock; null or out of a run: the buffer's own.
    void setTimeStamps(GraphTimeStamps *stamps) { m_stamps = stamps; }
    // The driver restarts (its thread is stopped): the first buffer after the restart carries
    // the flag. Buffers still queued in the ring from before it go first, unmarked.
    void markRestart(bool throughRing)
    {
        if (throughRing)
            m_ring.markNextPublished();
        else
            markDiscontinuity();
    }

    // A copy of the wave format record, read under the pin's lock.
    WAVEFORMATEXTENSIBLE format() const;
    // The samples the capture path is to produce: the connection's, or the record's while
    // unconnected; 16-bit when neither names a format it produces.
    OutputSampleFormat captureSampleFormat() const;
    // The levels of the samples the delivery thread delivered, for the property page's meters
    // (pin_levels.cpp).
    LevelMeter &levels() { return m_levels; }

private:
    // PushFrame's delivery of one buffer: in samples, stamped, then delivered.
    HRESULT deliverBuffer(const AudioFrame &buffer);
    // The buffer's times (or the graph clock's), bytes, length, sync point and a pending
    // discontinuity into `sample`.
    HRESULT stampSample(IMediaSample *sample, const AudioFrame &part);
    // Delivers and releases the sample.
    HRESULT deliverStamped(IMediaSample *sample);
    void deliverOldestQueued();
    // Adds a stamped sample's bytes to the levels: the delivery thread, never the driver's.
    void measureLevels(IMediaSample *sample);
    // The bytes of one sample frame of `buffer`, for cutting it into pieces; 0 when its bytes
    // are not whole frames.
    int32_t bytesPerFrameOf(const AudioFrame &buffer) const;
    // The bytes of one sample frame of the connection (or of the record while unconnected).
    // Called with the lock held.
    int32_t connectionBlockAlign() const;
    HRESULT refusedDeliveryResult() const;
    // The current format as a list entry, and the list of formats. Called with the lock held.
    CaptureFormat currentFormat() const;
    CaptureFormatList formatList() const;
    int capturableInputs() const;
    // The rate of the driver's running session, 0 while none runs; and the refusal of another.
    int sessionRate() const;
    HRESULT refuseRate(int asked, int running) const;
    void useFormat(const CaptureFormat &format);

    static void deliverQueuedBuffers(void *pin);
    void deliverQueuedBuffers();
    void deliverUntilAskedToEnd();

    WAVEFORMATEXTENSIBLE m_format;
    DeliveryGate m_gate;

    // The probed driver's facts.
    uint32_t m_acceptedRates = 0;
    SessionRateRule *m_rateRule = nullptr;
    int m_driverInputs = 0;
    int m_bufferFrames = 0;
    int m_inputLatencyFrames = 0;
    // The capture configuration.
    int m_firstInput = 0;
    CaptureFormat m_defaultFormat{2, 16, 44100, false};
    bool m_formatChosen = false;
    ALLOCATOR_PROPERTIES m_suggested{-1, -1, -1, -1};
    ALLOCATOR_PROPERTIES m_granted{};

    // Set by whatever breaks the stream (a dropped buffer, a restart of the driver); taken by
    // the next delivery.
    std::atomic<bool> m_discontinuityPending{false};
    GraphTimeStamps *m_stamps = nullptr;
    // How the last sample of the run was stamped: -1 none yet, 0 its own times, 1 the graph's
    // clock. Delivery's thread only, set back before capture starts.
    int m_stampedOnGraphClock = -1;
    // Whether a sample of the run was stamped on the graph's clock, and where the last one
    // stopped. Delivery's thread only, set back with the above.
    bool m_graphStampedInRun = false;
    bool m_haveLastStop = false;
    REFERENCE_TIME m_lastStop = 0;
    // The connection's frame size, for buffers that do not say how many frames they hold; set
    // before capture starts, read by deliveries.
    std::atomic<int32_t> m_pieceBlockAlign{0};
    std::atomic<uint32_t> m_ringMilliseconds{kDefaultRingMilliseconds};
    BufferRing m_ring;
    LevelMeter m_levels;
    DeliveryThread m_deliveryThread;  // after m_ring: it ends before the ring goes
};
