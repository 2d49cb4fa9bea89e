/*
 * Ends a filter graph with a single input pin that accepts PCM audio and counts samples without
 * reading their data. The filter creates the pin, shares its lock with it and deletes it on
 * destruction; the pin reports back by raising the filter's counter.
 */
#include "bench/null_sink.h"

namespace {

// {9E3A5B17-2C64-4D8F-B0A1-6F7E3C2D5A48}: identifies the benchmark sink; never registered.
const CLSID CLSID_NullSink = {0x9e3a5b17, 0x2c64, 0x4d8f, {0xb0, 0xa1, 0x6f, 0x7e, 0x3c, 0x2d, 0x5a, 0x48}};

} // namespace

class CNullInputPin : public CBaseInputPin {
public:
    CNullInputPin(CNullSink *sink, CCritSec *lock, HRESULT *result)
        : CBaseInputPin("Null sink input", sink, lock, result, L"In"), m_sink(sink) {}

    HRESULT CheckMediaType(const CMediaType *type) override {
        return IsEqualGUID(type->majortype, MEDIATYPE_Audio) && IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }

    STDMETHODIMP Receive(IMediaSample *sample) override {
        HRESULT hr = CBaseInputPin::Receive(sample);
        // S_FALSE, which the base class returns while flushing, is a success code too, but such a
        // sample was not accepted and must not be counted.
        if (hr == S_OK)
            m_sink->m_received.fetch_add(1, std::memory_order_relaxed);
        return hr;
    }

private:
    CNullSink *m_sink;
};

CNullSink *CNullSink::Create() {
    auto *sink = new CNullSink();
    sink->NonDelegatingAddRef();
    return sink;
}

CNullSink::CNullSink() : CBaseFilter("Null sink", nullptr, &m_lock, CLSID_NullSink) {
    HRESULT hr = S_OK;
    m_pin = new CNullInputPin(this, &m_lock, &hr);
}

CNullSink::~CNullSink() { delete m_pin; }

IPin *CNullSink::InputPin() { return m_pin; }

int CNullSink::GetPinCount() { return 1; }

CBasePin *CNullSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }
