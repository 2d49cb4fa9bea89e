/*
 * Receives audio samples on an input pin and writes them to a WAV file, counting frames towards an
 * optional limit. The pin checks the format on connection and hands each delivered sample to
 * consume(), which trims, writes, measures and logs it. openOutput() needs a connected pin and
 * must run before samples count, because consume() drops them until a file is open. The streaming
 * and the controlling thread share the file, counters and statistics under m_dataLock; finish()
 * reports write errors that consume() only noted.
 */
#include "tools/asio_record/wav_sink_filter.h"

#include <cstring>
#include <new>

namespace {

uint16_t readU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

CWavSinkInputPin::CWavSinkInputPin(CWavSinkFilter *filter, CCritSec *lock, HRESULT *result)
    : CBaseInputPin("WAV writer input", filter, lock, result, L"In"), m_sink(filter) {}

HRESULT CWavSinkInputPin::CheckMediaType(const CMediaType *type) {
    if (!type || !IsEqualGUID(*type->Type(), MEDIATYPE_Audio) ||
        !IsEqualGUID(*type->FormatType(), FORMAT_WaveFormatEx) || !type->Format() || type->FormatLength() < 16)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Bytes 12 and 13 of the format block hold nBlockAlign. Zero is refused because frame counts
    // are found by dividing by it.
    const uint16_t blockAlign = readU16(type->Format() + 12);
    return blockAlign > 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT STDMETHODCALLTYPE CWavSinkInputPin::Receive(IMediaSample *sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // Anything but S_OK from the base class, success codes included, goes back to the source and
    // the sample is not written.
    if (hr != S_OK) return hr;
    return m_sink->consume(sample);
}

CWavSinkFilter::CWavSinkFilter(HRESULT *result)
    : CBaseFilter("WAV writer", nullptr, &m_lock, CLSID_WavSinkFilter) {
    m_pin = new (std::nothrow) CWavSinkInputPin(this, &m_lock, result);
    // An error the pin's constructor has already stored in *result is kept; running out of memory
    // is reported only when there is none.
    if (!m_pin && SUCCEEDED(*result)) *result = E_OUTOFMEMORY;
}

CWavSinkFilter *CWavSinkFilter::create() {
    HRESULT hr = S_OK;
    CWavSinkFilter *filter = new (std::nothrow) CWavSinkFilter(&hr);
    if (!filter) return nullptr;
    // This is the reference the caller receives. When construction failed, releasing it destroys
    // the filter together with its pin.
    filter->NonDelegatingAddRef();
    if (FAILED(hr)) {
        filter->NonDelegatingRelease();
        return nullptr;
    }
    return filter;
}

CWavSinkFilter::~CWavSinkFilter() {
    delete m_pin;
    if (m_times) std::fclose(m_times);
}

CBasePin *CWavSinkFilter::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

const uint8_t *CWavSinkFilter::format(uint32_t *bytes) {
    CAutoLock lock(&m_lock);
    // The filter lock is held only during this call, so the returned block may be used only while
    // the connection stands.
    if (!m_pin->IsConnected()) return nullptr;
    *bytes = m_pin->CurrentMediaType().FormatLength();
    return m_pin->CurrentMediaType().Format();
}

bool CWavSinkFilter::openOutput(const std::string &path, const std::string &timesLog, std::string *error) {
    uint32_t formatBytes = 0;
    // format() has released the filter lock by the time m_dataLock is taken below, so the two are
    // not held together here.
    const uint8_t *block = format(&formatBytes);
    if (!block) {
        *error = "the WAV writer is not connected";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_dataLock);
    if (!m_wav.open(path, block, formatBytes, error)) return false;
    if (!timesLog.empty()) {
        m_times = std::fopen(timesLog.c_str(), "w");
        if (!m_times) {
            *error = "cannot write " + timesLog;
            return false;
        }
    }
    const uint16_t formatTag = readU16(block);
    const uint16_t channels = readU16(block + 2);
    const uint16_t bits = readU16(block + 14);
    m_blockAlign = readU16(block + 12);
    // IEEE float, plain (3) or extensible (0xFFFE) with the float subtype's first word 3;
    // anything else the filter delivers is integer PCM.
    const bool isFloat = formatTag == 3 || (formatTag == 0xFFFE && formatBytes >= 40 && readU16(block + 24) == 3);
    // For 24-bit stereo this passes 2 channels, 6 bytes per frame and 24 bits, all taken from the
    // connection's format block.
    m_stats.reset(channels, m_blockAlign, bits, isFloat);
    m_framesWritten = 0;
    return true;
}

void CWavSinkFilter::setFrameLimit(int64_t frames) {
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_frameLimit = frames;
}

bool CWavSinkFilter::waitForFrameLimit(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_dataLock);
    // The condition is tested before waiting, so a limit reached earlier returns true at once.
    // With a negative limit it never holds and the call lasts the whole timeout.
    return m_limitReached.wait_for(lock, timeout,
                                   [&] { return m_frameLimit >= 0 && m_framesWritten >= m_frameLimit; });
}

StreamStats CWavSinkFilter::stats() {
    std::lock_guard<std::mutex> lock(m_dataLock);
    return m_stats;
}

bool CWavSinkFilter::finish(std::string *error) {
    std::lock_guard<std::mutex> lock(m_dataLock);
    bool ok = true;
    // The first error found is the one reported, but the later steps still run, so the times log
    // is closed even when the WAV file fails.
    if (m_wav.isOpen()) ok = m_wav.finish(error);
    if (m_writeFailed && ok) {
        *error = "writing the WAV file failed";
        ok = false;
    }
    if (m_times) {
        if (std::fclose(m_times) != 0 && ok) {
            *error = "writing the times log failed";
            ok = false;
        }
        m_times = nullptr;
    }
    return ok;
}

HRESULT CWavSinkFilter::consume(IMediaSample *sample) {
    BYTE *data = nullptr;
    // A sample that cannot be read is skipped with S_OK, so the source keeps streaming.
    if (FAILED(sample->GetPointer(&data))) return S_OK;
    const LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timeResult = sample->GetTime(&start, &stop);
    const bool hasTimes = timeResult == S_OK || timeResult == VFW_S_NO_STOP_TIME;

    std::lock_guard<std::mutex> lock(m_dataLock);
    if (!m_wav.isOpen() || m_blockAlign <= 0) return S_OK;
    if (m_frameLimit >= 0 && m_framesWritten >= m_frameLimit) return S_OK;
    // Whole frames only: with 6 bytes per frame, 100 bytes count as 16 frames and the last 4 bytes
    // are left out.
    int64_t frames = length > 0 ? length / m_blockAlign : 0;
    // Cuts the sample that crosses the limit: with a limit of 48000 and 47900 written, a sample of
    // 480 frames gives 100.
    if (m_frameLimit >= 0 && frames > m_frameLimit - m_framesWritten) frames = m_frameLimit - m_framesWritten;
    const int32_t bytes = static_cast<int32_t>(frames * m_blockAlign);
    // A failed write is remembered for finish() rather than returned. Frames are counted all the
    // same, so a thread waiting for the limit still wakes.
    if (!m_wav.append(data, static_cast<uint32_t>(bytes))) m_writeFailed = true;
    m_framesWritten += frames;
    m_stats.addSample(data, bytes, hasTimes, start, stop);
    // The log keeps the length as delivered, not the length after trimming to the limit.
    if (m_times) {
        if (hasTimes) {
            std::fprintf(m_times, "%lld %lld %ld\n", static_cast<long long>(start), static_cast<long long>(stop),
                         static_cast<long>(length));
        } else {
            std::fprintf(m_times, "- - %ld\n", static_cast<long>(length));
        }
    }
    if (m_frameLimit >= 0 && m_framesWritten >= m_frameLimit) m_limitReached.notify_all();
    return S_OK;
}
