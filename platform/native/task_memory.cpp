// COM task memory is the C heap natively.

#include <cstdlib>

#include "platform/native/com.h"

extern "C" {

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb)
{
    return std::malloc(cb == 0 ? 1 : cb);
}

// Like Windows, a size of 0 frees the block and gives null.
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    if (cb == 0 && pv != nullptr) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb == 0 ? 1 : cb);
}

void WINAPI CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}

} // extern "C"
