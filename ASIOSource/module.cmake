# The filter module: ASIOSource.dll on Windows, ASIOSource.so natively. It exports exactly
# DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer.
#
# The whole of asio_server goes in, since nothing inside the module refers to the exports.
# Natively the version script keeps every other symbol local and -Bsymbolic binds the module's
# references to its own definitions, so its engine state, base-class counts and factory table
# never bind to copies in the executable that loads it.
add_library(ASIOSource SHARED server/entry_point.cpp)
target_link_libraries(ASIOSource PRIVATE
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,asio_server>"
  asio_filter asio_session baseclasses platform project_warnings)
set_target_properties(ASIOSource PROPERTIES
  PREFIX ""
  OUTPUT_NAME ASIOSource
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

if(WIN32)
  target_sources(ASIOSource PRIVATE ASIOSource.def)
  # "OLESelfRegister" and "ActiveMovie" mark it as a self-registering filter module.
  asiosource_version_resource(ASIOSource DESCRIPTION "${PROJECT_PRODUCT_NAME}"
    VALUES [[VALUE "OLESelfRegister", "AM20"]] [[VALUE "ActiveMovie", "Filter dll"]])
else()
  target_link_options(ASIOSource PRIVATE
    "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/ASIOSource.version"
    "LINKER:-Bsymbolic"
    "LINKER:--no-undefined")
  set_property(TARGET ASIOSource APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ASIOSource.version)
endif()
