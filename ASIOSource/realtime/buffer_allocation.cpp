/*
 * Takes buffer memory from malloc, so a failed allocation returns null.
 */
#include "ASIOSource/realtime/buffer_allocation.h"

#include <cstdlib>

void *allocateBufferMemory(size_t bytes)
{
    return std::malloc(bytes);
}
