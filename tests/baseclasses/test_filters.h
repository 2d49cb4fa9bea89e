#pragma once
// Filters for the base-class tests: a source whose one output pin is scripted and observed,
// and a filter with two plain input pins. Both are made with one non-delegating reference.

#include <functional>
#include <string>
#include <vector>

#include "baseclasses/baseclasses.h"
#include "platform/platform.h"

// An audio/PCM/WaveFormatEx type with an 18-byte WAVEFORMATEX of 16-bit samples.
CMediaType pcmType(DWORD sampleRate, WORD channels = 2);
// A type no audio pin accepts.
CMediaType otherType();

// The sample rate in a type's WAVEFORMATEX, or 0 without one.
DWORD sampleRateOf(const AM_MEDIA_TYPE &type);
// The sample rate of a pin's connection type, or 0 when it is not connected.
DWORD connectionRate(IPin *pin);

class CTestOutputPin : public CBaseOutputPin {
public:
    CTestOutputPin(CBaseFilter *filter, CCritSec *lock, std::vector<std::string> *log);

    // Scripting, set before connecting.
    std::vector<CMediaType> offered;
    // CheckMediaType's answer; by default S_OK for audio types, S_FALSE for others.
    std::function<HRESULT(const CMediaType &)> check;
    // Called before the base's SetMediaType; a failure is returned instead.
    std::function<HRESULT(const CMediaType &)> beforeSetType;
    LONG wantedBuffers = 1;
    LONG wantedBufferSize = 1024;
    HRESULT activeFailure = S_OK;
    HRESULT inactiveFailure = S_OK;

    // Observations.
    std::vector<CMediaType> checked;       // every type CheckMediaType saw, in order
    ALLOCATOR_PROPERTIES seenRequest = {}; // what DecideBufferSize was given, last time
    ALLOCATOR_PROPERTIES granted = {};     // what the allocator granted, last time
    IMemAllocator *Allocator() const { return m_pAllocator; }

    HRESULT CheckMediaType(const CMediaType *type) override;
    HRESULT SetMediaType(const CMediaType *type) override;
    HRESULT GetMediaType(int position, CMediaType *type) override;
    // Asks for wantedBuffers of wantedBufferSize and refuses an allocator granting less.
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME start) override;

private:
    std::vector<std::string> *m_log;
};

class CTestSourceFilter : public CBaseFilter {
public:
    // Aggregated by `outer` when given. The caller owns one non-delegating reference.
    static CTestSourceFilter *Create(LPUNKNOWN outer = nullptr);

    CTestOutputPin &pin() { return *m_pin; }
    IPin *outputPin() { return m_pin; }
    // "Pause" for each IBaseFilter::Pause, and the pin's "Active", "Inactive", "Run".
    std::vector<std::string> log;

    HRESULT STDMETHODCALLTYPE Pause() override;
    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

private:
    explicit CTestSourceFilter(LPUNKNOWN outer);
    ~CTestSourceFilter() override;

    CCritSec m_lock;
    CTestOutputPin *m_pin;
};

// A filter with the input pins "In 1" and "In 2", which accept every type.
class CTwoPinFilter : public CBaseFilter {
public:
    static CTwoPinFilter *Create();

    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

private:
    CTwoPinFilter();
    ~CTwoPinFilter() override;

    CCritSec m_lock;
    CBaseInputPin *m_pins[2];
};

// {1B9E3C57-0F2A-4D86-8E41-6A7C25D90B33}: the class identifier the test filters report.
extern const CLSID CLSID_BaseClassesTestFilter;
