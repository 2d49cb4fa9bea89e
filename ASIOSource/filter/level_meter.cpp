/*
 * Gathers peaks and sums of squares from delivered blocks and turns them into meter readings when
 * asked. measure adds to the running sums under the lock; read takes them, leaves empty ones
 * behind and does the meter arithmetic after letting go of the lock. The falling peak and the hold
 * live in the caller's array, so clear does not reset them and the caller has to pass the same
 * array each time.
 */
#include "ASIOSource/filter/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// One sample as a fraction of full scale; the integer formats are little-endian and signed.
double sampleValue(const uint8_t *p, const PcmLayout &layout)
{
    if (layout.isFloat) {
        float value;
        std::memcpy(&value, p, sizeof value);
        // A NaN or an infinity counts as full scale, so broken input shows as a full meter.
        return std::isfinite(value) ? static_cast<double>(value) : 1.0;
    }
    switch (layout.bits) {
    case 16:
        return static_cast<int16_t>(p[0] | p[1] << 8) / 32768.0;
    case 24: {
        // The three bytes in the top of a 32-bit word, so that its sign is the sample's.
        const uint32_t word = static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 24;
        // The bytes 00 00 C0 make the word C0000000, which is -1073741824 as a signed value and so
        // -0.5 of full scale.
        const int32_t value = static_cast<int32_t>(word);
        return value / 2147483648.0;
    }
    default: {
        int32_t value;
        std::memcpy(&value, p, sizeof value);
        return value / 2147483648.0;
    }
    }
}

bool knownLayout(const PcmLayout &layout)
{
    // The upper bound keeps the channel index inside the arrays of BlockLevels, the lower one
    // keeps the frame size used as a divisor above zero.
    if (layout.channels <= 0 || layout.channels > BlockLevels::kMaxChannels)
        return false;
    return layout.isFloat ? layout.bits == 32 : layout.bits == 16 || layout.bits == 24 || layout.bits == 32;
}

bool sameLayout(const PcmLayout &a, const PcmLayout &b)
{
    return a.channels == b.channels && a.bits == b.bits && a.isFloat == b.isFloat;
}

}  // namespace

void addBlockLevels(const uint8_t *bytes, size_t byteCount, const PcmLayout &layout, BlockLevels *levels)
{
    if (!knownLayout(layout) || levels->channels != layout.channels || bytes == nullptr)
        return;
    const size_t sampleBytes = static_cast<size_t>(layout.bits / 8);
    const size_t frameBytes = sampleBytes * static_cast<size_t>(layout.channels);
    const size_t frames = byteCount / frameBytes;
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t *frame = bytes + f * frameBytes;
        for (int c = 0; c < layout.channels; ++c) {
            const double value = std::min(1.0, std::fabs(sampleValue(frame + c * sampleBytes, layout)));
            levels->peak[c] = std::max(levels->peak[c], value);
            levels->sumOfSquares[c] += value * value;
        }
    }
    levels->frames += static_cast<int64_t>(frames);
}

double levelDecibels(double fraction)
{
    return fraction > 0 ? std::max(kMeterFloorDb, 20.0 * std::log10(fraction)) : kMeterFloorDb;
}

MeterReading advanceMeter(const MeterReading &previous, double blockPeak, double blockRms, int elapsedMs)
{
    // Decibels become an amplitude factor: 500 ms at 20 dB per second is 10 dB, a factor of about
    // 0.316. A negative time counts as none, so the old peak cannot grow.
    const double fall = std::pow(10.0, -kMeterFallDbPerSecond * std::max(0, elapsedMs) / 1000.0 / 20.0);
    MeterReading next;
    next.rms = blockRms;
    next.peak = std::max(blockPeak, previous.peak * fall);
    const int age = previous.holdAgeMs + std::max(0, elapsedMs);
    if (next.peak >= previous.hold) {
        next.hold = next.peak;
        next.holdAgeMs = 0;
    } else if (age <= kPeakHoldMs) {
        next.hold = previous.hold;
        next.holdAgeMs = age;
    } else {
        // Held long enough: the hold falls for the time past its limit, never below the peak.
        const int fallingMs = std::min(age - kPeakHoldMs, std::max(0, elapsedMs));
        // From an age of 1400 ms, a step of 300 ms passes the 1500 ms limit by 200, so the hold
        // falls 4 dB. On later steps the cap at elapsedMs keeps time already accounted for from
        // counting twice.
        const double holdFall = std::pow(10.0, -kMeterFallDbPerSecond * fallingMs / 1000.0 / 20.0);
        next.hold = std::max(next.peak, previous.hold * holdFall);
        next.holdAgeMs = age;
    }
    return next;
}

void LevelMeter::measure(const uint8_t *bytes, size_t byteCount, const PcmLayout &layout)
{
    if (!knownLayout(layout))
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!sameLayout(layout, m_layout)) {
        m_layout = layout;
        m_sums = BlockLevels{};
        m_sums.channels = layout.channels;
    }
    addBlockLevels(bytes, byteCount, layout, &m_sums);
}

int LevelMeter::read(MeterReading *readings, int capacity, int elapsedMs)
{
    BlockLevels taken;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        taken = m_sums;
        m_sums = BlockLevels{};
        // measure sets the channel count only when the layout changes, and addBlockLevels ignores
        // blocks that do not match it, so a count of 0 here would stop the metering.
        m_sums.channels = m_layout.channels;
    }
    const int shown = std::min(std::max(0, capacity), taken.channels);
    for (int c = 0; c < shown; ++c) {
        const double meanSquare = taken.frames > 0 ? taken.sumOfSquares[c] / static_cast<double>(taken.frames) : 0.0;
        const double rms = std::sqrt(meanSquare);
        readings[c] = advanceMeter(readings[c], taken.peak[c], rms, elapsedMs);
    }
    return taken.channels;
}

void LevelMeter::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // With no channels in the layout, the next known block counts as a new layout, and until then
    // read returns 0 and writes no readings.
    m_layout = PcmLayout{};
    m_sums = BlockLevels{};
}
