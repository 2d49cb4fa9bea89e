# Precompiled headers. On Windows every file parses windows.h and the DirectShow headers through
# platform/platform.h, and every test file parses GoogleTest's header too: about a second each.
#
#   asiosource_reuse_test_headers(<test program>...)
#       the program compiles with the test programs' precompiled platform.h and GoogleTest,
#       compiled once per build for a small program that is compiled and linked as every test
#       program is (asiosource_add_test calls this).
#   asiosource_precompile_platform_header(<target>...)
#       the target's C++ files compile with platform.h precompiled once per build for a small
#       library that every such target shares (for libraries and programs of several files;
#       GCC's check of a precompiled header, -Winvalid-pch, which CMake adds, fails the build of
#       a target whose options do not match it).
#
# Natively both do nothing unless ASIOSOURCE_PRECOMPILED_TEST_HEADERS is on (the asan and tsan
# presets), and then only the first does: the default build keeps checking that each file
# includes what it uses. Taken from a precompiled header, the standard headers make GCC 12 report
# its own inline string copies (char_traits.h, mingw-w64's wchar.h) out of bounds where a string
# is made from a short literal (-Warray-bounds, -Wstringop-overflow, -Wstringop-overread), which
# it does not when it parses them. So the libraries' header is platform.h alone, and the test
# programs, whose header holds GoogleTest with the standard headers it includes, leave those
# three warnings to the default build, which compiles the same files without a precompiled
# header. Every file still includes its own headers; the precompiled ones are only parsed once.
include_guard(GLOBAL)

set(_asiosource_precompiled_string_warnings -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)

option(ASIOSOURCE_PRECOMPILED_TEST_HEADERS "Natively too, the test programs compile with precompiled headers" OFF)

function(asiosource_reuse_test_headers)
  if(NOT WIN32 AND NOT ASIOSOURCE_PRECOMPILED_TEST_HEADERS)
    return()
  endif()
  # The program that owns the header compiles as a test program does, so that the header is
  # valid for every test.
  if(NOT TARGET test_precompiled_headers)
    set(source ${CMAKE_BINARY_DIR}/test_precompiled_headers.cpp)
    file(WRITE ${source} "// The owner of the test programs' precompiled header; GoogleTest's main runs no test.\n")
    add_executable(test_precompiled_headers ${source})
    target_link_libraries(test_precompiled_headers PRIVATE platform GTest::gtest GTest::gtest_main project_warnings)
    asiosource_test_program_options(test_precompiled_headers)
    target_compile_options(test_precompiled_headers PRIVATE ${_asiosource_precompiled_string_warnings})
    target_precompile_headers(test_precompiled_headers PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/platform/platform.h>"
      "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
  endif()
  foreach(target ${ARGN})
    target_precompile_headers(${target} REUSE_FROM test_precompiled_headers)
    target_compile_options(${target} PRIVATE ${_asiosource_precompiled_string_warnings})
  endforeach()
endfunction()

function(asiosource_precompile_platform_header)
  if(NOT WIN32)
    return()
  endif()
  # One header for every such target, compiled for a small library that is compiled as they are.
  if(NOT TARGET platform_precompiled_header)
    set(source ${CMAKE_BINARY_DIR}/platform_precompiled_header.cpp)
    file(WRITE ${source} "// The owner of the libraries' precompiled platform.h.\n")
    add_library(platform_precompiled_header STATIC ${source})
    target_link_libraries(platform_precompiled_header PRIVATE platform project_warnings)
    target_precompile_headers(platform_precompiled_header PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/platform/platform.h>")
  endif()
  foreach(target ${ARGN})
    target_precompile_headers(${target} REUSE_FROM platform_precompiled_header)
  endforeach()
endfunction()
