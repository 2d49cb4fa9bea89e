/*
 * Negotiates and keeps the connection between a filter's pin and a pin of another filter. Connect
 * picks candidate types through AgreeMediaType and TryMediaTypes, and AttemptConnection carries
 * each one through the virtual checks and the other pin's ReceiveConnection, undoing everything if
 * a step fails. ReceiveConnection runs the same checks from the accepting side. m_Connected holds
 * a counted reference on the other pin, and m_mt the agreed type; both are guarded by the pin
 * lock. Derived pins shape the process by overriding CheckMediaType, CheckConnect, CompleteConnect
 * and BreakConnect.
 */
#include "baseclasses/base_pin.h"

#include <cwchar>
#include <new>

#include "baseclasses/base_filter.h"
#include "baseclasses/enum_media_types.h"
#include "baseclasses/wide_string.h"

using baseclasses_detail::copyWideTruncated;
using baseclasses_detail::duplicateWide;

namespace {

// Codes that only say "this type was not taken"; a more telling failure of another candidate
// is reported instead.
bool isPlainRefusal(HRESULT hr)
{
    return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}

} // namespace

// `result` is written only when copying the name fails, so the caller must initialise it. The pin
// then exists without a name.
CBasePin::CBasePin(const TCHAR *objectName, CBaseFilter *filter, CCritSec *lock,
                   HRESULT *result, LPCWSTR pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr), m_dir(direction), m_pLock(lock), m_pFilter(filter)
{
    if (pinName) {
        m_pName = duplicateWide(pinName);
        if (!m_pName && result)
            *result = E_OUTOFMEMORY;
    }
}

CBasePin::~CBasePin()
{
    // A pin destroyed while still connected gives back its reference on the other pin.
    if (m_Connected)
        m_Connected->Release();
    delete[] m_pName;
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IPin))
        return GetInterface(static_cast<IPin *>(this), out);
    if (IsEqualIID(iid, IID_IQualityControl))
        return GetInterface(static_cast<IQualityControl *>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef()
{
    // A reference on a pin keeps the whole filter alive. The pin has no lifetime of its own, so
    // m_pFilter must be valid as long as the pin is.
    return m_pFilter->AddRef();
}

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease()
{
    return m_pFilter->Release();
}

HRESULT CBasePin::CanConnectNow() const
{
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    // m_bCanReconnectWhenActive lifts the stopped requirement for making a connection only;
    // Disconnect still insists on a stopped filter.
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::Connect(IPin *receivePin, const AM_MEDIA_TYPE *type)
{
    if (!receivePin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (HRESULT hr = CanConnectNow(); hr != S_OK)
        return hr;

    HRESULT hr;
    if (type) {
        CMediaType partial(*type, &hr);
        if (FAILED(hr))
            return hr;
        hr = AgreeMediaType(receivePin, &partial);
    } else {
        hr = AgreeMediaType(receivePin, nullptr);
    }
    // A failed attempt has already called BreakConnect, so it can run more than once for one
    // Connect. Overrides must tolerate repeated calls.
    if (FAILED(hr))
        BreakConnect();
    return hr;
}

// A full type gets one attempt and its result is returned directly. Otherwise two rounds go
// through the two type lists, and a pin that cannot supply an enumerator just loses its round.
HRESULT CBasePin::AgreeMediaType(IPin *receivePin, const CMediaType *partial)
{
    if (partial && !partial->IsPartiallySpecified())
        return AttemptConnection(receivePin, partial);

    // Returned when every candidate was plainly refused; otherwise the latest more telling failure
    // has replaced it.
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int round = 0; round < 2; ++round) {
        // Round 0 takes the receiving pin's types unless this pin's own go first.
        bool ownTypes = (round == 0) == static_cast<bool>(m_bTryMyTypesFirst);
        IEnumMediaTypes *types = nullptr;
        // With m_bTryMyTypesFirst FALSE, round 0 compares true with false and uses the receiving
        // pin's list, and round 1 compares false with false and uses this pin's own. TRUE swaps
        // the two.
        HRESULT hr = ownTypes ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
        if (FAILED(hr) || !types)
            continue;
        hr = TryMediaTypes(receivePin, partial, types, &failure);
        types->Release();
        if (SUCCEEDED(hr))
            return S_OK;
    }
    return failure;
}

// Success means a connection was made. Running out of candidates gives E_FAIL, which
// AgreeMediaType does not report: the reason worth telling travels through `failure`.
HRESULT CBasePin::TryMediaTypes(IPin *receivePin, const CMediaType *partial,
                                IEnumMediaTypes *types, HRESULT *failure)
{
    // The enumerator may come from a foreign pin, so it is rewound to make sure that no type is
    // skipped.
    if (FAILED(types->Reset()))
        return E_FAIL;
    for (;;) {
        AM_MEDIA_TYPE *candidate = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || !candidate)
            return E_FAIL;
        HRESULT hr;
        CMediaType type(*candidate, &hr);
        // Next hands over ownership of the candidate. It is freed as soon as it is copied, before
        // the copy is checked, so that both outcomes release it.
        DeleteMediaType(candidate);
        if (FAILED(hr))
            return hr;
        if (partial && !type.MatchesPartial(partial))
            continue;
        hr = AttemptConnection(receivePin, &type);
        if (SUCCEEDED(hr))
            return hr;
        if (!isPlainRefusal(hr))
            *failure = hr;
    }
}

// Runs one type through the whole sequence. On success both pins are connected; on failure this
// pin is unconnected again and BreakConnect has been called.
HRESULT CBasePin::AttemptConnection(IPin *receivePin, const CMediaType *type)
{
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    // Only S_OK accepts. S_FALSE is a success code but still a refusal, and becomes
    // VFW_E_TYPE_NOT_ACCEPTED below.
    if (hr == S_OK) {
        // Set before SetMediaType, ReceiveConnection and CompleteConnect, so that code called from
        // them already sees this pin as connected.
        m_Connected = receivePin;
        m_Connected->AddRef();
        hr = SetMediaType(type);
        if (SUCCEEDED(hr)) {
            hr = receivePin->ReceiveConnection(static_cast<IPin *>(this), type);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(receivePin);
                if (SUCCEEDED(hr))
                    return hr;
                // The other pin has accepted by now, so it has to be told to drop its side when
                // CompleteConnect fails here.
                receivePin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr) || isPlainRefusal(hr)) {
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Still null when CheckMediaType refused the type, since the reference is taken only after
    // acceptance.
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    BreakConnect();
    return hr;
}

// The connecting pin calls this from AttemptConnection. The given type is final here: it is
// checked once and no alternative is sought.
HRESULT STDMETHODCALLTYPE CBasePin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type)
{
    if (!connector || !type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (HRESULT hr = CanConnectNow(); hr != S_OK)
        return hr;

    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType offered(*type, &hr);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(&offered);
    if (hr != S_OK) {
        if (SUCCEEDED(hr) || isPlainRefusal(hr))
            hr = VFW_E_TYPE_NOT_ACCEPTED;
        BreakConnect();
        return hr;
    }
    m_Connected = connector;
    m_Connected->AddRef();
    hr = SetMediaType(&offered);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr))
            return S_OK;
    }
    // The reference goes before BreakConnect runs, so on this path an override finds m_Connected
    // null.
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
}

// Affects this side only. The other pin keeps its reference until its own Disconnect is called.
HRESULT STDMETHODCALLTYPE CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal()
{
    if (!m_Connected)
        return S_FALSE;
    // Here BreakConnect runs while m_Connected is still set, unlike after a failed attempt. If it
    // fails, the connection stays as it was.
    HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectedTo(IPin **pin)
{
    if (!pin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        *pin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    // The caller gets a counted reference and must release it.
    return GetInterface(m_Connected, reinterpret_cast<void **>(pin));
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *type)
{
    if (!type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        const CMediaType empty;
        *type = empty; // no format block, no pUnk: nothing shared
        return VFW_E_NOT_CONNECTED;
    }
    // The copy has its own format block, which the caller must free.
    return CopyMediaType(type, &m_mt);
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryPinInfo(PIN_INFO *info)
{
    if (!info)
        return E_POINTER;
    // The filter pointer carries a reference that the caller must release.
    info->pFilter = m_pFilter;
    if (m_pFilter)
        m_pFilter->AddRef();
    copyWideTruncated(info->achName, m_pName);
    info->dir = m_dir;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryDirection(PIN_DIRECTION *direction)
{
    if (!direction)
        return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryId(LPWSTR *id)
{
    if (!id)
        return E_POINTER;
    // The terminator needs one more character: a two-character name takes three WCHARs. A pin
    // without a name yields an empty string, not null. The caller frees the block with
    // CoTaskMemFree.
    size_t length = m_pName ? std::wcslen(m_pName) : 0;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
    if (!*id)
        return E_OUTOFMEMORY;
    if (length)
        std::wmemcpy(*id, m_pName, length);
    (*id)[length] = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryAccept(const AM_MEDIA_TYPE *type)
{
    if (!type)
        return E_POINTER;
    HRESULT hr;
    CMediaType offered(*type, &hr);
    if (FAILED(hr))
        return S_FALSE;
    hr = CheckMediaType(&offered);
    return FAILED(hr) ? S_FALSE : hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::EnumMediaTypes(IEnumMediaTypes **out)
{
    if (!out)
        return E_POINTER;
    auto *enumerator = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    if (!enumerator) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumMediaTypes *>(enumerator), reinterpret_cast<void **>(out));
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryInternalConnections(IPin **, ULONG *)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePin::EndOfStream()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                               double rate)
{
    // The segment is only recorded here; passing it downstream is left to derived pins.
    CAutoLock lock(m_pLock);
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::Notify(IBaseFilter *, Quality)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePin::SetSink(IQualityControl *sink)
{
    CAutoLock lock(m_pLock);
    m_pQSink = sink;
    return S_OK;
}

LONG CBasePin::GetMediaTypeVersion()
{
    // An atomic read: exchanging 0 for 0 leaves the value unchanged.
    return InterlockedCompareExchange(&m_TypeVersion, 0, 0);
}

void CBasePin::IncrementTypeVersion()
{
    InterlockedIncrement(&m_TypeVersion);
}

HRESULT CBasePin::Active()
{
    return S_OK;
}

HRESULT CBasePin::Inactive()
{
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME)
{
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType *type)
{
    // ConnectionMediaType answers from m_mt, so an override has to call this or store the type
    // itself.
    return m_mt.Set(*type);
}

HRESULT CBasePin::CheckConnect(IPin *pin)
{
    PIN_DIRECTION other;
    HRESULT hr = pin->QueryDirection(&other);
    if (FAILED(hr))
        return hr;
    // Two outputs or two inputs cannot be joined: an output pin meeting another output gives
    // VFW_E_INVALID_DIRECTION.
    return other == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect()
{
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin *)
{
    return S_OK;
}

// A pin that offers types of its own must override this; the base has none to give.
HRESULT CBasePin::GetMediaType(int, CMediaType *)
{
    return E_UNEXPECTED;
}

BOOL CBasePin::IsStopped() const
{
    return m_pFilter->IsStopped();
}
