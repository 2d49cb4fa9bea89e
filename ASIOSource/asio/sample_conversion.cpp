// The production conversion: the best variant for this processor, chosen once.
//
// The choice is made while the module loads (and, should a conversion run before that, by
// the first call): an atomic slot starts at a resolver that stores the chosen function and
// forwards to it. Every later call is one relaxed load and an indirect call; the real-time
// path never takes a lock or asks the processor again.
#include "ASIOSource/asio/sample_conversion.h"

#include "ASIOSource/asio/sample_conversion_scalar.h"
#include "ASIOSource/asio/sample_conversion_variants.h"

#include <atomic>

namespace {

template <bool Swap>
void interleavePortable(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount) {
    if (frames <= 0 || channelCount <= 0)
        return;
    interleaveFramesScalar<Swap>(channels, out, 0, frames, channelCount);
}

void resolveNative(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount);
void resolveSwapped(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount);

std::atomic<sample_conversion::InterleaveFunction> g_native{&resolveNative};
std::atomic<sample_conversion::InterleaveFunction> g_swapped{&resolveSwapped};

void resolve() {
    const sample_conversion::Variant &variant = sample_conversion::bestVariant();
    g_native.store(variant.native, std::memory_order_relaxed);
    g_swapped.store(variant.swapped, std::memory_order_relaxed);
}

void resolveNative(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount) {
    resolve();
    g_native.load(std::memory_order_relaxed)(channels, out, frames, channelCount);
}

void resolveSwapped(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount) {
    resolve();
    g_swapped.load(std::memory_order_relaxed)(channels, out, frames, channelCount);
}

[[maybe_unused]] const bool g_resolvedAtLoad = (resolve(), true);

} // namespace

namespace sample_conversion {

const Variant kPortable = {"portable", &interleavePortable<false>, &interleavePortable<true>};

bool processorHasAvx2() {
#if defined(ASIOSOURCE_CONVERSION_X86)
    // Safe before constructors have run; the check includes the operating system's support
    // for the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

const Variant &bestVariant() {
#if defined(ASIOSOURCE_CONVERSION_X86)
    return processorHasAvx2() ? kAvx2 : kSse2;
#else
    return kPortable;
#endif
}

} // namespace sample_conversion

void convertInt32ToInt16Interleaved(const int32_t *const *channels, int16_t *out, int32_t frames,
                                    int32_t channelCount) {
    g_native.load(std::memory_order_relaxed)(channels, out, frames, channelCount);
}

void convertInt32SwappedToInt16Interleaved(const int32_t *const *channels, int16_t *out, int32_t frames,
                                           int32_t channelCount) {
    g_swapped.load(std::memory_order_relaxed)(channels, out, frames, channelCount);
}
