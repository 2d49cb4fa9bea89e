// Address waits on Linux futexes. Waiters sleep on the generation word of a bucket that their
// address hashes to; a wake bumps that generation and wakes the bucket's sleepers, who re-check
// their own values (a wake meant for another address of the bucket is one of the early returns
// the contract allows). The waker makes its futex call only when the bucket has a sleeper.
#include "platform/native/address_wait.h"

#include "platform/native/errors.h"
#include "platform/native/kernel.h"
#include "platform/native/sync_objects.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Bucket {
    std::atomic<uint32_t> generation{0};
    std::atomic<uint32_t> sleepers{0};
};

constexpr size_t kBuckets = 64;
Bucket buckets[kBuckets];

Bucket &bucketOf(const volatile void *address)
{
    const uintptr_t bits = reinterpret_cast<uintptr_t>(address);
    return buckets[((bits >> 3) ^ (bits >> 9)) % kBuckets];
}

// The value at `address` equals the one at `compare`; read atomically, since the waker writes it
// from another thread.
bool stillEqual(const volatile void *address, const void *compare, size_t size)
{
    switch (size) {
    case 1:
        return __atomic_load_n(static_cast<const volatile uint8_t *>(address), __ATOMIC_SEQ_CST) ==
               *static_cast<const uint8_t *>(compare);
    case 2:
        return __atomic_load_n(static_cast<const volatile uint16_t *>(address), __ATOMIC_SEQ_CST) ==
               *static_cast<const uint16_t *>(compare);
    case 4:
        return __atomic_load_n(static_cast<const volatile uint32_t *>(address), __ATOMIC_SEQ_CST) ==
               *static_cast<const uint32_t *>(compare);
    default:
        return __atomic_load_n(static_cast<const volatile uint64_t *>(address), __ATOMIC_SEQ_CST) ==
               *static_cast<const uint64_t *>(compare);
    }
}

void wakeBucket(void *address)
{
    Bucket &bucket = bucketOf(address);
    // The caller's store to the address comes before the generation's change in every thread's
    // view, so a waiter either sees the new value or sleeps on the old generation and is woken.
    bucket.generation.fetch_add(1, std::memory_order_seq_cst);
    if (bucket.sleepers.load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t *>(&bucket.generation), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
                nullptr, 0);
}

} // namespace

extern "C" {

BOOL WINAPI WaitOnAddress(volatile void *address, void *compareAddress, size_t size, DWORD milliseconds)
{
    if (address == nullptr || compareAddress == nullptr || (size != 1 && size != 2 && size != 4 && size != 8)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Bucket &bucket = bucketOf(address);
    bucket.sleepers.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t generation = bucket.generation.load(std::memory_order_seq_cst);
    long result = 0;
    int error = 0;
    if (stillEqual(address, compareAddress, size)) {
        timespec limit{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
        result = syscall(SYS_futex, reinterpret_cast<uint32_t *>(&bucket.generation), FUTEX_WAIT_PRIVATE,
                         generation, milliseconds == INFINITE ? nullptr : &limit, nullptr, 0);
        error = result != 0 ? errno : 0;
    }
    bucket.sleepers.fetch_sub(1, std::memory_order_seq_cst);
    if (error == ETIMEDOUT) {
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    return TRUE;
}

void WINAPI WakeByAddressSingle(void *address)
{
    wakeBucket(address);
}

void WINAPI WakeByAddressAll(void *address)
{
    wakeBucket(address);
}

} // extern "C"
