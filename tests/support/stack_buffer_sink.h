// The COM part of a buffer sink that a test owns outright (on its stack or in a fixture): it
// answers no interface and counts no references, since it outlives every use; PushFrameAlt goes
// to PushFrame and every format is taken. A test sink writes PushFrame only.
#pragma once

#include "ASIOSource/asio/buffer_sink.h"

class StackBufferSink : public IPLLiveAudioSource {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE PushFrameAlt(AudioFrame *buffer) override { return PushFrame(buffer); }
    HRESULT STDMETHODCALLTYPE SetFormat(int, int, int, int) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved() override { return S_OK; }
};
