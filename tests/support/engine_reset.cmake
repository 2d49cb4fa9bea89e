# The one reset of the capture engine's module-wide state between tests.
add_library(engine_reset_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/engine_reset.cpp)
target_include_directories(engine_reset_fixture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(engine_reset_fixture PUBLIC asio_session engine_test_hooks platform PRIVATE project_warnings)
