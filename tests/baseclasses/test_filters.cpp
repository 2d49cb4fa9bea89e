/*
 * Supplies media types and two filters through which tests drive the base classes and watch the
 * result. The source's pin answers from fields the test sets, records what it was asked and passes
 * connection and state changes on to CBaseOutputPin. Filter and pin write to one log owned by the
 * filter, so the order of events across both can be read from a single vector. Create takes the
 * first reference before handing a filter out, and the filter deletes its pins.
 */
#include "tests/baseclasses/test_filters.h"

#include <cstring>

const CLSID CLSID_BaseClassesTestFilter = {
    0x1b9e3c57, 0x0f2a, 0x4d86, {0x8e, 0x41, 0x6a, 0x7c, 0x25, 0xd9, 0x0b, 0x33}};

CMediaType pcmType(DWORD sampleRate, WORD channels)
{
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = sampleRate;
    format.wBitsPerSample = 16;
    // A block is one 16-bit sample for every channel: 2 channels give 4 bytes, and at 44100 Hz
    // that makes 176400 bytes per second. nBlockAlign has to be set first, since the byte rate is
    // computed from it.
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = sampleRate * format.nBlockAlign;
    type.SetFormat(reinterpret_cast<const BYTE *>(&format), sizeof format);
    type.SetSampleSize(format.nBlockAlign);
    return type;
}

CMediaType otherType()
{
    // {8E0B4A21-55C3-4B7D-A1F6-0C3D9E8F2A64}: a major type of no real medium.
    static const GUID otherMajorType = {
        0x8e0b4a21, 0x55c3, 0x4b7d, {0xa1, 0xf6, 0x0c, 0x3d, 0x9e, 0x8f, 0x2a, 0x64}};
    CMediaType type(&otherMajorType);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    return type;
}

DWORD sampleRateOf(const AM_MEDIA_TYPE &type)
{
    if (type.cbFormat < sizeof(WAVEFORMATEX) || !type.pbFormat)
        return 0;
    WAVEFORMATEX format;
    std::memcpy(&format, type.pbFormat, sizeof format);
    return format.nSamplesPerSec;
}

DWORD connectionRate(IPin *pin)
{
    AM_MEDIA_TYPE type;
    // `type` starts uninitialised, so it is read and freed only after S_OK; from then on its
    // format block belongs to this function.
    if (pin->ConnectionMediaType(&type) != S_OK)
        return 0;
    DWORD rate = sampleRateOf(type);
    FreeMediaType(type);
    return rate;
}

CTestOutputPin::CTestOutputPin(CBaseFilter *filter, CCritSec *lock, std::vector<std::string> *log)
    : CBaseOutputPin("Test output pin", filter, lock, nullptr, L"Out"), m_log(log)
{
}

HRESULT CTestOutputPin::CheckMediaType(const CMediaType *type)
{
    checked.push_back(*type);
    if (check)
        return check(*type);
    return IsEqualGUID(*type->Type(), MEDIATYPE_Audio) ? S_OK : S_FALSE;
}

HRESULT CTestOutputPin::SetMediaType(const CMediaType *type)
{
    if (beforeSetType) {
        HRESULT hr = beforeSetType(*type);
        if (FAILED(hr))
            return hr;
    }
    return CBaseOutputPin::SetMediaType(type);
}

HRESULT CTestOutputPin::GetMediaType(int position, CMediaType *type)
{
    // Tested before the cast, since -1 would turn into a huge size_t and be answered as the end of
    // the list. With one type offered, position 0 yields it and position 1 ends the enumeration.
    if (position < 0)
        return E_INVALIDARG;
    if (static_cast<size_t>(position) >= offered.size())
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(offered[position]);
}

HRESULT CTestOutputPin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request)
{
    seenRequest = *request;
    request->cBuffers = wantedBuffers;
    request->cbBuffer = wantedBufferSize;
    HRESULT hr = allocator->SetProperties(request, &granted);
    if (FAILED(hr))
        return hr;
    return granted.cbBuffer < wantedBufferSize ? E_FAIL : S_OK;
}

HRESULT CTestOutputPin::Active()
{
    m_log->push_back("Active");
    return FAILED(activeFailure) ? activeFailure : CBaseOutputPin::Active();
}

HRESULT CTestOutputPin::Inactive()
{
    m_log->push_back("Inactive");
    // The base runs even when a failure is scripted, so the pin is still deactivated and only the
    // reported result changes. In Active a scripted failure replaces the base's call.
    HRESULT hr = CBaseOutputPin::Inactive();
    return FAILED(inactiveFailure) ? inactiveFailure : hr;
}

HRESULT CTestOutputPin::Run(REFERENCE_TIME start)
{
    m_log->push_back("Run");
    return CBaseOutputPin::Run(start);
}

CTestSourceFilter *CTestSourceFilter::Create(LPUNKNOWN outer)
{
    auto *filter = new CTestSourceFilter(outer);
    filter->NonDelegatingAddRef();
    return filter;
}

// The base gets the address of m_lock before that member is constructed, so it can be stored but
// not locked there. log and m_lock are declared before m_pin, so both are ready for the pin.
CTestSourceFilter::CTestSourceFilter(LPUNKNOWN outer)
    : CBaseFilter("Test source", outer, &m_lock, CLSID_BaseClassesTestFilter),
      m_pin(new CTestOutputPin(this, &m_lock, &log))
{
}

CTestSourceFilter::~CTestSourceFilter()
{
    // Deleted in the body, while the log and lock the pin points to still exist.
    delete m_pin;
}

HRESULT STDMETHODCALLTYPE CTestSourceFilter::Pause()
{
    log.push_back("Pause");
    return CBaseFilter::Pause();
}

int CTestSourceFilter::GetPinCount()
{
    return 1;
}

CBasePin *CTestSourceFilter::GetPin(int n)
{
    return n == 0 ? m_pin : nullptr;
}

namespace {

class CPlainInputPin : public CBaseInputPin {
public:
    CPlainInputPin(CBaseFilter *filter, CCritSec *lock, LPCWSTR name)
        : CBaseInputPin("Plain input pin", filter, lock, nullptr, name)
    {
    }
    HRESULT CheckMediaType(const CMediaType *) override { return S_OK; }
};

} // namespace

CTwoPinFilter *CTwoPinFilter::Create()
{
    auto *filter = new CTwoPinFilter();
    filter->NonDelegatingAddRef();
    return filter;
}

CTwoPinFilter::CTwoPinFilter()
    : CBaseFilter("Two-pin filter", nullptr, &m_lock, CLSID_BaseClassesTestFilter),
      m_pins{new CPlainInputPin(this, &m_lock, L"In 1"), new CPlainInputPin(this, &m_lock, L"In 2")}
{
}

CTwoPinFilter::~CTwoPinFilter()
{
    delete m_pins[0];
    delete m_pins[1];
}

int CTwoPinFilter::GetPinCount()
{
    return 2;
}

CBasePin *CTwoPinFilter::GetPin(int n)
{
    return n >= 0 && n < 2 ? m_pins[n] : nullptr;
}
