// The production conversion: the best variant for this processor, chosen once.
//
// The choice is made while the module loads (and, should a conversion run before that, by
// the first call): an atomic slot starts at a resolver that stores the chosen function and
// forwards to it. Every later call is one relaxed load and an indirect call; the real-time
// path never takes a lock or asks the processor again.
#include "ASIOSource/asio/sample_conversion.h"

#include "ASIOSource/asio/sample_codecs.h"
#include "ASIOSource/asio/sample_conversion_variants.h"

#include <atomic>

namespace {

// Adapts the scalar loop to the signature the function slots hold, as interleavePortable takes
// void pointers instead. A count of zero or less returns before either buffer is touched.
template <bool Swap>
void interleaveInt32Portable(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount) {
    if (frames <= 0 || channelCount <= 0)
        return;
    interleaveFramesScalar<Swap>(channels, out, 0, frames, channelCount);
}

void resolveNative(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount);
void resolveSwapped(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount);

// Both slots start with the address of a function, a constant, so they are filled before any
// constructor runs. A conversion called from another unit's static constructor therefore finds a
// resolver here, not null.
std::atomic<sample_conversion::InterleaveFunction> g_native{&resolveNative};
std::atomic<sample_conversion::InterleaveFunction> g_swapped{&resolveSwapped};
// Null means that resolve() has not run yet; productionKernel tests for it, since this slot has no
// resolver function to start from.
std::atomic<const sample_conversion::Variant *> g_variant{nullptr};

// May run more than once, even on several threads together: the choice depends only on the
// processor, so each run stores the same values. The three stores need no order, because a thread
// that still sees a resolver or null just resolves again.
void resolve() {
    const sample_conversion::Variant &variant = sample_conversion::bestVariant();
    g_native.store(variant.native, std::memory_order_relaxed);
    g_swapped.store(variant.swapped, std::memory_order_relaxed);
    g_variant.store(&variant, std::memory_order_relaxed);
}

void resolveNative(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount) {
    resolve();
    // This thread's own store in resolve() is visible to this load, so the call reaches the chosen
    // function and cannot recurse into the resolver.
    g_native.load(std::memory_order_relaxed)(channels, out, frames, channelCount);
}

void resolveSwapped(const int32_t *const *channels, int16_t *out, int32_t frames, int32_t channelCount) {
    resolve();
    g_swapped.load(std::memory_order_relaxed)(channels, out, frames, channelCount);
}

// Initialised for the side effect alone; the comma operator supplies the value.
[[maybe_unused]] const bool g_resolvedAtLoad = (resolve(), true);

} // namespace

namespace sample_conversion {

// The fused entries are picked by kernel index and share one signature, so an entry out of place
// would compile and run the wrong conversion. Keep their order in step with kNames and the other
// variants: index 3, for example, is Int24 to 16 bits in each.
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
    // Both bounds are tested before the table is indexed, so a negative or too large kernel gives
    // "unknown".
    return kernel >= 0 && kernel < kFusedKernelCount ? kNames[kernel] : "unknown";
}

// The kernel is fixed at compile time, which gives each conversion a plain function of its own,
// while the variant is looked up on every call.
template <int Kernel>
void productionKernel(const void *const *channels, void *out, int32_t frames, int32_t channelCount) {
    const Variant *variant = g_variant.load(std::memory_order_relaxed);
    if (variant == nullptr) {
        resolve();
        variant = g_variant.load(std::memory_order_relaxed);
    }
    variant->fused[Kernel](channels, out, frames, channelCount);
}

// The template body is visible only in this unit, so callers elsewhere link against these
// instantiations. A new kernel needs its own line here.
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

bool processorHasAvx2() {
#if defined(ASIOSOURCE_CONVERSION_X86)
    // Safe before constructors have run; the check includes the operating system's support
    // for the wide registers.
    __builtin_cpu_init();
    // The builtin returns an int that is nonzero when supported; the bool return type reduces it
    // to true or false.
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

const Variant &bestVariant() {
#if defined(ASIOSOURCE_CONVERSION_X86)
    // SSE2 is the floor on x86 and is taken without a test of its own.
    return processorHasAvx2() ? kAvx2 : kSse2;
#else
    return kPortable;
#endif
}

} // namespace sample_conversion

// A sample of 2^30 becomes 0.5, then 16383.5, and is stored as 16383; the lowest input, -2^31,
// gives -32767, so -32768 is never produced.
void convertInt32ToInt16Interleaved(const int32_t *const *channels, int16_t *out, int32_t frames,
                                    int32_t channelCount) {
    g_native.load(std::memory_order_relaxed)(channels, out, frames, channelCount);
}

// On a little-endian machine the bytes 40 00 00 00 load as 0x00000040, are swapped to 0x40000000
// and give 16383.
void convertInt32SwappedToInt16Interleaved(const int32_t *const *channels, int16_t *out, int32_t frames,
                                           int32_t channelCount) {
    g_swapped.load(std::memory_order_relaxed)(channels, out, frames, channelCount);
}
