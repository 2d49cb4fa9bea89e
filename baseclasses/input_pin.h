#pragma once
// CBaseInputPin: an input pin that receives media samples through IMemInputPin.
//
// The pin offers a CMemAllocator of its own until the output pin notifies it of the allocator
// it chose. Receive checks that the pin is streaming (not stopped, not flushing) and that a
// sample carrying a new media type still passes CheckMediaType; derived pins call it first and
// then consume the sample. BeginFlush and EndFlush set and clear the flushing state.
//
// Threads: Receive runs on the upstream filter's streaming thread while the graph's thread
// stops, pauses or flushes the filter, so the state Receive reads is atomic. Once Inactive has
// begun (the filter is stopping), Receive answers VFW_E_WRONG_STATE until Active; a derived pin
// that overrides Active or Inactive calls this class's version. A Receive that began before
// Inactive may still be running: a derived pin that must not consume a sample after Inactive
// returns serializes the two itself.

#include "platform/platform.h"

#include <atomic>

#include "baseclasses/base_pin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const TCHAR *objectName, CBaseFilter *filter, CCritSec *lock, HRESULT *result,
                  LPCWSTR pinName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    // IMemInputPin
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator **allocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
    // E_NOTIMPL: no requirements.
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES *properties) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample *sample) override;
    // Receives the samples in order until one gives anything but S_OK.
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample **samples, LONG count,
                                              LONG *processed) override;
    // S_OK: Receive may block.
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

    // IPin
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    HRESULT BreakConnect() override;
    // Lets Receive accept samples again (as far as the filter state allows).
    HRESULT Active() override;
    // Refuses further samples, decommits the allocator and leaves the flushing state.
    HRESULT Inactive() override;

    // S_OK while streaming; VFW_E_WRONG_STATE when stopped or stopping, S_FALSE while
    // flushing, VFW_E_RUNTIME_ERROR after a refused sample type.
    virtual HRESULT CheckStreaming();

    BOOL IsFlushing() const { return m_bFlushing; }
    BOOL IsReadOnly() const { return m_bReadOnly; }

protected:
    IMemAllocator *m_pAllocator = nullptr;
    BOOL m_bReadOnly = FALSE;
    std::atomic<BOOL> m_bFlushing{FALSE};
    std::atomic<BOOL> m_bRunTimeError{FALSE};

private:
    // Set by Inactive before it tears anything down, cleared by Active.
    std::atomic<bool> m_bInactive{false};
};
