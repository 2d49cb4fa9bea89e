/*
 * Replaces the C allocation functions with versions that add to process-wide counters and then
 * call the C library's __libc_ entry points, which do not come back through these replacements. A
 * caller measures a stretch of code by subtracting two readings.
 */
#include "bench/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <malloc.h>
#include <stdlib.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {
// Constant-initialised, so allocations made during static initialisation already find valid
// counters.
std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_releases{0};

void countAllocation() { g_allocations.fetch_add(1, std::memory_order_relaxed); }
} // namespace

HeapCalls heapCallsSoFar() {
    // Two separate relaxed loads: while other threads allocate, the pair is not one snapshot.
    return {g_allocations.load(std::memory_order_relaxed), g_releases.load(std::memory_order_relaxed)};
}

extern "C" {

void *malloc(size_t size) noexcept {
    countAllocation();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) noexcept {
    countAllocation();
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) noexcept {
    // One allocation and no release, even if the block moves or the request fails.
    countAllocation();
    return __libc_realloc(pointer, size);
}

void *memalign(size_t alignment, size_t size) noexcept {
    countAllocation();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) noexcept {
    countAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) noexcept {
    countAllocation();
    void *pointer = __libc_memalign(alignment, size);
    // Failure is reported by the return value, and *out stays untouched.
    if (pointer == nullptr)
        return ENOMEM;
    *out = pointer;
    return 0;
}

void free(void *pointer) noexcept {
    if (pointer != nullptr)
        g_releases.fetch_add(1, std::memory_order_relaxed);
    __libc_free(pointer);
}

} // extern "C"
