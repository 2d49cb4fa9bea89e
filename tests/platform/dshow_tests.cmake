# Tests of the DirectShow declarations and the native filter mapper; included from this
# folder's CMakeLists.txt.
asiosource_add_test(NAME dshow_declarations_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dshow_declarations_test.cpp
  LIBS platform)
asiosource_add_test(NAME dshow_system_mapper_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dshow_system_mapper_test.cpp
  LIBS platform)
asiosource_add_test(NAME dshow_filter_mapper_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dshow_filter_mapper_test.cpp
  LIBS platform)
asiosource_add_test(NAME dshow_filter_data_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dshow_filter_data_test.cpp
  LIBS platform)
asiosource_add_test(NAME dshow_device_enumerator_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_enumerator_test.cpp
  LIBS platform)
