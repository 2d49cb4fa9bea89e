# The steps a capture host takes with a device's output pin, shared by the native host test and
# the host program of the end-to-end tests.
include_guard(GLOBAL)
add_library(capture_host_steps STATIC ${CMAKE_CURRENT_LIST_DIR}/capture_host_steps.cpp)
target_include_directories(capture_host_steps PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(capture_host_steps PUBLIC baseclasses platform PRIVATE project_warnings)
