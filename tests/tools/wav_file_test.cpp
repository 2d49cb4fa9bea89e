// The WAV writer: the header follows the connection's format block, the sizes are patched at
// the end and an unwritable path is reported.
#include "tools/asio_record/wav_file.h"

#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector, which the caller's size check then reports
// before any byte is indexed.
std::vector<uint8_t> readFile(const std::string &path) {
    std::vector<uint8_t> bytes;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

// Reads four bytes, lowest first, with no bounds check, so `b` must reach at least to `at` + 4.
// The top byte is widened to unsigned before its shift because a uint8_t promotes to int, where
// 0x80 << 24 would not fit.
uint32_t u32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A wave format block: 16 bytes of WAVEFORMATEX fields, then cbSize and its extra bytes.
std::vector<uint8_t> waveFormat(uint16_t tag, uint16_t cbSize, size_t blockBytes) {
    // The block must have at least 16 bytes, since the fields below are copied in up to offset 15
    // whatever its size.
    std::vector<uint8_t> f(blockBytes, 0);
    const uint16_t fields[] = {tag, 2};
    std::memcpy(&f[0], fields, 4);
    // The rates agree with each other: 44100 frames of 4 bytes make 176400 bytes a second.
    const uint32_t rate = 44100, avg = 176400;
    std::memcpy(&f[4], &rate, 4);
    std::memcpy(&f[8], &avg, 4);
    const uint16_t align = 4, bits = 16;
    std::memcpy(&f[12], &align, 2);
    std::memcpy(&f[14], &bits, 2);
    if (blockBytes >= 18) std::memcpy(&f[16], &cbSize, 2);
    // Each extra byte holds its own offset, so a byte lost or moved on the way to the file shows
    // up in the comparison.
    for (size_t i = 18; i < blockBytes; ++i) f[i] = static_cast<uint8_t>(i);
    return f;
}

TEST(WavFile, TheFmtChunkIsTheFormatBlockAndTheSizesArePatchedAtTheEnd) {
    const struct {
        const char *name;
        std::vector<uint8_t> format;
        // The chunk length expected in the file, which can be less than the block's: with cbSize 0
        // the 18-byte block is written as 16 bytes, without the cbSize field.
        uint32_t fmtBytes;
    } cases[] = {
        {"plain 16-byte block", waveFormat(1, 0, 16), 16},
        {"18-byte WAVEFORMATEX with cbSize 0", waveFormat(1, 0, 18), 16},
        {"40-byte WAVEFORMATEXTENSIBLE", waveFormat(0xFFFE, 22, 40), 40},
    };
    ScratchDirectory scratch;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so every open has to replace the file left by the case before;
        // the size check fails if old content is kept in front.
        const std::string path = scratch.path("wav_file_test.wav");
        WavFile wav;
        std::string error;
        ASSERT_TRUE(wav.open(path, c.format.data(), static_cast<uint32_t>(c.format.size()), &error)) << error;
        const uint8_t pcm[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        ASSERT_TRUE(wav.append(pcm, 8));
        ASSERT_TRUE(wav.append(pcm + 8, 1));  // an odd size gets a pad byte
        ASSERT_TRUE(wav.finish(&error)) << error;

        const std::vector<uint8_t> file = readFile(path);
        // The data chunk follows the 12-byte RIFF header, the 8-byte fmt chunk header and the
        // format. With 16 format bytes it starts at 36, and the whole file is 36 + 8 + 10 = 54
        // bytes.
        const size_t data = 12 + 8 + c.fmtBytes;
        ASSERT_EQ(data + 8 + 10, file.size());
        EXPECT_EQ(0, std::memcmp(file.data(), "RIFF", 4));
        // The RIFF size leaves out its own 8-byte header but includes the pad byte: 46 for a file
        // of 54 bytes.
        EXPECT_EQ(file.size() - 8, u32(file, 4));
        EXPECT_EQ(0, std::memcmp(&file[8], "WAVEfmt ", 8));
        EXPECT_EQ(c.fmtBytes, u32(file, 16));
        EXPECT_EQ(0, std::memcmp(&file[20], c.format.data(), c.fmtBytes));
        EXPECT_EQ(0, std::memcmp(&file[data], "data", 4));
        // The data size counts the 9 bytes appended and not the pad byte, so a reader does not
        // take the padding for audio.
        EXPECT_EQ(9u, u32(file, data + 4));
        EXPECT_EQ(0, std::memcmp(&file[data + 8], pcm, 9));
        EXPECT_EQ(0, file.back());
    }
}

TEST(WavFile, AnUnwritablePathOrAMissingFormatIsReported) {
    ScratchDirectory scratch;
    WavFile wav;
    std::string error;
    const std::vector<uint8_t> format = waveFormat(1, 0, 18);
    EXPECT_FALSE(wav.open(scratch.path("no-such-directory/x.wav"), format.data(), 18, &error));
    EXPECT_NE(std::string::npos, error.find("cannot write")) << error;
    EXPECT_FALSE(wav.isOpen());
    // This time the directory exists, and the 12 bytes of format, short of the 16 a block needs,
    // make the open fail.
    EXPECT_FALSE(wav.open(scratch.path("x.wav"), format.data(), 12, &error));
    // After a failed open there is no file to write to, and append says so by returning false.
    EXPECT_FALSE(wav.append(format.data(), 4));
}

}  // namespace
