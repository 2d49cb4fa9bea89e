# Both builds side by side in a 64-bit Wine prefix, as on 64-bit Windows, where 32-bit processes
# see a registry view of their own. The 64-bit regsvr32 registers the 64-bit build and the
# 32-bit regsvr32 (syswow64) the 32-bit one with the 32-bit drivers; each view must then hold
# its own build's COM keys, mapper entry and one audio capture device per driver it reaches
# (each bound to the filter with its driver selected): its own width's, and the other width's
# through that width's host once that width's filter is registered, whichever was registered
# first. A 32-bit host records from a 32-bit driver, and each unregistration leaves the other
# view alone but for the drivers it served there. Part of the 32-bit build's tests; the 64-bit modules and hosts come from the windows
# preset's build (ASIOSOURCE_WINDOWS64_BUILD), which the test command builds first.
set(ASIOSOURCE_WINDOWS64_BUILD ${PROJECT_SOURCE_DIR}/build/windows CACHE PATH
  "Build directory of the windows preset, whose modules the WoW64 tests register beside this build's")
find_program(WINE64_PROGRAM NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)

set(wow64_prefix ${CMAKE_BINARY_DIR}/wow64/wineprefix)
set(w64 ${ASIOSOURCE_WINDOWS64_BUILD})
set(filter64 ${w64}/ASIOSource/ASIOSource.dll)
set(driver64 ${w64}/drivers/simulated_asio/SimulatedAsioDriver.dll)
set(host64 ${w64}/tests/e2e/e2e_host.exe)
set(recorder64 ${w64}/tools/asio_record/asiorecord.exe)
set(session_client64 ${w64}/tests/host_transport/host_session_client.exe)
set(host_client_recorder64 ${w64}/tests/host_client/host_client_recorder.exe)
set(thiscall_dll $<TARGET_FILE:ThiscallAsioDriver>)

# wow64_test(name BITS 32|64 COMMAND step args... [SETUP fixture] [CLEANUP fixture] [REQUIRES fixtures...])
function(wow64_test name)
  cmake_parse_arguments(W "" "BITS;SETUP;CLEANUP" "COMMAND;REQUIRES" ${ARGN})
  set(wine ${CMAKE_CROSSCOMPILING_EMULATOR})
  if(W_BITS EQUAL 64)
    set(wine ${WINE64_PROGRAM})
  endif()
  e2e_test(${name} COMMAND ${W_COMMAND} PREFIX ${wow64_prefix} PREFIX_FIXTURE wow64_prefix WINE ${wine}
    FIXTURES_SETUP ${W_SETUP} FIXTURES_CLEANUP ${W_CLEANUP} FIXTURES_REQUIRED ${W_REQUIRES})
endfunction()

# The prefix is copied from the windows build's booted 64-bit template, as its own prefixes are.
add_test(NAME wow64_wine_prefix COMMAND bash -c
  "for f in \"$@\"; do [ -f \"$f\" ] || { echo \"$f is missing: build the windows preset first\"; exit 1; }; done; exec bash ${steps} boot"
  wow64 ${filter64} ${driver64} ${host64} ${recorder64} ${w64}/ASIOSource/ASIOSourceHost.exe ${session_client64}
  ${host_client_recorder64})
set_tests_properties(wow64_wine_prefix PROPERTIES
  FIXTURES_SETUP wow64_prefix RESOURCE_LOCK wow64_prefix LABELS e2e TIMEOUT 900
  ENVIRONMENT "E2E_WINEPREFIX=${wow64_prefix};WINE=${WINE64_PROGRAM};E2E_WINE_TEMPLATES=${w64}/wine-templates")

wow64_test(wow64_regsvr32_of_the_64_bit_system_registers_the_64_bit_build BITS 64
  COMMAND regsvr32 ${driver64} ${filter64}
  SETUP wow64_registered64)
# A driver installed for 32 bits only, while the 32-bit filter is not: the 64-bit filter,
# registered again, cannot reach it and does not list it.
wow64_test(wow64_regsvr32_of_syswow64_registers_a_32_bit_only_driver BITS 32
  COMMAND regsvr32 ${thiscall_dll}
  SETUP wow64_driver32 REQUIRES wow64_registered64)
wow64_test(wow64_the_64_bit_build_registers_again_beside_a_32_bit_only_driver BITS 64
  COMMAND regsvr32 ${filter64}
  SETUP wow64_registered64_again REQUIRES wow64_driver32)
wow64_test(wow64_without_the_32_bit_filter_the_64_bit_list_has_no_32_bit_driver BITS 64
  COMMAND host ${host64} bind-devices "Simulated ASIO Driver" "-Thiscall Test Driver"
  SETUP wow64_listed_without32 REQUIRES wow64_registered64_again)
wow64_test(wow64_regsvr32_of_syswow64_registers_the_32_bit_build BITS 32
  COMMAND regsvr32 ${driver_dll} ${thiscall_dll} ${filter_dll}
  SETUP wow64_registered32 REQUIRES "wow64_registered64;wow64_listed_without32")
wow64_test(wow64_the_64_bit_view_holds_the_64_bit_build BITS 64
  COMMAND host ${host64} registered Z:${filter64} Z:${driver64}
  REQUIRES "wow64_registered64;wow64_registered32")
wow64_test(wow64_the_32_bit_view_holds_the_32_bit_build BITS 32
  COMMAND host $<TARGET_FILE:e2e_host> registered ${filter_win_path} ${driver_win_path}
  REQUIRES "wow64_registered64;wow64_registered32")
# The 32-bit registration, the later one, put its 32-bit-only driver into the 64-bit list; the
# 64-bit filter bound to it selects it (its own width cannot load it: the 32-bit host serves
# it), and the 64-bit recorder lists it as the 32-bit host's.
wow64_test(wow64_the_64_bit_filter_lists_its_driver_and_the_32_bit_only_one BITS 64
  COMMAND host ${host64} bind-devices "Simulated ASIO Driver" "Thiscall Test Driver"
  REQUIRES "wow64_registered64;wow64_registered32")
wow64_test(wow64_the_64_bit_recorder_lists_the_32_bit_only_driver_as_32_bit BITS 64
  COMMAND prints "Thiscall Test Driver  (32-bit)" ${recorder64} --list
  REQUIRES "wow64_registered64;wow64_registered32")
wow64_test(wow64_the_32_bit_filter_found_the_32_bit_drivers BITS 32
  COMMAND host $<TARGET_FILE:e2e_host> bind-devices "Simulated ASIO Driver" "Thiscall Test Driver"
  REQUIRES "wow64_registered64;wow64_registered32")
# Each width's catalogue, read from either width: the drivers of each view tagged with it
# (the thiscall driver exists in 32 bits only), and each width's filter folder.
set(views_args Z:${filter64} ${filter_win_path} "64:Simulated ASIO Driver" "32:Simulated ASIO Driver"
  "32:Thiscall Test Driver")
wow64_test(wow64_a_64_bit_process_reads_the_catalogue_and_the_filter_folder_of_each_width BITS 64
  COMMAND host ${host64} catalogue-views ${views_args}
  REQUIRES "wow64_registered64;wow64_registered32")
wow64_test(wow64_a_32_bit_process_reads_the_catalogue_and_the_filter_folder_of_each_width BITS 32
  COMMAND host $<TARGET_FILE:e2e_host> catalogue-views ${views_args}
  REQUIRES "wow64_registered64;wow64_registered32")
# The route to each driver from either width: a driver of both widths is served by the
# process's own, the 32-bit-only one by the 32-bit host beside the 32-bit filter.
wow64_test(wow64_a_64_bit_process_routes_each_driver_to_the_width_and_host_that_serve_it BITS 64
  COMMAND host ${host64} routes Z:${filter64} ${filter_win_path} "64:Simulated ASIO Driver" "32:Thiscall Test Driver"
  REQUIRES "wow64_registered64;wow64_registered32")
wow64_test(wow64_a_32_bit_process_routes_each_driver_to_the_width_and_host_that_serve_it BITS 32
  COMMAND host $<TARGET_FILE:e2e_host> routes Z:${filter64} ${filter_win_path} "32:Simulated ASIO Driver"
    "32:Thiscall Test Driver" "-No Such Driver"
  REQUIRES "wow64_registered64;wow64_registered32")
# The catalogue's table tests in a 32-bit process on a 64-bit system (the 32-bit build's own
# prefix is a 32-bit system); the filter's registration is left as regsvr32 wrote it.
wow64_test(wow64_a_32_bit_process_reads_both_widths_catalogues_in_the_catalogue_tests BITS 32
  COMMAND host $<TARGET_FILE:asio_driver_catalogue_test> "--gtest_filter=RegistryViewsTest.*:-*FilterFolder*"
  REQUIRES "wow64_registered64;wow64_registered32")
wow64_test(wow64_a_32_bit_host_records_the_exact_pattern_of_a_32_bit_driver BITS 32
  COMMAND record $<TARGET_FILE:asiorecord> ${checker} ${CMAKE_BINARY_DIR}/wow64/recorder --driver "Thiscall Test Driver"
  REQUIRES "wow64_registered64;wow64_registered32")
# The 64-bit session host serves a 32-bit and a 64-bit client process on one session of the
# 64-bit driver, each exact (tests/host_transport/host_widths_test.cpp).
add_executable(host_widths_test ${PROJECT_SOURCE_DIR}/tests/host_transport/host_widths_test.cpp)
target_include_directories(host_widths_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/host_transport ${PROJECT_SOURCE_DIR})
target_link_libraries(host_widths_test PRIVATE host_transport_test_support GTest::gtest GTest::gtest_main project_warnings)
add_dependencies(host_widths_test host_session_client)
target_compile_definitions(host_widths_test PRIVATE
  "HOST_FOLDER=\"Z:${w64}/ASIOSource/\""
  "HOST64_FOLDER=\"Z:${w64}/ASIOSource/\""
  "SESSION_CLIENT_PROGRAM=\"Z:$<TARGET_FILE:host_session_client>\""
  "SESSION_CLIENT64_PROGRAM=\"Z:${w64}/tests/host_transport/host_session_client.exe\"")
wow64_test(wow64_a_32_bit_and_a_64_bit_client_share_the_64_bit_host_s_session_exactly BITS 32
  COMMAND host $<TARGET_FILE:host_widths_test>
  REQUIRES "wow64_registered64;wow64_registered32")
# A 32-bit recorder finds the 64-bit session host that a 64-bit client keeps running.
wow64_test(wow64_a_32_bit_recorder_lists_the_running_64_bit_session_host BITS 32
  COMMAND beside-matching "ready host=[0-9]+ started=[01].*" ${session_client64} "Z:${w64}/ASIOSource/"
    -- matches "Session host \\(64-bit, process [0-9]+\\): [0-9]+ sessions?" $<TARGET_FILE:asiorecord> --sessions
  REQUIRES "wow64_registered64;wow64_registered32")
# A 64-bit recorder on a driver that exists in 32 bits only: the 32-bit host runs it.
wow64_test(wow64_a_64_bit_recorder_records_the_exact_pattern_of_a_32_bit_only_driver BITS 64
  COMMAND record ${recorder64} ${checker} ${CMAKE_BINARY_DIR}/wow64/recorder64 --driver "Thiscall Test Driver"
  REQUIRES "wow64_registered64;wow64_registered32")
# Recorders of both widths on the 64-bit single-client driver, and a 64-bit recorder of the
# 32-bit-only driver whose host cannot start (tests/host_client/host_client_widths_test.cpp).
add_executable(host_client_widths_test ${PROJECT_SOURCE_DIR}/tests/host_client/host_client_widths_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/host_client/recorder_runs.cpp)
target_include_directories(host_client_widths_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/host_client
  ${PROJECT_SOURCE_DIR}/tests/host_transport ${PROJECT_SOURCE_DIR})
target_link_libraries(host_client_widths_test PRIVATE host_transport_test_support module_registration_fixture
  scratch_directory_fixture GTest::gtest GTest::gtest_main project_warnings)
add_dependencies(host_client_widths_test host_client_recorder ASIOSource ASIOSourceHost SimulatedAsioDriver)
target_compile_definitions(host_client_widths_test PRIVATE
  "RECORDER_PROGRAM=\"Z:$<TARGET_FILE:host_client_recorder>\""
  "RECORDER64_PROGRAM=\"Z:${host_client_recorder64}\""
  "FILTER_MODULE=\"$<TARGET_FILE:ASIOSource>\""
  "SIMULATED_ASIO_MODULE=\"$<TARGET_FILE:SimulatedAsioDriver>\"")
wow64_test(wow64_recorders_of_both_widths_share_a_driver_and_a_missing_host_fails_the_run BITS 32
  COMMAND host $<TARGET_FILE:host_client_widths_test>
  REQUIRES "wow64_registered64;wow64_registered32")
set_tests_properties(wow64_a_64_bit_recorder_records_the_exact_pattern_of_a_32_bit_only_driver
  wow64_recorders_of_both_widths_share_a_driver_and_a_missing_host_fails_the_run
  PROPERTIES RESOURCE_LOCK "wow64_prefix;asio_registry;asiosource_session_host")
wow64_test(wow64_regsvr32_u_of_syswow64_unregisters_the_32_bit_build BITS 32
  COMMAND regsvr32 /u ${filter_dll} ${thiscall_dll} ${driver_dll}
  CLEANUP wow64_registered32 SETUP wow64_unregistered32 REQUIRES wow64_registered64)
wow64_test(wow64_the_32_bit_view_is_empty_again BITS 32
  COMMAND host $<TARGET_FILE:e2e_host> unregistered
  REQUIRES "wow64_unregistered32")
wow64_test(wow64_the_32_bit_unregistration_took_its_driver_out_of_the_64_bit_list BITS 64
  COMMAND host ${host64} bind-devices "Simulated ASIO Driver" "-Thiscall Test Driver"
  REQUIRES "wow64_registered64;wow64_unregistered32")
wow64_test(wow64_the_64_bit_view_keeps_the_64_bit_build BITS 64
  COMMAND host ${host64} registered Z:${filter64} Z:${driver64}
  REQUIRES "wow64_registered64;wow64_unregistered32")
wow64_test(wow64_regsvr32_u_of_the_64_bit_system_unregisters_the_64_bit_build BITS 64
  COMMAND regsvr32 /u ${filter64} ${driver64}
  CLEANUP wow64_registered64 SETUP wow64_unregistered64 REQUIRES wow64_unregistered32)
wow64_test(wow64_the_64_bit_view_is_empty_again BITS 64
  COMMAND host ${host64} unregistered
  REQUIRES wow64_unregistered64)
