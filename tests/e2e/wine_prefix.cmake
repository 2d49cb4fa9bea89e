# Wine prefixes for the tests of the Windows build. CTest runs every Windows test program
# through wine64 (the cross-compiling emulator); these functions give such tests a fresh
# prefix of their own under the build directory, prepared once per ctest run by a fixture
# test (wineboot -i), so that no test depends on ~/.wine or on what an earlier run left.
#
#   asiosource_wine_prefix_fixture(<fixture> <prefix dir>)
#       adds the test "<fixture>" that wipes and boots <prefix dir>, as FIXTURES_SETUP
#       <fixture>; once per fixture name.
#   asiosource_use_wine_prefix(<test>...)
#       runs the tests in ${ASIOSOURCE_WINE_PREFIX} (<build>/wineprefix) with WINEDEBUG=-all,
#       after the fixture "wine_prefix" that prepares it. Call it in the directory that added
#       the tests, e.g. from asiosource_add_test when WIN32.
#
# Outside a Windows build both do nothing.
include_guard(GLOBAL)

set(ASIOSOURCE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE INTERNAL "Wine prefix of the unit tests")
set(ASIOSOURCE_WINE_STEPS ${CMAKE_CURRENT_LIST_DIR}/../../scripts/e2e/wine-e2e.sh CACHE INTERNAL "")
# The booted prefixes that the fresh ones are copied from (scripts/e2e/fresh-prefix.sh).
set(ASIOSOURCE_WINE_TEMPLATES ${CMAKE_BINARY_DIR}/wine-templates CACHE INTERNAL "")

function(asiosource_wine_prefix_fixture fixture prefix)
  if(NOT WIN32)
    return()
  endif()
  get_property(defined GLOBAL PROPERTY ASIOSOURCE_WINE_FIXTURE_${fixture})
  if(defined)
    return()
  endif()
  set_property(GLOBAL PROPERTY ASIOSOURCE_WINE_FIXTURE_${fixture} TRUE)
  add_test(NAME ${fixture} COMMAND bash ${ASIOSOURCE_WINE_STEPS} boot)
  set_tests_properties(${fixture} PROPERTIES
    FIXTURES_SETUP ${fixture}
    RESOURCE_LOCK ${fixture}
    ENVIRONMENT "E2E_WINEPREFIX=${prefix};WINE=${CMAKE_CROSSCOMPILING_EMULATOR};E2E_WINE_TEMPLATES=${ASIOSOURCE_WINE_TEMPLATES}"
    TIMEOUT 900)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The 32-bit build's programs run in a 32-bit prefix.
    set_property(TEST ${fixture} APPEND PROPERTY ENVIRONMENT "WINEARCH=win32")
  endif()
endfunction()

function(asiosource_use_wine_prefix)
  if(NOT WIN32)
    return()
  endif()
  asiosource_wine_prefix_fixture(wine_prefix ${ASIOSOURCE_WINE_PREFIX})
  foreach(test ${ARGN})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "WINEPREFIX=${ASIOSOURCE_WINE_PREFIX}" "WINEDEBUG=-all")
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
  endforeach()
endfunction()
