# Precompiled headers for the Windows builds. There every file parses windows.h and the
# DirectShow headers through platform/platform.h, about a second of each file's compile time.
#
#   asiosource_reuse_test_headers(<test program>...)
#       the program compiles with the test programs' precompiled platform.h, compiled once per
#       build for a small program that links what every test links (asiosource_add_test calls
#       this).
#   asiosource_precompile_platform_header(<target>...)
#       the target's C++ files compile with platform.h precompiled once for the target (for
#       libraries and programs of several files).
#
# Both do nothing natively, where platform.h is cheap, and so the native builds still check
# that each file includes what it uses. Standard headers stay out of the precompiled header:
# taken from one, GCC 12 reports its own inline string copies (char_traits.h, mingw-w64's
# wchar.h) out of bounds where a string is made from a short literal (-Warray-bounds), which it
# does not when it parses them. Every file still includes its own headers; the precompiled one
# is only parsed once.
include_guard(GLOBAL)

function(asiosource_reuse_test_headers)
  if(NOT WIN32)
    return()
  endif()
  # The program that owns the header compiles as a test program does, so that the header is
  # valid for every test.
  if(NOT TARGET test_precompiled_headers)
    set(source ${CMAKE_BINARY_DIR}/test_precompiled_headers.cpp)
    file(WRITE ${source} "// The owner of the test programs' precompiled header; GoogleTest's main runs no test.\n")
    add_executable(test_precompiled_headers ${source})
    target_link_libraries(test_precompiled_headers PRIVATE platform GTest::gtest GTest::gtest_main project_warnings)
    target_precompile_headers(test_precompiled_headers PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/platform/platform.h>")
  endif()
  foreach(target ${ARGN})
    target_precompile_headers(${target} REUSE_FROM test_precompiled_headers)
  endforeach()
endfunction()

function(asiosource_precompile_platform_header)
  if(NOT WIN32)
    return()
  endif()
  foreach(target ${ARGN})
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/platform/platform.h>")
  endforeach()
endfunction()
