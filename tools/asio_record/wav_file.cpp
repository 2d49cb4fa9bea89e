/*
 * Writes a WAV file in one pass whose sizes are filled in at the end. open() writes a header with
 * both size fields zero, append() adds audio and counts its bytes, and finish() seeks back to
 * store the sizes and closes the file. A failed write is remembered, so later appends and the
 * finish fail too.
 */
#include "tools/asio_record/wav_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

void putU32(uint8_t *out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t getU16(const uint8_t *in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

// The wave format's declared extra bytes (cbSize), 0 for a block that ends before it.
uint32_t fmtChunkBytes(const uint8_t *format, uint32_t formatBytes) {
    if (formatBytes < 18) return 16;
    const uint32_t extra = getU16(format + 16);
    if (extra == 0) return 16;
    const uint32_t wanted = 18 + extra;
    return wanted <= formatBytes ? wanted : formatBytes;
}

}  // namespace

WavFile::~WavFile() {
    // Closing here does not fill in the sizes; only finish() does.
    if (m_file) std::fclose(m_file);
}

bool WavFile::open(const std::string &path, const uint8_t *format, uint32_t formatBytes, std::string *error) {
    if (!format || formatBytes < 16) {
        *error = "the connection has no wave format";
        return false;
    }
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const uint32_t fmtBytes = fmtChunkBytes(format, formatBytes);
    m_fmtBytes = fmtBytes;
    // RIFF header 12, chunk header 8, the format, then the data chunk header 8. A 16-byte format
    // makes 44 bytes, with the data size at offset 40.
    std::vector<uint8_t> header(12 + 8 + fmtBytes + 8, 0);
    std::memcpy(&header[0], "RIFF", 4);
    m_riffSizeOffset = 4;
    std::memcpy(&header[8], "WAVE", 4);
    std::memcpy(&header[12], "fmt ", 4);
    putU32(&header[16], fmtBytes);
    std::memcpy(&header[20], format, fmtBytes);
    const size_t data = 20 + fmtBytes;
    std::memcpy(&header[data], "data", 4);
    m_dataSizeOffset = static_cast<long>(data + 4);
    m_dataBytes = 0;
    m_failed = std::fwrite(header.data(), 1, header.size(), m_file) != header.size();
    if (m_failed) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    }
    return true;
}

bool WavFile::append(const uint8_t *data, uint32_t bytes) {
    if (!m_file || m_failed) return false;
    if (bytes && std::fwrite(data, 1, bytes, m_file) != bytes) {
        m_failed = true;
        return false;
    }
    m_dataBytes += bytes;
    return true;
}

bool WavFile::finish(std::string *error) {
    if (!m_file) return false;
    bool ok = !m_failed;
    // Chunks are padded to an even length. The pad byte counts in the RIFF size but not in the
    // data size: 3 bytes of audio after a 16-byte format give 40 and 3. It must be written before
    // the seeks below move the file position.
    if (ok && (m_dataBytes & 1)) ok = std::fputc(0, m_file) != EOF;
    // RIFF sizes are 32-bit; a longer recording keeps the largest size that fits.
    const uint64_t padded = m_dataBytes + (m_dataBytes & 1);
    const uint64_t riff = 4 + 8 + m_fmtBytes + 8 + padded;
    uint8_t size[4];
    if (ok) {
        putU32(size, riff > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(riff));
        ok = std::fseek(m_file, m_riffSizeOffset, SEEK_SET) == 0 && std::fwrite(size, 1, 4, m_file) == 4;
    }
    if (ok) {
        putU32(size, m_dataBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(m_dataBytes));
        ok = std::fseek(m_file, m_dataSizeOffset, SEEK_SET) == 0 && std::fwrite(size, 1, 4, m_file) == 4;
    }
    // fclose stands first so that it runs even after an earlier failure; it can also fail itself
    // when it flushes buffered data.
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    if (!ok && error) *error = std::string("writing the file failed: ") + std::strerror(errno);
    return ok;
}
