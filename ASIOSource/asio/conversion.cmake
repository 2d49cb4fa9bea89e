# The sample conversion: the two-pass reference and the production path with its variants.
# Included from this folder's CMakeLists.txt; code includes "ASIOSource/asio/sample_conversion.h".
set(_conversion_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(sample_conversion STATIC
  ${_conversion_dir}/conversion_plan.cpp
  ${_conversion_dir}/sample_conversion.cpp
  ${_conversion_dir}/sample_types.cpp
  ${_conversion_dir}/sample_conversion_reference.cpp
  ${_conversion_dir}/sample_conversion_sse2.cpp
  ${_conversion_dir}/sample_conversion_avx2.cpp
  ${_conversion_dir}/sample_conversion_avx512.cpp)
set_target_properties(sample_conversion PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(sample_conversion PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(sample_conversion PRIVATE platform project_warnings)

set(_avx512_flags -mavx512f -mavx512bw -mavx512vl)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_avx2_flags -mavx2)
  if(WIN32)
    # The Windows ABI keeps the stack 16-byte aligned and gcc does not realign it for 32- and
    # 64-byte spills; have the assembler turn aligned vector moves (VEX and EVEX) into
    # unaligned ones.
    list(APPEND _avx2_flags -Wa,-muse-unaligned-vector-move)
    list(APPEND _avx512_flags -Wa,-muse-unaligned-vector-move)
  endif()
  set_source_files_properties(${_conversion_dir}/sample_conversion_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "${_avx2_flags}")
  set_source_files_properties(${_conversion_dir}/sample_conversion_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "${_avx512_flags}")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i[3-6]86)$")
  # The i686 compiler's baseline has no vector instructions: the SSE2 variant is built for
  # SSE2, which the 32-bit build requires of the processor (see cmake/mingw-w64-i686.cmake),
  # and the AVX2 and AVX-512 ones for theirs, chosen at run time as on x86-64. A 32-bit caller (a driver
  # thread) guarantees only 4-byte stack alignment: these functions realign the stack.
  set_source_files_properties(${_conversion_dir}/sample_conversion_sse2.cpp
    PROPERTIES COMPILE_OPTIONS "-msse2;-mstackrealign")
  set_source_files_properties(${_conversion_dir}/sample_conversion_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-mstackrealign")
  set_source_files_properties(${_conversion_dir}/sample_conversion_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "${_avx512_flags};-mstackrealign")
endif()
