# The scriptable fake ASIO driver. Tests that install one set the CTest property
# RESOURCE_LOCK asio_registry (asiosource_use_fake_asio_driver does), because under Wine
# every test process shares the registry.
include_guard(GLOBAL)
add_library(fake_asio_driver_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_asio_driver.cpp)
target_link_libraries(fake_asio_driver_fixture PUBLIC platform PRIVATE project_warnings)
target_include_directories(fake_asio_driver_fixture PUBLIC ${PROJECT_SOURCE_DIR})

function(asiosource_use_fake_asio_driver)
  foreach(test ${ARGN})
    set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK asio_registry)
  endforeach()
endfunction()
