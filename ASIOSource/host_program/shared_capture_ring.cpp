/*
 * Puts a capture ring into a named memory mapping that another process can open, and guards the
 * time during which that block may be used. allocateFor builds mapping, view, format and producer
 * in that order and sets m_ready last; unmap clears m_ready first and takes the rest down. Between
 * the two, the producer writes straight into the mapped block. m_lock keeps allocateFor, close and
 * statistics apart, so the counters are not read while the block is being removed.
 */
#include "ASIOSource/host_program/shared_capture_ring.h"

#include <cstdio>
#include <utility>

namespace host_program {

SharedCaptureRing::SharedCaptureRing(std::string mappingName, std::string wakeName, SECURITY_ATTRIBUTES *security,
                                     uint32_t slotCount, OutputSampleFormat format)
    : m_mappingName(std::move(mappingName)), m_wakeName(std::move(wakeName)), m_security(security),
      m_slotCount(static_cast<int32_t>(slotCount < 2 ? 2 : slotCount)), m_sampleFormat(format)
{
}

SharedCaptureRing::~SharedCaptureRing() { close(); }

bool SharedCaptureRing::allocateFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // An earlier block must go first: its open handle would make the same name come back as
    // already existing.
    unmap();
    const int32_t sampleBytes = outputSampleBytes(m_sampleFormat);
    // With 8 bytes per frame and 4-byte samples this gives 2 channels of 32 bits. A sample size of
    // 0 gives 0 channels instead of a division by zero.
    m_format = SharedRingFormat{producerBytesPerFrame, 0, sampleBytes > 0 ? producerBytesPerFrame / sampleBytes : 0,
                                static_cast<int32_t>(m_sampleFormat), sampleBytes * 8};
    m_bufferFrames = framesPerBuffer;
    // Multiplied in 64 bits, so a large buffer cannot overflow before the range check. A size out
    // of range reaches the layout as 0 rather than as a narrowed number, while the message still
    // shows the real one.
    const int64_t slotBytes = int64_t{framesPerBuffer} * producerBytesPerFrame;
    const SharedRingLayout layout =
        sharedRingLayout(m_slotCount, slotBytes > 0 && slotBytes <= kSharedRingMaxSlotBytes ? static_cast<int32_t>(slotBytes) : 0);
    char text[160];
    if (!layout.valid) {
        std::snprintf(text, sizeof text, "a ring of %d buffers of %lld bytes is larger than a shared ring may be",
                      static_cast<int>(m_slotCount), static_cast<long long>(slotBytes));
        m_failure = text;
        return false;
    }
    m_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, m_security, PAGE_READWRITE,
                                   static_cast<DWORD>(layout.blockBytes >> 32), static_cast<DWORD>(layout.blockBytes),
                                   m_mappingName.c_str());
    DWORD error = GetLastError();
    if (m_mapping != nullptr && error == ERROR_ALREADY_EXISTS) {
        // Not this host's object: whoever made it chose its access and its contents.
        CloseHandle(m_mapping);
        m_mapping = nullptr;
    } else if (m_mapping != nullptr) {
        m_view = MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(layout.blockBytes));
        error = GetLastError();
    }
    if (m_view == nullptr) {
        std::snprintf(text, sizeof text, "the shared ring %s cannot be created (error %lu)", m_mappingName.c_str(),
                      static_cast<unsigned long>(error));
        m_failure = text;
        unmap();
        return false;
    }
    m_bytes = layout.blockBytes;
    if (!formatSharedRing(m_view, m_bytes, SharedRingShape{m_slotCount, static_cast<int32_t>(slotBytes)}, m_format) ||
        !m_producer.attach(m_view, m_bytes, m_wakeName.c_str(), m_security)) {
        std::snprintf(text, sizeof text, "the shared ring's wake-up event %s cannot be created", m_wakeName.c_str());
        m_failure = text;
        unmap();
        return false;
    }
    m_failure.clear();
    m_ready.store(true, std::memory_order_release);
    return true;
}

bool SharedCaptureRing::ensureSlotsFor(int32_t framesPerBuffer, int32_t producerBytesPerFrame)
{
    m_bufferFrames = framesPerBuffer;
    // With slots of 4096 bytes and 8 bytes per frame, 512 frames fit and 1024 frames, 8192 bytes,
    // do not. A ring that is not ready is marked outgrown as well.
    if (ready() && int64_t{framesPerBuffer} * producerBytesPerFrame <= m_producer.slotBytes())
        return true;
    m_outgrown.store(true, std::memory_order_release);
    return false;
}

void SharedCaptureRing::timingRunBegun(double sampleRate, double streamUnitsPerFrame, int32_t bufferFrames)
{
    if (!ready())
        return;
    // The rate is first known here, before the filter learns the mapping's name; a restart
    // keeps the session's rate.
    SharedRingHeader &header = sharedRingHeader(static_cast<uint8_t *>(m_view));
    if (header.framesPerSecond == 0)
        header.framesPerSecond = static_cast<int32_t>(sampleRate);
    m_producer.timing().reset(sampleRate, streamUnitsPerFrame, bufferFrames);
}

void SharedCaptureRing::close()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (ready()) {
        // The end is written while the block is still mapped. A second close, such as the
        // destructor's, finds ready() false and skips this.
        m_producer.timing().end();
        m_producer.close();
    }
    unmap();
}

void SharedCaptureRing::unmap()
{
    m_ready.store(false, std::memory_order_release);
    // The producer lets go of the block before its memory is unmapped.
    m_producer.detach();
    if (m_view != nullptr)
        UnmapViewOfFile(m_view);
    if (m_mapping != nullptr)
        CloseHandle(m_mapping);
    m_view = nullptr;
    m_mapping = nullptr;
}

RingStatistics SharedCaptureRing::statistics() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_producer.statistics();
}

}  // namespace host_program
