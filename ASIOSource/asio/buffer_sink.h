// The interface through which the capture engine hands each buffer to the output pin.
// The engine knows nothing else of the filter.
#pragma once

#include "ASIOSource/asio/capture_records.h"
#include "platform/platform.h"

// {E77F8F9F-7598-4051-AA12-EBF2E9BF0815}
inline constexpr GUID IID_IPLLiveAudioSource = {
    0xe77f8f9f, 0x7598, 0x4051, {0xaa, 0x12, 0xeb, 0xf2, 0xe9, 0xbf, 0x08, 0x15}};

struct IPLLiveAudioSource : public IUnknown {
    // Takes ownership of buffer->data on every outcome.
    virtual HRESULT STDMETHODCALLTYPE PushFrame(AudioFrame *buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE PushFrameAlt(AudioFrame *buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFormat(int channels, int bitsPerSample, int sampleRate, int isFloat) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved() = 0;
};
