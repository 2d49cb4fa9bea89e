#pragma once
// CBaseOutputPin: an output pin that delivers media samples to an input pin's IMemInputPin.
//
// Connection: CheckConnect takes the receiving pin's IMemInputPin; CompleteConnect agrees on an
// allocator (DecideAllocator): the receiving pin's own (IMemInputPin::GetAllocator), else ours
// (InitAllocator, a CMemAllocator), sized by the derived pin's DecideBufferSize from the
// receiving pin's requirements and announced with NotifyAllocator. BreakConnect releases the
// allocator and the input pin. Active commits the allocator and Inactive decommits it, which
// makes a GetDeliveryBuffer that waits for a sample return VFW_E_NOT_COMMITTED.

#include "platform/platform.h"
#include "baseclasses/base_pin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const TCHAR *objectName, CBaseFilter *filter, CCritSec *lock,
                   HRESULT *result, LPCWSTR pinName);
    ~CBaseOutputPin() override;

    // Output pins receive no stream notifications: E_UNEXPECTED.
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    // VFW_E_NO_ALLOCATOR without an allocator, else the allocator's Commit / Decommit.
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CheckConnect(IPin *pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin *receivePin) override;

    virtual HRESULT DecideAllocator(IMemInputPin *pin, IMemAllocator **allocator);
    // Sets the buffer count and size on `allocator`; `request` holds the receiving pin's
    // requirements (alignment at least 1).
    virtual HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) = 0;
    // A free sample of the connection's allocator with one reference, waiting for one unless
    // `flags` has AM_GBF_NOWAIT; E_NOINTERFACE without an allocator.
    virtual HRESULT GetDeliveryBuffer(IMediaSample **sample, REFERENCE_TIME *start,
                                      REFERENCE_TIME *stop, DWORD flags);
    // The input pin's Receive result; the sample stays the caller's to release.
    virtual HRESULT Deliver(IMediaSample *sample);
    virtual HRESULT InitAllocator(IMemAllocator **allocator);
    // Passed on to the connected pin; VFW_E_NOT_CONNECTED when there is none.
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

protected:
    IMemAllocator *m_pAllocator = nullptr;
    IMemInputPin *m_pInputPin = nullptr;
};
