# The capture engine's entry points for tests, fuzz targets and benchmarks only.
include_guard(GLOBAL)
add_library(engine_test_hooks STATIC ${CMAKE_CURRENT_LIST_DIR}/engine_test_hooks.cpp)
target_include_directories(engine_test_hooks PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(engine_test_hooks PUBLIC asio_session platform PRIVATE project_warnings)
