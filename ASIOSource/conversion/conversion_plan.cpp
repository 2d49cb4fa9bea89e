/*
 * Chooses sample converters once for a run, then applies that choice to each block of frames.
 * Preparation fills the plan that the run step only reads, so it must finish first; planar
 * channels come out interleaved.
 */
#include "ASIOSource/conversion/conversion_plan.h"

#include <cstring>

void prepareConversionPlan(const int32_t *types, int32_t channelCount, OutputSampleFormat output,
                           ConversionPlan *plan)
{
    // Clearing leaves every converter pointer null, which the run step tests to choose its path.
    std::memset(plan, 0, sizeof *plan);
    if (channelCount < 0)
        channelCount = 0;
    if (channelCount > kMaxPlannedChannels)
        channelCount = kMaxPlannedChannels;
    plan->output = output;
    plan->channelCount = channelCount;

    const int32_t format = static_cast<int32_t>(output);
    const SampleConverters *first = findSampleConverters(types[0]);
    if (first == nullptr) {
        plan->unsupported = true;
        return;
    }
    bool uniform = true;
    // With zero or one channel the loop never runs, so the fused converter is chosen.
    for (int32_t c = 1; c < channelCount; ++c)
        uniform = uniform && types[c] == types[0];
    if (uniform) {
        plan->interleave = first->interleave[format];
        return;
    }
    for (int32_t c = 0; c < channelCount; ++c) {
        const SampleConverters *converters = findSampleConverters(types[c]);
        plan->columns[c] = converters != nullptr ? converters->column[format] : nullptr;
        plan->hasSilentChannel = plan->hasSilentChannel || plan->columns[c] == nullptr;
    }
}

void runConversionPlan(const ConversionPlan &plan, const void *const *channels, void *out, int32_t frames)
{
    // Returns with `out` untouched.
    if (plan.unsupported || frames <= 0 || plan.channelCount <= 0)
        return;
    if (plan.interleave != nullptr) {
        plan.interleave(channels, out, frames, plan.channelCount);
        return;
    }
    const int32_t sampleBytes = outputSampleBytes(plan.output);
    uint8_t *bytes = static_cast<uint8_t *>(out);
    // Must precede the columns, which write only their own samples; clearing afterwards would
    // erase them.
    if (plan.hasSilentChannel)
        std::memset(bytes, 0, static_cast<size_t>(frames) * static_cast<size_t>(plan.channelCount) * sampleBytes);
    for (int32_t c = 0; c < plan.channelCount; ++c) {
        // With three int24 channels, channel 1 starts at byte 3 and its next sample is at 3 + 3 *
        // 3 = 12.
        if (plan.columns[c] != nullptr)
            plan.columns[c](channels[c], bytes + c * sampleBytes, frames, plan.channelCount);
    }
}
