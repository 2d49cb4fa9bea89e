# Precompiled headers. Parsing headers is most of the build's time: every test file parses
# GoogleTest's header, and on Windows every file parses windows.h and the DirectShow headers
# through platform/platform.h, about a second each time.
#
#   asiosource_reuse_test_headers(<test program>...)
#       the program compiles with the precompiled header of the test programs: GoogleTest's
#       header natively, platform/platform.h on Windows. It is compiled once per build, for a
#       small program that links what every test links (asiosource_add_test calls this).
#   asiosource_precompile_platform_header(<target>...)
#       on Windows the target's C++ files compile with platform/platform.h precompiled, once for
#       the target (for libraries and programs of several files). Natively it does nothing.
#
# Natively platform.h is not precompiled: there it is cheap, and leaving it out keeps the native
# builds checking that each file includes what it uses. Every file still includes its own
# headers; the precompiled ones are only parsed once.
include_guard(GLOBAL)

# On Windows the test programs' header is platform.h alone: with the standard <string> taken
# from a precompiled header, mingw-w64's GCC reports its own inline wmemcpy (wchar.h) out of
# bounds where a std::wstring is made from a short literal (-Warray-bounds), which it does not
# when it parses <string>. Natively it is GoogleTest's header.
if(WIN32)
  set(_asiosource_test_headers "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/platform/platform.h>")
else()
  set(_asiosource_test_headers "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
endif()

function(asiosource_reuse_test_headers)
  # The program that owns the header compiles as a test program does, so that the header is
  # valid for every test; natively an executable's files are position-independent executables,
  # a library's position-independent code, and a header serves only one of the two.
  if(NOT TARGET test_precompiled_headers)
    set(source ${CMAKE_BINARY_DIR}/test_precompiled_headers.cpp)
    file(WRITE ${source} "// The owner of the test programs' precompiled header; GoogleTest's main runs no test.\n")
    add_executable(test_precompiled_headers ${source})
    target_link_libraries(test_precompiled_headers PRIVATE platform GTest::gtest GTest::gmock GTest::gtest_main
      project_warnings)
    target_precompile_headers(test_precompiled_headers PRIVATE ${_asiosource_test_headers})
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
