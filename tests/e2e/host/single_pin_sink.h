// The end-to-end hosts' own sinks: a filter with one input pin of the host's making, which
// takes wave-format audio of any kind.
#pragma once

#include "baseclasses/baseclasses.h"

inline HRESULT acceptWaveAudio(const CMediaType *type)
{
    return IsEqualGUID(*type->Type(), MEDIATYPE_Audio) && IsEqualGUID(*type->FormatType(), FORMAT_WaveFormatEx)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

// `Pin` is constructed as (filter, lock, result).
template <typename Pin>
class SinglePinSink final : public CBaseFilter {
public:
    SinglePinSink(const char *name, REFCLSID clsid) : CBaseFilter(name, nullptr, &m_lock, clsid)
    {
        HRESULT hr = S_OK;
        m_pin = new Pin(this, &m_lock, &hr);
    }
    ~SinglePinSink() override { delete m_pin; }
    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    Pin *pin() { return m_pin; }

private:
    CCritSec m_lock;
    Pin *m_pin = nullptr;
};
