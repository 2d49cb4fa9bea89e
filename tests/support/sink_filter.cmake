# The sink filter fixture: a CBaseFilter with one recording input pin.
include_guard(GLOBAL)
add_library(sink_filter_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/sink_filter.cpp)
target_include_directories(sink_filter_fixture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(sink_filter_fixture PUBLIC baseclasses platform PRIVATE project_warnings)
