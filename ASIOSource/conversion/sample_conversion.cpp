// The production conversion: the best variant for this processor, chosen once.
//
// The choice is made while the module loads (and, should a conversion run before that, by
// the first call): an atomic slot starts at a resolver that stores the chosen function and
// forwards to it. Every later call is one relaxed load and an indirect call; the real-time
// path never takes a lock or asks the processor again.
#include "ASIOSource/conversion/sample_conversion.h"

#include "ASIOSource/conversion/sample_codecs.h"
#include "ASIOSource/conversion/sample_conversion_variants.h"

#include <atomic>

#if defined(ASIOSOURCE_CONVERSION_X86)
#include <cpuid.h>
#endif

namespace {

template <bool Swap>
void interleaveInt32Portable(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount) {
    if (frames <= 0 || channelCount <= 0)
        return;
    interleaveFramesScalar<Swap>(channels, out, 0, frames, channelCount);
}

void resolveNative(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount);
void resolveSwapped(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount);

std::atomic<sample_conversion::InterleaveFunction> g_native{&resolveNative};
std::atomic<sample_conversion::InterleaveFunction> g_swapped{&resolveSwapped};
std::atomic<const sample_conversion::Variant *> g_variant{nullptr};

void resolve() {
    const sample_conversion::Variant &variant = sample_conversion::bestVariant();
    g_native.store(variant.native, std::memory_order_relaxed);
    g_swapped.store(variant.swapped, std::memory_order_relaxed);
    g_variant.store(&variant, std::memory_order_relaxed);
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

const Variant kPortable = {"portable",
                            &interleaveInt32Portable<false>,
                            &interleaveInt32Portable<true>,
                            {
                                &interleavePortable<Int32Source<false, 32>, Int16Output>,
                                &interleavePortable<Int32Source<true, 32>, Int16Output>,
                                &interleavePortable<Float32Source<false>, Int16Output>,
                                &interleavePortable<Int24Source<false>, Int16Output>,
                                &interleavePortable<Int32Source<false, 32>, Int24Output>,
                                &interleavePortable<Int32Source<false, 32>, Int32Output>,
                                &interleavePortable<Int32Source<false, 32>, Float32Output>,
                                &interleavePortable<Float32Source<false>, Int24Output>,
                                &interleavePortable<Float32Source<false>, Int32Output>,
                                &interleavePortable<Float32Source<false>, Float32Output>,
                            }};

const char *fusedKernelName(int kernel) {
    static const char *const kNames[kFusedKernelCount] = {
        "Int32LSB_to_16",   "Int32MSB_to_16",   "Float32LSB_to_16", "Int24LSB_to_16",   "Int32LSB_to_24",
        "Int32LSB_to_32",   "Int32LSB_to_float", "Float32LSB_to_24", "Float32LSB_to_32", "Float32LSB_to_float",
    };
    return kernel >= 0 && kernel < kFusedKernelCount ? kNames[kernel] : "unknown";
}

template <int Kernel>
void productionKernel(const void *const *channels, void *out, int32_t frames, int32_t channelCount) {
    const Variant *variant = g_variant.load(std::memory_order_relaxed);
    if (variant == nullptr) {
        resolve();
        variant = g_variant.load(std::memory_order_relaxed);
    }
    variant->fused[Kernel](channels, out, frames, channelCount);
}

template void productionKernel<kInt32ToInt16>(const void *const *, void *, int32_t, int32_t);
template void productionKernel<kInt32SwappedToInt16>(const void *const *, void *, int32_t, int32_t);
template void productionKernel<kFloat32ToInt16>(const void *const *, void *, int32_t, int32_t);
template void productionKernel<kInt24ToInt16>(const void *const *, void *, int32_t, int32_t);
template void productionKernel<kInt32ToInt24>(const void *const *, void *, int32_t, int32_t);
template void productionKernel<kInt32ToInt32>(const void *const *, void *, int32_t, int32_t);
template void productionKernel<kInt32ToFloat32>(const void *const *, void *, int32_t, int32_t);
template void productionKernel<kFloat32ToInt24>(const void *const *, void *, int32_t, int32_t);
template void productionKernel<kFloat32ToInt32>(const void *const *, void *, int32_t, int32_t);
template void productionKernel<kFloat32ToFloat32>(const void *const *, void *, int32_t, int32_t);

#if defined(ASIOSOURCE_CONVERSION_X86)
namespace {

// What the processor offers and the operating system has enabled, asked once by CPUID and
// XGETBV. Plain instructions only: this runs while the module loads, before any constructor.
struct ProcessorFeatures {
    bool avx2 = false;
    bool avx512 = false;
};

uint64_t enabledRegisterState() {
    uint32_t low = 0, high = 0;
    // XGETBV with ECX = 0 reads XCR0; spelled as bytes so that no -mxsave is needed.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}

ProcessorFeatures detectFeatures() {
    ProcessorFeatures features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return features;
    const bool osSavesState = (ecx & (1u << 27)) != 0; // OSXSAVE: XGETBV is there
    const bool avx = (ecx & (1u << 28)) != 0;
    if (!osSavesState || !avx)
        return features;
    const uint64_t xcr0 = enabledRegisterState();
    const uint64_t kVectorState = 0x6;   // XMM and YMM state
    const uint64_t kAvx512State = 0xE0;  // opmask, ZMM0-15 upper halves, ZMM16-31
    if ((xcr0 & kVectorState) != kVectorState)
        return features;
    if (__get_cpuid_max(0, nullptr) < 7)
        return features;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    features.avx2 = (ebx & (1u << 5)) != 0;
    const uint32_t kAvx512FBwVl = (1u << 16) | (1u << 30) | (1u << 31);
    features.avx512 = features.avx2 && (ebx & kAvx512FBwVl) == kAvx512FBwVl && (xcr0 & kAvx512State) == kAvx512State;
    return features;
}

const ProcessorFeatures &processorFeatures() {
    // A constant initialiser of its own would run too late for the resolver at load; a
    // function-local static is thread-safe and holds no lock once set.
    static const ProcessorFeatures features = detectFeatures();
    return features;
}

} // namespace
#endif

bool processorHasAvx2() {
#if defined(ASIOSOURCE_CONVERSION_X86)
    return processorFeatures().avx2;
#else
    return false;
#endif
}

bool processorHasAvx512() {
#if defined(ASIOSOURCE_CONVERSION_X86)
    return processorFeatures().avx512;
#else
    return false;
#endif
}

const Variant &bestVariant() {
#if defined(ASIOSOURCE_CONVERSION_X86)
    if (processorHasAvx512())
        return kAvx512;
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
