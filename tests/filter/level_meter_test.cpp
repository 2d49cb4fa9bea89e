// The levels the page's meters and the recorder show: the peak and RMS of each channel of
// interleaved PCM in every delivered format, and the hold and fall of the peak between
// readings.
#include "ASIOSource/filter/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Samples given as fractions of full scale, written as the layout stores them.
std::vector<uint8_t> interleaved(const PcmLayout &layout, const std::vector<double> &samples)
{
    std::vector<uint8_t> bytes;
    for (double s : samples) {
        if (layout.isFloat) {
            const float value = static_cast<float>(s);
            uint8_t raw[4];
            std::memcpy(raw, &value, 4);
            bytes.insert(bytes.end(), raw, raw + 4);
            continue;
        }
        const double scale = std::ldexp(1.0, layout.bits - 1);
        const int64_t value = std::min<int64_t>(static_cast<int64_t>(std::llround(s * scale)),
                                                static_cast<int64_t>(scale) - 1);
        for (int b = 0; b < layout.bits / 8; ++b)
            bytes.push_back(static_cast<uint8_t>((static_cast<uint64_t>(value) >> (8 * b)) & 0xFF));
    }
    return bytes;
}

TEST(LevelMeter, everyFormatGivesEachChannelsPeakAndRms)
{
    const struct {
        const char *name;
        PcmLayout layout;
        std::vector<double> samples;  // interleaved
        std::vector<double> peaks, rms;
    } cases[] = {
        {"16-bit stereo", {2, 16, false}, {0.5, -0.25, -0.5, 0.25}, {0.5, 0.25}, {0.5, 0.25}},
        {"16-bit negative full scale", {1, 16, false}, {-1.0, 0.0}, {1.0}, {std::sqrt(0.5)}},
        {"24-bit three channels", {3, 24, false}, {0.75, 0, -0.125, -0.75, 0, 0.125}, {0.75, 0, 0.125},
         {0.75, 0, 0.125}},
        {"24-bit sign of the top byte", {1, 24, false}, {-0.5, 0.5, -0.5, 0.5}, {0.5}, {0.5}},
        {"32-bit PCM", {2, 32, false}, {0.5, 0, 0, -1.0}, {0.5, 1.0}, {std::sqrt(0.125), std::sqrt(0.5)}},
        {"32-bit float", {2, 32, true}, {0.5, -0.1, -0.5, 0.1}, {0.5, 0.1}, {0.5, 0.1}},
        {"float beyond full scale is full scale", {1, 32, true}, {1.5, -2.0}, {1.0}, {1.0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LevelMeter meter;
        const std::vector<uint8_t> bytes = interleaved(c.layout, c.samples);
        // Two blocks: the sums run over both until the page reads them.
        const size_t half = bytes.size() / 2;
        meter.measure(bytes.data(), half, c.layout);
        meter.measure(bytes.data() + half, bytes.size() - half, c.layout);
        MeterReading readings[4] = {};
        ASSERT_EQ(meter.read(readings, 4, 100), c.layout.channels);
        for (int ch = 0; ch < c.layout.channels; ++ch) {
            EXPECT_NEAR(readings[ch].peak, c.peaks[ch], 1e-4) << "channel " << ch;
            EXPECT_NEAR(readings[ch].rms, c.rms[ch], 1e-4) << "channel " << ch;
            EXPECT_NEAR(readings[ch].hold, c.peaks[ch], 1e-4) << "channel " << ch;
        }
    }
}

TEST(LevelMeter, partialFramesAndUnknownLayoutsAddNothing)
{
    const PcmLayout stereo16{2, 16, false};
    const std::vector<uint8_t> bytes = interleaved(stereo16, {0.5, 0.5, 0.25});  // a frame and a half
    BlockLevels levels;
    levels.channels = 2;
    addBlockLevels(bytes.data(), bytes.size(), stereo16, &levels);
    EXPECT_EQ(levels.frames, 1);
    EXPECT_NEAR(levels.peak[0], 0.5, 1e-4);

    for (const PcmLayout unknown : {PcmLayout{2, 8, false}, PcmLayout{2, 64, true}, PcmLayout{0, 16, false},
                                    PcmLayout{BlockLevels::kMaxChannels + 1, 16, false}}) {
        LevelMeter meter;
        meter.measure(bytes.data(), bytes.size(), unknown);
        MeterReading readings[2] = {};
        EXPECT_EQ(meter.read(readings, 2, 100), 0) << unknown.channels << " channels, " << unknown.bits << " bits";
    }
}

TEST(LevelMeter, aNewLayoutStartsTheSumsAgainAndAReadingTakesThem)
{
    LevelMeter meter;
    const PcmLayout stereo{2, 16, false}, mono{1, 32, true};
    const std::vector<uint8_t> loud = interleaved(stereo, {0.9, 0.9});
    const std::vector<uint8_t> quiet = interleaved(mono, {0.1});
    meter.measure(loud.data(), loud.size(), stereo);
    meter.measure(quiet.data(), quiet.size(), mono);
    MeterReading readings[2] = {};
    ASSERT_EQ(meter.read(readings, 2, 100), 1);
    EXPECT_NEAR(readings[0].rms, 0.1, 1e-6);
    // Nothing delivered since: the RMS is silence, the peak falls from where it was.
    ASSERT_EQ(meter.read(readings, 2, 100), 1);
    EXPECT_EQ(readings[0].rms, 0.0);
    EXPECT_GT(readings[0].peak, 0.0);
    EXPECT_LT(readings[0].peak, 0.1);
    // Fewer places than channels: the first ones are written, the count says how many there are.
    meter.measure(loud.data(), loud.size(), stereo);
    MeterReading one[1] = {};
    EXPECT_EQ(meter.read(one, 1, 100), 2);
    EXPECT_NEAR(one[0].peak, 0.9, 1e-4);
    meter.clear();
    EXPECT_EQ(meter.read(readings, 2, 100), 0);
}

TEST(LevelMeter, thePeakFallsAtOnceWhileTheHoldStaysForItsTimeThenFalls)
{
    const double fallPer100Ms = std::pow(10.0, -kMeterFallDbPerSecond * 0.1 / 20.0);
    // One burst at full scale, then silence, read every 100 ms.
    MeterReading reading = advanceMeter(MeterReading{}, 1.0, 0.7, 100);
    EXPECT_EQ(reading.peak, 1.0);
    EXPECT_EQ(reading.hold, 1.0);
    EXPECT_EQ(reading.rms, 0.7);
    int elapsed = 0;
    double expectedPeak = 1.0;
    while (elapsed < kPeakHoldMs) {
        reading = advanceMeter(reading, 0.0, 0.0, 100);
        elapsed += 100;
        expectedPeak *= fallPer100Ms;
        EXPECT_NEAR(reading.peak, expectedPeak, 1e-9) << elapsed << " ms";
        EXPECT_EQ(reading.hold, 1.0) << elapsed << " ms";
        EXPECT_EQ(reading.rms, 0.0);
    }
    reading = advanceMeter(reading, 0.0, 0.0, 100);
    EXPECT_NEAR(reading.hold, fallPer100Ms, 1e-9) << "past the hold it falls";
    EXPECT_GE(reading.hold, reading.peak);
    // A new, lower peak is taken at once by the peak; the hold stays above it.
    reading = advanceMeter(reading, 0.5, 0.3, 100);
    EXPECT_EQ(reading.peak, 0.5);
    EXPECT_GT(reading.hold, 0.5);
    // A peak above the hold is the new hold, held again from now.
    reading = advanceMeter(reading, 0.95, 0.3, 100);
    EXPECT_EQ(reading.hold, 0.95);
    EXPECT_EQ(reading.holdAgeMs, 0);
}

TEST(LevelMeter, decibelsStopAtTheFloorOfTheScale)
{
    EXPECT_DOUBLE_EQ(levelDecibels(1.0), 0.0);
    EXPECT_NEAR(levelDecibels(0.5), -6.0206, 1e-4);
    EXPECT_EQ(levelDecibels(0.0), kMeterFloorDb);
    EXPECT_EQ(levelDecibels(1e-9), kMeterFloorDb);
}

TEST(LevelMeter, theDeliveryThreadMeasuresWhileThePageReads)
{
    LevelMeter meter;
    const PcmLayout stereo{2, 24, false};
    const std::vector<uint8_t> block = interleaved(stereo, {0.5, -0.25, 0.5, -0.25});
    std::thread delivery([&] {
        for (int i = 0; i < 2000; ++i)
            meter.measure(block.data(), block.size(), stereo);
    });
    MeterReading readings[2] = {};
    double highest = 0;
    for (int i = 0; i < 200; ++i) {
        meter.read(readings, 2, 0);
        highest = std::max(highest, readings[0].hold);
    }
    delivery.join();
    meter.read(readings, 2, 0);
    highest = std::max(highest, readings[0].hold);
    EXPECT_NEAR(highest, 0.5, 1e-4);
    EXPECT_NEAR(readings[1].hold, 0.25, 1e-4);
}

}  // namespace
