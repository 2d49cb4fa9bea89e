// The C library's heap and lock functions, replaced for counted_calls.h. The heap functions
// forward to glibc's own allocator (its __libc_ entry points), so that nothing here allocates;
// the lock functions forward to the next definition, which the dynamic linker finds once and
// keeps.
#define _GNU_SOURCE
#include "tests/driver_thread_rules/counted_calls.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <threads.h>
#include <time.h>

// Lets a test measure how often one thread reaches the heap or a lock within a section.
// countedSectionBegin points a thread-local pointer at the caller's counters, and
// countedSectionEnd clears it. In between, the replaced functions add to those counters before
// doing their work, so calls that then fail are counted too. Heap replacements call the allocator
// by its direct names, while lock replacements come from one macro that looks up the real function
// on first use.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);
void __libc_free(void *pointer);

// Starts null in every thread, so a thread that opened no section counts nothing. Being
// thread-local, it needs no lock or atomic to read.
static _Thread_local struct CountedCalls *t_counts;

// Only the pointer is stored: the counters are not zeroed, so the caller must initialise them, and
// they must stay alive until the section ends. A second begin redirects counting, and a single end
// then stops it without going back to the first struct.
void countedSectionBegin(struct CountedCalls *counts) { t_counts = counts; }
void countedSectionEnd(void) { t_counts = NULL; }

// Not static, because the operator new replacements call it as well. It runs inside malloc, so it
// must not allocate: that would re-enter malloc without end.
void countHeapCall(void)
{
    if (t_counts != NULL)
        ++t_counts->heap;
}

// Counts calls, not acquisitions: a trylock that finds the lock taken or a timed wait that expires
// still adds one.
static void countLockCall(void)
{
    if (t_counts != NULL)
        ++t_counts->locks;
}

void *malloc(size_t size)
{
    countHeapCall();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    countHeapCall();
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
    countHeapCall();
    return __libc_realloc(pointer, size);
}

void *reallocarray(void *pointer, size_t count, size_t size)
{
    countHeapCall();
    // Dividing avoids the overflow that multiplying would cause. With a 64-bit size_t and size 16,
    // the limit is 2^60 - 1, so a count of 2^60 is refused, where the product would have wrapped
    // to 0. The zero test guards the division.
    if (size != 0 && count > SIZE_MAX / size) {
        // On this path the old block is neither freed nor moved, so the caller still owns it.
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(pointer, count * size);
}

void free(void *pointer)
{
    // Freeing a null pointer counts as a call as well.
    countHeapCall();
    __libc_free(pointer);
}

void *memalign(size_t alignment, size_t size)
{
    countHeapCall();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    countHeapCall();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    countHeapCall();
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16, so
    // 24 is rejected. An alignment of 0 would pass that test, and the size comparison catches it.
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    // Failure is reported through the return value, and *out is written only on success, so the
    // caller's pointer keeps its old value otherwise.
    void *pointer = __libc_memalign(alignment, size);
    if (pointer == NULL)
        return ENOMEM;
    *out = pointer;
    return 0;
}

void *valloc(size_t size)
{
    countHeapCall();
    return __libc_valloc(size);
}

void *pvalloc(size_t size)
{
    countHeapCall();
    return __libc_pvalloc(size);
}

// Counts the call and forwards it to the C library's `name`.
#define FORWARD_LOCK_CALL(name, parameters, arguments)                                             \
    int name parameters                                                                             \
    {                                                                                               \
        typedef int(*Real) parameters;                                                              \
        static _Atomic(Real) real;                                                                  \
        countLockCall();                                                                            \
        Real call = atomic_load_explicit(&real, memory_order_acquire);                              \
        if (call == NULL) {                                                                         \
            call = (Real)dlsym(RTLD_NEXT, #name);                                                   \
            atomic_store_explicit(&real, call, memory_order_release);                               \
        }                                                                                           \
        return call arguments;                                                                      \
    }

// Each use defines one function with its own cached pointer. Threads racing on the first call may
// both run dlsym, but they store the same address, so the repeat does no harm. The macro fixes the
// return type as int, so it suits only functions that return int, and the parameter list must
// agree with the system header's declaration. Unlock calls are not in the list, so a lock and
// unlock pair adds one.
FORWARD_LOCK_CALL(pthread_mutex_lock, (pthread_mutex_t * m), (m))
FORWARD_LOCK_CALL(pthread_mutex_trylock, (pthread_mutex_t * m), (m))
FORWARD_LOCK_CALL(pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec *t), (m, t))
FORWARD_LOCK_CALL(pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const struct timespec *t), (m, c, t))
FORWARD_LOCK_CALL(pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t *m), (c, m))
FORWARD_LOCK_CALL(pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t *m, const struct timespec *t),
                  (c, m, t))
FORWARD_LOCK_CALL(pthread_cond_clockwait,
                  (pthread_cond_t * c, pthread_mutex_t *m, clockid_t k, const struct timespec *t), (c, m, k, t))
FORWARD_LOCK_CALL(pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
FORWARD_LOCK_CALL(pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
FORWARD_LOCK_CALL(pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const struct timespec *t), (l, t))
FORWARD_LOCK_CALL(pthread_rwlock_clockrdlock, (pthread_rwlock_t * l, clockid_t c, const struct timespec *t),
                  (l, c, t))
FORWARD_LOCK_CALL(pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
FORWARD_LOCK_CALL(pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
FORWARD_LOCK_CALL(pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const struct timespec *t), (l, t))
FORWARD_LOCK_CALL(pthread_rwlock_clockwrlock, (pthread_rwlock_t * l, clockid_t c, const struct timespec *t),
                  (l, c, t))
FORWARD_LOCK_CALL(pthread_spin_lock, (pthread_spinlock_t * l), (l))
FORWARD_LOCK_CALL(pthread_spin_trylock, (pthread_spinlock_t * l), (l))
FORWARD_LOCK_CALL(pthread_barrier_wait, (pthread_barrier_t * b), (b))
FORWARD_LOCK_CALL(pthread_join, (pthread_t t, void **result), (t, result))
FORWARD_LOCK_CALL(pthread_timedjoin_np, (pthread_t t, void **result, const struct timespec *limit),
                  (t, result, limit))
FORWARD_LOCK_CALL(sem_wait, (sem_t * s), (s))
FORWARD_LOCK_CALL(sem_trywait, (sem_t * s), (s))
FORWARD_LOCK_CALL(sem_timedwait, (sem_t * s, const struct timespec *t), (s, t))
FORWARD_LOCK_CALL(sem_clockwait, (sem_t * s, clockid_t c, const struct timespec *t), (s, c, t))
FORWARD_LOCK_CALL(mtx_lock, (mtx_t * m), (m))
FORWARD_LOCK_CALL(mtx_trylock, (mtx_t * m), (m))
FORWARD_LOCK_CALL(mtx_timedlock, (mtx_t * restrict m, const struct timespec *restrict t), (m, t))
FORWARD_LOCK_CALL(cnd_wait, (cnd_t * c, mtx_t *m), (c, m))
FORWARD_LOCK_CALL(cnd_timedwait, (cnd_t * restrict c, mtx_t *restrict m, const struct timespec *restrict t),
                  (c, m, t))
