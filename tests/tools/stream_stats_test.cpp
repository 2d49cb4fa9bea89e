// What the recorder reports about a stream: frames, peaks and gaps in the sample times.
#include "tools/asio_record/stream_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Each sample becomes two bytes, low byte first: -16384 is 0xC000 and gives 00 C0. Callers list
// left and right in turn, so two values make one 4-byte frame.
std::vector<uint8_t> stereo(std::initializer_list<int16_t> samples) {
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return bytes;
}

TEST(StreamStats, CountsFramesAndKeepsEachChannelsPeak) {
    StreamStats stats;
    stats.reset(2, 4, true);
    // The left channel holds 100 and -32767, the right -16384 and 5, so both expected peaks come
    // from the magnitude of a negative sample. The later left sample 16384 is only 0.5 and must
    // not replace the higher peak.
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
    const struct {
        int64_t start, stop;
        int64_t gapsAfter;
    } samples[] = {{0, 10, 0}, {10, 20, 0}, {30, 40, 1}, {35, 45, 2}, {45, 55, 2}};
    // One object takes all the rows, so the gap count accumulates and their order matters.
    // Starting at 30 after a stop at 20 leaves a hole; starting at 35 after a stop at 40 overlaps,
    // and that counts too.
    StreamStats stats;
    stats.reset(2, 4, true);
    const auto pcm = stereo({1, 1});
    for (const auto &s : samples) {
        stats.addSample(pcm.data(), 4, true, s.start, s.stop);
        EXPECT_EQ(s.gapsAfter, stats.gaps()) << s.start;
    }
    // Without times the sample is counted apart: its start of 0 is not compared with the last
    // stop, 55.
    stats.addSample(pcm.data(), 4, false, 0, 0);
    EXPECT_EQ(1, stats.untimedSamples());
    EXPECT_EQ(2, stats.gaps());
}

TEST(StreamStats, StatusLineShowsTimeFramesPeaksInDecibelsAndGaps) {
    StreamStats stats;
    stats.reset(2, 4, true);
    const auto pcm = stereo({16384, 0});
    stats.addSample(pcm.data(), 4, true, 0, 10);
    stats.addSample(pcm.data(), 4, true, 20, 30);
    // 16384 / 32768 is 0.5, and 20 * log10(0.5) is about -6.0 dB; the silent right channel has no
    // finite level and prints -inf.
    const std::string line = formatStatusLine(1.5, stats);
    for (const char *part : {"1.5 s", " 2 frames", "peak   -6.0   -inf dBFS", "gaps 1"})
        EXPECT_NE(std::string::npos, line.find(part)) << line << " lacks " << part;

    StreamStats other;
    other.reset(1, 3, false);  // 24-bit: no peaks
    EXPECT_NE(std::string::npos, formatStatusLine(0.0, other).find("peak n/a"));
}

}  // namespace
