// The recorder's sink: a filter with one input pin ("In") that accepts audio with a wave
// format block and writes what it receives into a WAV file (wav_file.h), keeping the stream
// statistics (stream_stats.h) and, optionally, a log of every sample's times.
//
// Threads: samples arrive on the source's streaming thread (for the ASIO source, the
// driver's callback thread); the recorder's thread reads the statistics and waits for the
// frame limit. Both meet under the sink's own data lock, never under the filter lock, so a
// delivery cannot wait for a state change that waits for the delivery.
#pragma once

#include "baseclasses/base_filter.h"
#include "baseclasses/input_pin.h"
#include "tools/asio_record/stream_stats.h"
#include "tools/asio_record/wav_file.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// {9459C637-3CD6-42AF-8C59-BCAF3FC09FF3}
inline constexpr CLSID CLSID_WavSinkFilter = {
    0x9459C637, 0x3CD6, 0x42AF, {0x8C, 0x59, 0xBC, 0xAF, 0x3F, 0xC0, 0x9F, 0xF3}};

class CWavSinkFilter;

class CWavSinkInputPin final : public CBaseInputPin {
public:
    CWavSinkInputPin(CWavSinkFilter *filter, CCritSec *lock, HRESULT *result);

    HRESULT CheckMediaType(const CMediaType *type) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample *sample) override;

private:
    CWavSinkFilter *m_sink;
};

class CWavSinkFilter final : public CBaseFilter {
public:
    // A new filter with one reference held by the caller, or null.
    static CWavSinkFilter *create();
    ~CWavSinkFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override;
    IPin *inputPin() { return m_pin; }

    // After connection: creates the WAV file for the connection's format and, when
    // `timesLog` is not empty, the log of sample times.
    bool openOutput(const std::string &path, const std::string &timesLog, std::string *error);
    // The connection's format block, or null before connection.
    const uint8_t *format(uint32_t *bytes);
    // Stops writing after `frames` frames; a negative limit writes everything.
    void setFrameLimit(int64_t frames);
    // True once the frame limit was reached, false when `timeout` passed first.
    bool waitForFrameLimit(std::chrono::milliseconds timeout);
    StreamStats stats();
    // Closes the WAV file with its sizes patched, and the times log.
    bool finish(std::string *error);

private:
    friend class CWavSinkInputPin;
    CWavSinkFilter(HRESULT *result);
    HRESULT consume(IMediaSample *sample);

    CCritSec m_lock;
    CWavSinkInputPin *m_pin = nullptr;

    std::mutex m_dataLock;
    std::condition_variable m_limitReached;
    WavFile m_wav;
    std::FILE *m_times = nullptr;
    StreamStats m_stats;
    int32_t m_blockAlign = 0;
    int64_t m_frameLimit = -1;
    int64_t m_framesWritten = 0;
    bool m_writeFailed = false;
};
