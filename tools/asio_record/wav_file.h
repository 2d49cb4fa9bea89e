// Writes a RIFF WAVE file: the "fmt " chunk is the connection's wave format block as it came
// (16 bytes for a plain WAVEFORMATEX without extra bytes, 18 + cbSize otherwise, so 40 for
// WAVEFORMATEXTENSIBLE), followed by one "data" chunk. The RIFF and data sizes are written as
// 0 at first and patched by finish(), so a file cut short by a crash is still recognisable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class WavFile {
public:
    WavFile() = default;
    WavFile(const WavFile &) = delete;
    WavFile &operator=(const WavFile &) = delete;
    ~WavFile();

    // Creates `path` and writes the header for the format block `format` of `formatBytes`
    // bytes (at least the 16 bytes up to wBitsPerSample). False with a reason in `error`.
    bool open(const std::string &path, const uint8_t *format, uint32_t formatBytes, std::string *error);
    bool isOpen() const { return m_file != nullptr; }

    bool append(const uint8_t *data, uint32_t bytes);
    uint64_t dataBytes() const { return m_dataBytes; }

    // Pads the data chunk to an even size, patches the sizes and closes the file.
    bool finish(std::string *error);

private:
    std::FILE *m_file = nullptr;
    uint64_t m_dataBytes = 0;
    uint32_t m_fmtBytes = 0;
    long m_riffSizeOffset = 0;
    long m_dataSizeOffset = 0;
    bool m_failed = false;
};
