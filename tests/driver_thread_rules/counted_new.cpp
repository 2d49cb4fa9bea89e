// Every form of operator new and delete, replaced for counted_calls.h: each counts one heap
// call and goes to the C library's allocator directly, so a new is not counted twice.
#include "tests/driver_thread_rules/counted_calls.h"

#include <cstddef>
#include <new>

extern "C" {
// Funnels the operator new forms into two noexcept helpers, one for default and one for explicit
// alignment, and the operator delete forms into a single release. The helpers count and report
// failure as null; the throwing forms then pass the result through orThrow, while the nothrow
// forms return it as it is.
void *__libc_malloc(size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

void *allocate(std::size_t size) noexcept
{
    countHeapCall();
    // operator new must return a non-null pointer even for size 0, where malloc may return null,
    // so new char[0] asks for one byte.
    return __libc_malloc(size != 0 ? size : 1);
}

void *allocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    countHeapCall();
    // The enum needs an explicit cast, and the argument order flips: alignment comes first here.
    return __libc_memalign(static_cast<std::size_t>(alignment), size != 0 ? size : 1);
}

void *orThrow(void *pointer)
{
    // Null can only mean failure here, since zero sizes were raised to one byte.
    if (pointer == nullptr)
        throw std::bad_alloc();
    return pointer;
}

void release(void *pointer) noexcept
{
    countHeapCall();
    __libc_free(pointer);
}

}  // namespace

void *operator new(std::size_t size) { return orThrow(allocate(size)); }
void *operator new[](std::size_t size) { return orThrow(allocate(size)); }
// Skips orThrow, because an exception leaving a noexcept function would end the program.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new(std::size_t size, std::align_val_t alignment) { return orThrow(allocateAligned(size, alignment)); }
void *operator new[](std::size_t size, std::align_val_t alignment) { return orThrow(allocateAligned(size, alignment)); }
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocateAligned(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocateAligned(size, alignment);
}

void operator delete(void *pointer) noexcept { release(pointer); }
void operator delete[](void *pointer) noexcept { release(pointer); }
void operator delete(void *pointer, const std::nothrow_t &) noexcept { release(pointer); }
void operator delete[](void *pointer, const std::nothrow_t &) noexcept { release(pointer); }
// The size is ignored: the allocator finds it from the block itself.
void operator delete(void *pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void *pointer, std::size_t) noexcept { release(pointer); }
// Blocks from memalign go back through the same free, so the alignment is not needed.
void operator delete(void *pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void *pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete(void *pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void *pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
// The nothrow forms of delete run when a constructor throws inside a nothrow new expression.
void operator delete(void *pointer, std::align_val_t, const std::nothrow_t &) noexcept { release(pointer); }
void operator delete[](void *pointer, std::align_val_t, const std::nothrow_t &) noexcept { release(pointer); }
