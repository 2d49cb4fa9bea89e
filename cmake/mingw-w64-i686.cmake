# Cross-compiles for 32-bit Windows (x86) with Debian's mingw-w64 posix-thread toolchain.
# The tests run under the 32-bit Wine loader (Debian's wine32, from the i386 architecture).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)
# The 32-bit loader only: wine64 would start 32-bit programs in a 64-bit prefix.
set(WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# SSE2 is the baseline of this build, as it is of every processor that runs a current 32-bit
# Windows: floating point is computed in SSE registers to the precision of its type, as on
# x86-64, instead of in the x87 unit's extended precision. Code reached from a thread that
# Windows or a driver started may find only 4-byte stack alignment: functions realign the
# stack where they keep vector values on it.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
