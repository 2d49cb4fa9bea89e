// CAudioOutputPin.
//
// Delivery and state changes. Buffers queued in the ring are delivered on the pin's delivery
// thread (delivery_thread.h) and PushFrame's buffers on its caller's thread; both ask the pin's
// DeliveryGate (delivery_gate.h) before they go on, never the filter lock, and the gate waits
// only while Pause is between starting capture and activating the pin. The filter's Pause and
// Stop run on the graph's thread and hold the filter lock (which is also this pin's lock) while
// they start or stop the driver.
//
// Stop stops the driver first: its thread only fills the ring and never waits, so the stop
// takes at most a buffer. It then lets the delivery thread deliver what is queued (drainRing),
// closes the gate and decommits the allocator (stopDelivery), so that a delivery waiting for a
// sample in GetDeliveryBuffer returns with VFW_E_NOT_COMMITTED, and ends the thread
// (endDeliveryThread). A filter that subscribes without the ring delivers through PushFrame
// on the driver's thread, whose stop waits for the callback in progress: there Stop closes the
// gate and decommits the allocator before it stops the driver. Nothing here waits for a sample
// or for downstream while holding the filter lock.
#include "ASIOSource/filter/audio_output_pin.h"

#include "ASIOSource/filter/wave_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const char kObjectName[] = "Pellumo ASIO Source";
const wchar_t kPinName[] = L"Audio out";

// The bytes of the format block that SetMediaType reads: up to and including wBitsPerSample.
constexpr ULONG kComparedFormatBytes = 16;

}  // namespace

CAudioOutputPin::CAudioOutputPin(CBaseFilter *filter, CCritSec *lock, HRESULT *result)
    : CBaseOutputPin(kObjectName, filter, lock, result, kPinName)
{
    std::memset(&m_format, 0, sizeof m_format);
}

CAudioOutputPin::~CAudioOutputPin() { m_deliveryThread.join(); }

WAVEFORMATEXTENSIBLE CAudioOutputPin::format() const
{
    CAutoLock lock(m_pLock);
    return m_format;
}

STDMETHODIMP CAudioOutputPin::SetFormat(int channels, int bitsPerSample, int sampleRate, int isFloat)
{
    if (channels == 0 || sampleRate == 0 || bitsPerSample == 0)
        return E_INVALIDARG;
    const WAVEFORMATEXTENSIBLE format = makeWaveFormat(channels, bitsPerSample, sampleRate, isFloat != 0);
    CAutoLock lock(m_pLock);
    m_format = format;
    return S_OK;
}

HRESULT CAudioOutputPin::GetMediaType(int position, CMediaType *type)
{
    CAutoLock lock(m_pLock);
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    if (type == nullptr)
        return E_POINTER;
    return describeWaveFormat(m_format, type);
}

namespace {

// Integer PCM or IEEE float samples described by a wave format block.
bool isOurKindOfType(const CMediaType &type)
{
    return IsEqualGUID(*type.Type(), MEDIATYPE_Audio) &&
           (IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_PCM) || IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_IEEE_FLOAT)) &&
           IsEqualGUID(*type.FormatType(), FORMAT_WaveFormatEx);
}

}  // namespace

HRESULT CAudioOutputPin::CheckMediaType(const CMediaType *type)
{
    if (type == nullptr)
        return E_POINTER;
    return isOurKindOfType(*type) ? S_OK : E_INVALIDARG;
}

HRESULT CAudioOutputPin::SetMediaType(const CMediaType *type)
{
    if (type == nullptr)
        return E_POINTER;
    if (!isOurKindOfType(*type))
        return E_INVALIDARG;
    if (type->Format() == nullptr)
        return E_OUTOFMEMORY;
    if (type->FormatLength() < kComparedFormatBytes)
        return E_INVALIDARG;

    // Copied out: the block carries no alignment promise.
    WAVEFORMATEX offered;
    std::memset(&offered, 0, sizeof offered);
    std::memcpy(&offered, type->Format(), kComparedFormatBytes);
    // Filters on one driver share its rate while it runs.
    if (const int running = sessionRate(); running > 0 && static_cast<int>(offered.nSamplesPerSec) != running)
        return refuseRate(static_cast<int>(offered.nSamplesPerSec), running);
    if (offered.nChannels != m_format.Format.nChannels || offered.nSamplesPerSec != m_format.Format.nSamplesPerSec ||
        offered.wBitsPerSample != m_format.Format.wBitsPerSample)
        return E_INVALIDARG;
    // Integer or float as the record says, and samples the capture path can produce.
    if (!IsEqualGUID(*type->Subtype(), waveFormatSubtype(m_format)) ||
        !producibleSampleFormat(*type->Subtype(), offered.wBitsPerSample, nullptr))
        return E_INVALIDARG;
    return CBaseOutputPin::SetMediaType(type);
}

OutputSampleFormat CAudioOutputPin::captureSampleFormat() const
{
    CAutoLock lock(m_pLock);
    OutputSampleFormat format = OutputSampleFormat::int16;
    if (IsConnected() && m_mt.Format() != nullptr && m_mt.FormatLength() >= kComparedFormatBytes) {
        WAVEFORMATEX connected;
        std::memset(&connected, 0, sizeof connected);
        std::memcpy(&connected, m_mt.Format(), kComparedFormatBytes);
        producibleSampleFormat(*m_mt.Subtype(), connected.wBitsPerSample, &format);
    } else {
        producibleSampleFormat(waveFormatSubtype(m_format), m_format.Format.wBitsPerSample, &format);
    }
    return format;
}

STDMETHODIMP CAudioOutputPin::Notify(IBaseFilter *, Quality) { return S_OK; }

STDMETHODIMP CAudioOutputPin::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IKsPropertySet))
        return GetInterface(static_cast<IKsPropertySet *>(this), out);
    if (IsEqualIID(iid, IID_IAMStreamConfig))
        return GetInterface(static_cast<IAMStreamConfig *>(this), out);
    if (IsEqualIID(iid, IID_IAMBufferNegotiation))
        return GetInterface(static_cast<IAMBufferNegotiation *>(this), out);
    if (IsEqualIID(iid, IID_IAMPushSource))
        return GetInterface(static_cast<IAMPushSource *>(this), out);
    if (IsEqualIID(iid, IID_IAMLatency))
        return GetInterface(static_cast<IAMLatency *>(this), out);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, out);
}

STDMETHODIMP CAudioOutputPin::GetLatency(REFERENCE_TIME *latency)
{
    if (latency == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    const uint64_t frames = static_cast<uint64_t>(m_inputLatencyFrames) + static_cast<uint64_t>(m_bufferFrames);
    const DWORD rate = m_format.Format.nSamplesPerSec;
    *latency = rate > 0 ? static_cast<REFERENCE_TIME>(frames * 10000000u / rate) : 0;
    return S_OK;
}

STDMETHODIMP CAudioOutputPin::GetPushSourceFlags(ULONG *flags)
{
    if (flags == nullptr)
        return E_POINTER;
    *flags = 0;
    return S_OK;
}

STDMETHODIMP CAudioOutputPin::SetPushSourceFlags(ULONG) { return E_NOTIMPL; }

STDMETHODIMP CAudioOutputPin::SetStreamOffset(REFERENCE_TIME) { return E_NOTIMPL; }

STDMETHODIMP CAudioOutputPin::GetStreamOffset(REFERENCE_TIME *offset)
{
    if (offset == nullptr)
        return E_POINTER;
    *offset = 0;
    return S_OK;
}

STDMETHODIMP CAudioOutputPin::GetMaxStreamOffset(REFERENCE_TIME *offset)
{
    if (offset == nullptr)
        return E_POINTER;
    *offset = 0;
    return S_OK;
}

STDMETHODIMP CAudioOutputPin::SetMaxStreamOffset(REFERENCE_TIME) { return E_NOTIMPL; }

STDMETHODIMP CAudioOutputPin::Reserved() { return S_OK; }

STDMETHODIMP CAudioOutputPin::PushFrameAlt(AudioFrame *buffer) { return PushFrame(buffer); }

STDMETHODIMP CAudioOutputPin::PushFrame(AudioFrame *buffer)
{
    if (buffer == nullptr || (buffer->data == nullptr && buffer->byteCount > 0))
        return E_POINTER;
    HRESULT hr = m_gate.admit() ? deliverBuffer(*buffer) : refusedDeliveryResult();
    std::free(buffer->data);
    buffer->data = nullptr;
    return hr;
}

HRESULT CAudioOutputPin::refusedDeliveryResult() const
{
    // What GetDeliveryBuffer gives on a pin that is not active, without touching an allocator
    // that a state change on another thread may be releasing.
    return m_pAllocator == nullptr ? E_NOINTERFACE : VFW_E_NOT_COMMITTED;
}

namespace {

// A part of a buffer that fits one sample: its own AudioFrame (bytes, times, position on the
// driver's count), whether it is the buffer's last part, and the frame after it.
struct Piece {
    AudioFrame part;
    bool last;
    int32_t end;
};

// The part of `buffer` from frame `done` on that fits a sample of `sampleBytes`: the whole
// buffer when it fits, else as many whole frames as fit (`bytesPerFrame` bytes each, 0 when
// its bytes are not whole frames), with the times split by frames, so that the pieces' times
// follow each other without a gap and the last stops where the buffer does. False when not
// even one frame fits, or the buffer does not fit and its frames are unknown.
bool nextPiece(const AudioFrame &buffer, int32_t bytesPerFrame, int32_t done, LONG sampleBytes, Piece *piece)
{
    const int32_t frames = bytesPerFrame > 0 ? buffer.byteCount / bytesPerFrame : 0;
    if (done == 0 && buffer.byteCount <= sampleBytes) {
        *piece = Piece{buffer, true, frames};
        return true;
    }
    const int32_t fit = bytesPerFrame > 0 ? static_cast<int32_t>(sampleBytes / bytesPerFrame) : 0;
    if (fit <= 0 || done >= frames)
        return false;
    const int32_t count = std::min(fit, frames - done);
    const int64_t span = buffer.stopTime - buffer.startTime;
    AudioFrame part = buffer;
    part.data = buffer.data + static_cast<size_t>(done) * static_cast<size_t>(bytesPerFrame);
    part.byteCount = count * bytesPerFrame;
    part.startTime = buffer.startTime + span * done / frames;
    part.stopTime = buffer.startTime + span * (done + count) / frames;
    part.firstFrame = buffer.firstFrame + done;
    if (buffer.frameCount > 0)
        part.frameCount = count;
    *piece = Piece{part, done + count == frames, done + count};
    return true;
}

// Whether a slot still holds the buffer that was first read from it: a restart of the driver
// that needs fewer, larger slots may drop the oldest buffers meanwhile.
bool sameBuffer(const AudioFrame &a, const AudioFrame &b)
{
    return a.byteCount == b.byteCount && a.startTime == b.startTime && a.stopTime == b.stopTime &&
           a.firstFrame == b.firstFrame && a.timingEpoch == b.timingEpoch && a.frameCount == b.frameCount;
}

}  // namespace

int32_t CAudioOutputPin::bytesPerFrameOf(const AudioFrame &buffer) const
{
    if (buffer.frameCount > 0)
        return buffer.byteCount % buffer.frameCount == 0 ? buffer.byteCount / buffer.frameCount : 0;
    const int32_t align = m_pieceBlockAlign.load();
    return align > 0 && buffer.byteCount % align == 0 ? align : 0;
}

int32_t CAudioOutputPin::connectionBlockAlign() const
{
    if (IsConnected() && m_mt.Format() != nullptr && m_mt.FormatLength() >= kComparedFormatBytes) {
        WAVEFORMATEX connected;
        std::memset(&connected, 0, sizeof connected);
        std::memcpy(&connected, m_mt.Format(), kComparedFormatBytes);
        return connected.nBlockAlign;
    }
    return m_format.Format.nBlockAlign;
}

// PushFrame's delivery of one buffer: each piece a sample, stamped, then delivered.
HRESULT CAudioOutputPin::deliverBuffer(const AudioFrame &buffer)
{
    const int32_t bytesPerFrame = bytesPerFrameOf(buffer);
    for (int32_t done = 0;;) {
        REFERENCE_TIME start = buffer.startTime;
        REFERENCE_TIME stop = buffer.stopTime;
        IMediaSample *sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, &start, &stop, 0);
        if (FAILED(hr))
            return hr;
        Piece piece{};
        hr = nextPiece(buffer, bytesPerFrame, done, sample->GetSize(), &piece) ? stampSample(sample, piece.part)
                                                                            : VFW_E_BUFFER_OVERFLOW;
        if (FAILED(hr)) {
            sample->Release();
            return hr;
        }
        hr = deliverStamped(sample);
        if (FAILED(hr) || piece.last)
            return hr;
        done = piece.end;
    }
}

HRESULT CAudioOutputPin::stampSample(IMediaSample *sample, const AudioFrame &part)
{
    REFERENCE_TIME start = part.startTime;
    REFERENCE_TIME stop = part.stopTime;
    StampedTimes graph{};
    const bool onGraphClock =
        m_stamps != nullptr && m_stamps->stamp(part.firstFrame, part.frameCount, part.timingEpoch, &graph);
    if (onGraphClock) {
        start = graph.start;
        stop = graph.stop;
    }
    // Samples delivered while paused carry the buffer's own times, those of the run the graph's:
    // the change between them is a break in the times as well.
    const bool stampingChanged = m_stampedOnGraphClock >= 0 && m_stampedOnGraphClock != (onGraphClock ? 1 : 0);
    m_stampedOnGraphClock = onGraphClock ? 1 : 0;
    m_graphStampedInRun = m_graphStampedInRun || onGraphClock;
    // Once a run mixes the two (its first samples before Run, or samples after a restart of the
    // driver before the timing of its new count is known), the buffer's own times can lie behind
    // the graph's: such a sample starts where the last one stopped instead, never before it.
    if (m_graphStampedInRun && m_haveLastStop && start < m_lastStop) {
        const REFERENCE_TIME duration = onGraphClock ? 1 : stop - start;
        start = m_lastStop;
        stop = std::max(stop, start + duration);
    }
    m_haveLastStop = true;
    m_lastStop = stop;
    BYTE *buffer = nullptr;
    HRESULT hr;
    if (FAILED(hr = sample->SetTime(&start, &stop)) || FAILED(hr = sample->GetPointer(&buffer)))
        return hr;
    // A buffer larger than the sample arises when the format grew after the allocator was sized.
    if (part.byteCount < 0 || part.byteCount > sample->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    if (part.byteCount > 0)
        std::memcpy(buffer, part.data, static_cast<size_t>(part.byteCount));
    if (onGraphClock && FAILED(hr = sample->SetMediaTime(&graph.mediaStart, &graph.mediaStop)))
        return hr;
    if (FAILED(hr = sample->SetActualDataLength(part.byteCount)) || FAILED(hr = sample->SetSyncPoint(TRUE)))
        return hr;
    // A gap in the graph-clock times (a lost buffer, a new count of the driver's) is one too.
    if (m_discontinuityPending.exchange(false) || (onGraphClock && graph.discontinuity) || stampingChanged)
        sample->SetDiscontinuity(TRUE);
    return S_OK;
}

HRESULT CAudioOutputPin::deliverStamped(IMediaSample *sample)
{
    HRESULT hr = Deliver(sample);
    sample->Release();
    return hr;
}

void CAudioOutputPin::prepareRing()
{
    // A thread left inside a downstream call by the last Stop is joined before its ring changes.
    m_deliveryThread.join();
    const WAVEFORMATEXTENSIBLE current = format();
    m_ring.release();
    m_ring.configure(current.Format.nBlockAlign, static_cast<int32_t>(current.Format.nSamplesPerSec),
                     m_ringMilliseconds.load());
    m_discontinuityPending.store(false);
}

bool CAudioOutputPin::startDeliveryThread()
{
    return m_deliveryThread.start(&CAudioOutputPin::deliverQueuedBuffers, this, &m_ring);
}

void CAudioOutputPin::deliverQueuedBuffers(void *pin) { static_cast<CAudioOutputPin *>(pin)->deliverQueuedBuffers(); }

// The delivery thread: the queued buffers in order, each as PushFrame delivers a buffer. It may
// wait (for Pause to finish, for a free sample, inside Receive) while the driver's thread goes
// on filling the ring. Once asked to end, it leaves what is still queued. It enters COM as a
// streaming thread does, for downstream's calls from Receive: a host that restarts the graph
// there has the driver loaded on this thread.
void CAudioOutputPin::deliverQueuedBuffers()
{
    const HRESULT com = CoInitialize(nullptr);
    deliverUntilAskedToEnd();
    if (SUCCEEDED(com))
        CoUninitialize();
}

void CAudioOutputPin::deliverUntilAskedToEnd()
{
    while (!m_deliveryThread.stopRequested()) {
        if (m_ring.empty()) {
            m_ring.waitForData();
            continue;
        }
        if (m_gate.admit()) {
            deliverOldestQueued();
        } else {
            {
                std::lock_guard<std::mutex> reading(m_ring.readMutex());
                m_ring.take();
            }
            m_ring.finish(false);
        }
        m_deliveryThread.notifyProgress();
    }
}

// Each sample is taken first, since that may wait; the slot is read under the ring's read
// lock only while a piece is copied, so that a restart of the driver that needs larger slots
// waits for a copy at most. The slot is taken from the ring once its last piece is copied.
// A buffer that cannot go downstream marks the next sample a discontinuity.
void CAudioOutputPin::deliverOldestQueued()
{
    AudioFrame first{};  // the buffer as first read
    for (int32_t done = 0;;) {
        IMediaSample *sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        bool last = true;
        {
            std::lock_guard<std::mutex> reading(m_ring.readMutex());
            const BufferRing::Slot *slot = m_ring.front();
            if (slot != nullptr && done > 0 && !sameBuffer(slot->buffer, first))
                slot = nullptr;  // dropped by a restart, which counted it and marked the next
            if (slot != nullptr) {
                if (done == 0) {
                    first = slot->buffer;
                    if (slot->discontinuity)
                        markDiscontinuity();
                }
                Piece piece{};
                if (SUCCEEDED(hr))
                    hr = nextPiece(slot->buffer, bytesPerFrameOf(slot->buffer), done, sample->GetSize(), &piece)
                             ? stampSample(sample, piece.part)
                             : VFW_E_BUFFER_OVERFLOW;
                last = piece.last;
                done = piece.end;
                if (hr != S_OK || last)
                    m_ring.take();
                if (hr != S_OK)
                    markDiscontinuity();
            } else if (SUCCEEDED(hr)) {
                hr = S_FALSE;  // the queue was dropped meanwhile
            }
        }
        if (hr != S_OK) {
            if (sample != nullptr)
                sample->Release();
            m_ring.finish(false);
            return;
        }
        measureLevels(sample);
        hr = deliverStamped(sample);
        // A host that restarted the filter from inside Receive retired this thread: the ring
        // is the next run's now.
        if (m_deliveryThread.retired())
            return;
        if (last) {
            m_ring.finish(SUCCEEDED(hr));
            return;
        }
        if (FAILED(hr) || m_deliveryThread.stopRequested()) {
            {
                std::lock_guard<std::mutex> reading(m_ring.readMutex());
                const BufferRing::Slot *slot = m_ring.front();
                if (slot != nullptr && sameBuffer(slot->buffer, first))
                    m_ring.take();
            }
            m_ring.finish(false);
            return;
        }
    }
}

void CAudioOutputPin::stopDelivery()
{
    m_gate.close();
    if (m_pAllocator != nullptr)
        m_pAllocator->Decommit();
}
