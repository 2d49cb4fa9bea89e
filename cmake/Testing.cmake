# asiosource_add_test(NAME name SOURCES ... [LIBS ...] [NATIVE_ONLY] [LABELS ...])
# One executable per test, run by CTest. Under the Windows toolchain CTest runs it through
# the cross-compiling emulator (wine). NATIVE_ONLY tests need hooks that only the native
# platform layer has (registry fault injection, observing MessageBoxA) and are left out there.
include(${PROJECT_SOURCE_DIR}/tests/e2e/wine_prefix.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/PrecompiledHeaders.cmake)

# Every test labelled concurrency, built without the rest of the tree (the tsan build).
if(NOT TARGET concurrency_tests)
  add_custom_target(concurrency_tests)
endif()

# The compile options of every test program (and of the owner of their precompiled header).
function(asiosource_test_program_options target)
  # Optimised test programs with debug information (RelWithDebInfo) keep their line tables and
  # variables; GCC's finer tracking of where each variable lives through the optimised code,
  # a fifth of their compile time, is left to the libraries under test.
  # The test programs themselves are optimised lightly (-Og, which compiles a quarter faster
  # than -O1 and still runs the flow analysis that GCC's warnings use): most of their compile
  # time is code generation for the test macros, while the time they run is spent in the
  # product's libraries, which keep their configuration's optimisation.
  target_compile_options(${target} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:RelWithDebInfo>>:-fno-var-tracking-assignments>
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<OR:$<CONFIG:RelWithDebInfo>,$<CONFIG:Release>>>:-Og>)
endfunction()

# On Windows the static libraries of <directory> and of the directories below it, the tests'
# fixtures, compile as the test programs do, with their precompiled header (see
# PrecompiledHeaders.cmake), which spares each file windows.h. Natively they keep their own
# options: there libraries are position-independent (-fPIC) and programs not quite (-fPIE),
# which a precompiled header must match, and the benchmarks link two of them.
function(asiosource_compile_test_libraries_as_tests directory)
  if(NOT WIN32)
    return()
  endif()
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      # The header holds GoogleTest's: its include path and definitions.
      target_link_libraries(${target} PRIVATE GTest::gtest)
      asiosource_reuse_test_headers(${target})
      asiosource_test_program_options(${target})
    endif()
  endforeach()
  # Only the tree's own folders: GoogleTest's sources are added from the tests' folder too.
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    cmake_path(IS_PREFIX directory ${subdirectory} inside)
    if(inside)
      asiosource_compile_test_libraries_as_tests(${subdirectory})
    endif()
  endforeach()
endfunction()

function(asiosource_add_test)
  cmake_parse_arguments(T "NATIVE_ONLY" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_NATIVE_ONLY AND WIN32)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # GoogleTest's mocking library is built only for a test that names GTest::gmock in its LIBS.
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main project_warnings)
  asiosource_reuse_test_headers(${T_NAME})
  asiosource_test_program_options(${T_NAME})
  if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
      "${PROJECT_SOURCE_DIR}/scripts/e2e/wine-run.sh;${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 600)
  # Each program writes its cases' results to <build>/gtest-results/<test>.xml, which the test
  # command counts; under Wine the build directory is on drive Z:.
  set(results_dir ${CMAKE_BINARY_DIR}/gtest-results)
  if(WIN32)
    set(results_dir Z:${results_dir})
  endif()
  set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT "GTEST_OUTPUT=xml:${results_dir}/${T_NAME}.xml")
  asiosource_use_wine_prefix(${T_NAME})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  # The tsan build builds only what its run selects: every test labelled concurrency.
  if("concurrency" IN_LIST T_LABELS)
    add_dependencies(concurrency_tests ${T_NAME})
  endif()
endfunction()
