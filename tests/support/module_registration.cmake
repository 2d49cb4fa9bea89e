# Loading a COM module built by this tree, calling its registration exports and reading
# what they wrote to the registry.
include_guard(GLOBAL)
add_library(module_registration_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/module_registration.cpp)
target_link_libraries(module_registration_fixture PUBLIC platform PRIVATE project_warnings)
