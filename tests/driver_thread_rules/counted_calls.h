// Counts the heap calls and the lock calls that one thread makes inside a counted section.
// counted_calls.c replaces, in this test program, the C allocator's functions and the locking
// and waiting calls of POSIX threads, semaphores and C11 threads; counted_new.cpp replaces
// every form of operator new and delete. Each replacement forwards to the C library's own
// function; only the thread that opened a section counts, and only until it closes it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct CountedCalls {
    long long heap;   // malloc, calloc, realloc, free, the aligned forms, operator new and delete
    long long locks;  // mutex, read-write lock, spin lock, condition, semaphore, join and barrier calls
};

// Counts the calling thread's calls into `counts` until countedSectionEnd.
void countedSectionBegin(struct CountedCalls *counts);
void countedSectionEnd(void);

// For the replaced operator new and delete.
void countHeapCall(void);

#ifdef __cplusplus
}
#endif
