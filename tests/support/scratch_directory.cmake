# A directory of its own per test under the shared test temporary directory.
include_guard(GLOBAL)
add_library(scratch_directory_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/scratch_directory.cpp)
target_include_directories(scratch_directory_fixture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(scratch_directory_fixture PUBLIC GTest::gtest PRIVATE project_warnings)

asiosource_add_test(NAME scratch_directory_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scratch_directory_test.cpp
  LIBS scratch_directory_fixture)
