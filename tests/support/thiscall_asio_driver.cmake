# The thiscall test driver (Windows builds): ThiscallAsioDriver.dll, a COM module in C whose
# driver objects present the explicit table of thiscall_asio_vtable.h. Tests that register it
# carry RESOURCE_LOCK asio_registry, as the fake driver's do.
if(WIN32)
  add_library(ThiscallAsioDriver MODULE
    ${CMAKE_CURRENT_LIST_DIR}/thiscall_asio_driver.c
    ${CMAKE_CURRENT_LIST_DIR}/thiscall_asio_driver.def)
  set_target_properties(ThiscallAsioDriver PROPERTIES PREFIX "")
  target_include_directories(ThiscallAsioDriver PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(ThiscallAsioDriver PRIVATE project_warnings)
endif()
