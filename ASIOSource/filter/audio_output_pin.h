// CAudioOutputPin: the filter's only pin, "Audio out". It offers one PCM media type built
// from its wave format record, sizes the allocator to one second of audio, and turns each
// AudioFrame that the capture path pushes into one media sample delivered downstream.
#pragma once

#include "ASIOSource/asio/frame_sink.h"
#include "ASIOSource/filter/delivery_gate.h"
#include "baseclasses/baseclasses.h"
#include "platform/platform.h"

class CAudioOutputPin : public CBaseOutputPin, public IAMPushSource, public IPLLiveAudioSource {
public:
    CAudioOutputPin(CBaseFilter *filter, CCritSec *lock, HRESULT *result);
    ~CAudioOutputPin() override;

    // QueryInterface through any of the pin's interfaces answers as the base pin does
    // (IUnknown, IPin, IQualityControl); AddRef and Release count on the filter.
    DECLARE_IUNKNOWN

    // Media type negotiation and allocator sizing, called by the base classes.
    HRESULT CheckMediaType(const CMediaType *type) override;
    HRESULT SetMediaType(const CMediaType *type) override;
    HRESULT GetMediaType(int position, CMediaType *type) override;
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;

    // IQualityControl: quality messages from downstream are ignored.
    STDMETHODIMP Notify(IBaseFilter *sender, Quality quality) override;

    // IAMLatency and IAMPushSource: a live source without latency, flags or offsets.
    STDMETHODIMP GetLatency(REFERENCE_TIME *latency) override;
    STDMETHODIMP GetPushSourceFlags(ULONG *flags) override;
    STDMETHODIMP SetPushSourceFlags(ULONG flags) override;
    STDMETHODIMP SetStreamOffset(REFERENCE_TIME offset) override;
    STDMETHODIMP GetStreamOffset(REFERENCE_TIME *offset) override;
    STDMETHODIMP GetMaxStreamOffset(REFERENCE_TIME *offset) override;
    STDMETHODIMP SetMaxStreamOffset(REFERENCE_TIME offset) override;

    // IPLLiveAudioSource. PushFrame runs on the driver's callback thread; it takes over the
    // frame's data block and frees it on every outcome.
    STDMETHODIMP PushFrame(AudioFrame *frame) override;
    STDMETHODIMP PushFrameAlt(AudioFrame *frame) override;
    STDMETHODIMP SetFormat(int channels, int bitsPerSample, int sampleRate, int isFloat) override;
    STDMETHODIMP Reserved() override;

    // Called by the filter with its lock held, around the start and stop of capture.
    void beginOpeningDelivery() { m_gate.beginOpening(); }
    void openDelivery() { m_gate.open(); }
    void closeDelivery() { m_gate.close(); }
    // Refuses further deliveries and decommits the allocator, so that a delivery waiting for
    // a sample returns before the driver is stopped.
    void stopDelivery();

    // A copy of the wave format record, read under the pin's lock.
    WAVEFORMATEXTENSIBLE format() const;

private:
    HRESULT deliverFrame(const AudioFrame &frame);
    HRESULT refusedDeliveryResult() const;

    WAVEFORMATEXTENSIBLE m_format;
    DeliveryGate m_gate;
};
