// The memory of a subscriber without a ring: its conversion buffer and each buffer's copy for
// the sink. C heap, which free() releases (the sink frees each copy). Its own source file, so
// that a test program can link a definition of its own that fails on purpose.
#pragma once

#include <cstddef>

void *allocateBufferMemory(size_t bytes);
