#pragma once
// CBasePin: IPin and IQualityControl for the pins of a CBaseFilter.
//
// A pin is part of its filter: AddRef and Release on any of its interfaces act on the filter's
// reference count, and the filter destroys its pins. QueryInterface on a pin answers IUnknown,
// IPin and IQualityControl (input pins add IMemInputPin).
//
// Connecting. Connect (on the output side) offers candidate types to the pin's own checks and
// then to the receiving pin: when given a fully specified type, only that one; otherwise the
// receiving pin's types first, then this pin's own (GetMediaType), each filtered by the
// partial type if one was given. A candidate is taken when CheckMediaType returns exactly
// S_OK, SetMediaType succeeds, the receiving pin's ReceiveConnection succeeds and
// CompleteConnect succeeds; each refused attempt ends with BreakConnect. The connection
// sequence and Disconnect hold the pin lock and refuse to run while the filter is not stopped.

#include "platform/platform.h"
#include "baseclasses/critical_section.h"
#include "baseclasses/media_type.h"
#include "baseclasses/unknown.h"

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    // `filter` owns the pin; `lock` guards its connection (usually the filter's lock).
    CBasePin(const TCHAR *objectName, CBaseFilter *filter, CCritSec *lock, HRESULT *result,
             LPCWSTR pinName, PIN_DIRECTION direction);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;
    // Both act on the owning filter's count.
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin *receivePin, const AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin **pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO *info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION *direction) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR *id) override;
    // S_FALSE when CheckMediaType fails, else CheckMediaType's result.
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes **out) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin **pins, ULONG *count) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                         double rate) override;

    // IQualityControl. Notify is not handled here (E_NOTIMPL); SetSink records the sink
    // without a reference.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter *sender, Quality quality) override;
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl *sink) override;

    // Changes whenever the types the pin offers change, so that type enumerators notice.
    virtual LONG GetMediaTypeVersion();
    // Called by the filter's state changes on connected pins.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME start);
    // S_OK accepts the type; anything else refuses it.
    virtual HRESULT CheckMediaType(const CMediaType *type) = 0;
    // Stores a copy of the agreed type as the connection type.
    virtual HRESULT SetMediaType(const CMediaType *type);
    // Checks the other pin before a connection attempt (here: its direction).
    virtual HRESULT CheckConnect(IPin *pin);
    // Undoes what CheckConnect and the attempt set up; called after every failed attempt and
    // at disconnection.
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin *receivePin);
    // The type at `position` of those the pin offers; VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int position, CMediaType *type);

    void IncrementTypeVersion();
    BOOL IsConnected() const { return m_Connected != nullptr; }
    // The connected pin without a reference added, or null.
    IPin *GetConnected() const { return m_Connected; }
    BOOL IsStopped() const;
    LPCWSTR Name() const { return m_pName; }
    CMediaType &CurrentMediaType() { return m_mt; }
    CBaseFilter *Filter() const { return m_pFilter; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

protected:
    // Disconnects regardless of the filter state: BreakConnect, then the connected pin is
    // released. S_FALSE when not connected.
    HRESULT DisconnectInternal();

    WCHAR *m_pName = nullptr;
    IPin *m_Connected = nullptr;
    PIN_DIRECTION m_dir;
    CCritSec *m_pLock;
    CBaseFilter *m_pFilter;
    IQualityControl *m_pQSink = nullptr;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFFLL;
    double m_dRate = 1.0;
    // Connection order: FALSE tries the receiving pin's types before this pin's own.
    BOOL m_bTryMyTypesFirst = FALSE;
    BOOL m_bCanReconnectWhenActive = FALSE;

private:
    // Whether a connection may start now: S_OK, or why not. Called with the pin lock held.
    HRESULT CanConnectNow() const;
    HRESULT AgreeMediaType(IPin *receivePin, const CMediaType *partial);
    HRESULT TryMediaTypes(IPin *receivePin, const CMediaType *partial, IEnumMediaTypes *types,
                          HRESULT *failure);
    HRESULT AttemptConnection(IPin *receivePin, const CMediaType *type);

    LONG volatile m_TypeVersion = 1;
};
