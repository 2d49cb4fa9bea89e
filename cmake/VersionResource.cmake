# asiosource_version_resource(<target> DESCRIPTION <text> [VALUES <rc lines>])
# Gives a Windows module or program a version resource whose file and product version are the
# project's version. VALUES adds lines to its string table (e.g. a self-registration mark).
# Elsewhere it does nothing.
include_guard(GLOBAL)

function(asiosource_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(V "" "DESCRIPTION" "VALUES" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(VERSION_FILE_TYPE VFT_APP)
  else()
    set(VERSION_FILE_TYPE VFT_DLL)
  endif()
  set(VERSION_DESCRIPTION "${V_DESCRIPTION}")
  set(VERSION_INTERNAL_NAME "${target}")
  set(VERSION_EXTRA_VALUES "")
  foreach(line ${V_VALUES})
    string(APPEND VERSION_EXTRA_VALUES "            ${line}\n")
  endforeach()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc}.in @ONLY)
  # The file name is only known at generation time.
  file(GENERATE OUTPUT ${rc} INPUT ${rc}.in)
  target_sources(${target} PRIVATE ${rc})
endfunction()
