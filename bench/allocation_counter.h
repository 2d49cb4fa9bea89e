// Counts the C heap calls of the whole process. allocation_counter.cpp replaces malloc and
// its relatives in the benchmark executable (operator new reaches them too) and forwards to
// the C library's own allocator.
#pragma once

#include <cstdint>

struct HeapCalls {
    int64_t allocations = 0; // malloc, calloc, realloc, and the aligned forms
    int64_t releases = 0;    // free of a non-null pointer
};

HeapCalls heapCallsSoFar();
