// What the recorder reports about a stream: frames, peaks and RMS levels in every format, and
// gaps in the sample times.
#include "tools/asio_record/stream_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Packs the samples as 16-bit PCM bytes, low byte first, in the order given, so the values
// alternate between channel 0 and channel 1. Two values make one stereo frame of 4 bytes: {16384,
// 0} becomes 00 40 00 00.
std::vector<uint8_t> stereo(std::initializer_list<int16_t> samples) {
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
        // The shift acts on s promoted to int, so a negative sample keeps its two's complement
        // high byte: -16384 gives 0xC0.
        bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return bytes;
}

TEST(StreamStats, CountsFramesAndKeepsEachChannelsPeak) {
    StreamStats stats;
    stats.reset(2, 4, 16, false);
    // Channel 0 holds 100, -32767 and, from the second sample, 16384; channel 1 holds -16384, 5
    // and 0. The peaks are magnitudes over 32768 that outlast a sample, so both come from negative
    // values in the first one.
    const auto a = stereo({100, -16384, -32767, 5});
    const auto b = stereo({16384, 0});
    stats.addSample(a.data(), static_cast<int32_t>(a.size()), true, 0, 10);
    stats.addSample(b.data(), static_cast<int32_t>(b.size()), true, 10, 20);
    EXPECT_EQ(3, stats.frames());
    EXPECT_EQ(2, stats.samples());
    ASSERT_EQ(2u, stats.peaks().size());
    EXPECT_DOUBLE_EQ(32767.0 / 32768.0, stats.peaks()[0]);
    EXPECT_DOUBLE_EQ(0.5, stats.peaks()[1]);
    EXPECT_EQ(0, stats.gaps());
}

TEST(StreamStats, ASampleThatDoesNotStartWhereTheLastStoppedIsAGap) {
    // The start 30 after a stop at 20 is a hole, and 35 after 40 is an overlap; both count. The
    // last row starts at 45, where the overlapping sample stopped, so the count stays at 2.
    const struct {
        int64_t start, stop;
        int64_t gapsAfter;
    } samples[] = {{0, 10, 0}, {10, 20, 0}, {30, 40, 1}, {35, 45, 2}, {45, 55, 2}};
    StreamStats stats;
    stats.reset(2, 4, 16, false);
    const auto pcm = stereo({1, 1});
    for (const auto &s : samples) {
        stats.addSample(pcm.data(), 4, true, s.start, s.stop);
        EXPECT_EQ(s.gapsAfter, stats.gaps()) << s.start;
    }
    // A sample without times is counted apart. Its zeros are not held against the last stop, 55,
    // so the gap count does not move.
    stats.addSample(pcm.data(), 4, false, 0, 0);
    EXPECT_EQ(1, stats.untimedSamples());
    EXPECT_EQ(2, stats.gaps());
}

TEST(StreamStats, StatusLineShowsTimeFramesPeaksInDecibelsAndGaps) {
    StreamStats stats;
    stats.reset(2, 4, 16, false);
    // 16384 / 32768 is 0.5, and 20 * log10(0.5) is -6.02; the silent channel has no finite level
    // and shows -inf.
    const auto pcm = stereo({16384, 0});
    stats.addSample(pcm.data(), 4, true, 0, 10);
    stats.addSample(pcm.data(), 4, true, 20, 30);
    const std::string line = formatStatusLine(1.5, stats);
    for (const char *part : {"1.5 s", " 2 frames", "peak   -6.0   -inf dBFS", "gaps 1"})
        EXPECT_NE(std::string::npos, line.find(part)) << line << " lacks " << part;

    // Channel 0 is 0.5 in both frames, so its RMS equals its peak.
    EXPECT_NE(std::string::npos, line.find("dBFS  RMS   -6.0   -inf dBFS")) << line;

    StreamStats other;
    other.reset(1, 1, 8, false);  // no sample type the filter delivers: no levels
    const std::string none = formatStatusLine(0.0, other);
    EXPECT_NE(std::string::npos, none.find("peak n/a dBFS  gaps")) << none;
}

TEST(StreamStats, EveryDeliveredFormatHasPeakAndRmsOnTheStatusLine) {
    // Two frames of a channel at half scale and its negative: peak and RMS -6.0 dBFS; the second
    // channel a quarter then silence: peak -12.0, RMS -15.1.
    const struct {
        const char *name;
        int32_t bits;
        bool isFloat;
        std::vector<uint8_t> frames;
    } cases[] = {
        {"16-bit", 16, false, {0x00, 0x40, 0x00, 0x20, 0x00, 0xC0, 0x00, 0x00}},
        {"24-bit", 24, false, {0x00, 0x00, 0x40, 0x00, 0x00, 0x20, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00}},
        {"32-bit", 32, false,
         {0, 0, 0, 0x40, 0, 0, 0, 0x20, 0, 0, 0, 0xC0, 0, 0, 0, 0}},
        {"float", 32, true, {0, 0, 0, 0x3F, 0, 0, 0x80, 0x3E, 0, 0, 0, 0xBF, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        StreamStats stats;
        // The second argument is the bytes in a frame of two channels: 2 * 24 / 8 is 6, so the 12
        // bytes of the 24-bit case are two frames.
        stats.reset(2, 2 * c.bits / 8, c.bits, c.isFloat);
        stats.addSample(c.frames.data(), static_cast<int32_t>(c.frames.size()), true, 0, 10);
        EXPECT_EQ(2, stats.frames()) << c.name;
        const std::string line = formatStatusLine(1.0, stats);
        // The second channel's RMS is sqrt((0.25 * 0.25 + 0) / 2), about 0.177, which is -15.05 dB
        // and prints as -15.1.
        EXPECT_NE(std::string::npos, line.find("peak   -6.0  -12.0 dBFS  RMS   -6.0  -15.1 dBFS")) << c.name << ": "
                                                                                                   << line;
    }
}

}  // namespace
