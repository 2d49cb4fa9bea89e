# The Windows release folder (cmake --install) and its zip (cpack). The zip has no top folder of
# its own: what it holds is the folder the user unpacks it to (C:\Program Files\ASIOSource):
#   bin/        ASIOSource.dll, ASIOSourceHost.exe, asiocheck.exe, asiorecord.exe, record_wav.exe, SimulatedAsioDriver.dll
#   include/    the public headers
#   examples/   the sample host's source
#   docs/       the user guide
#   install.cmd, uninstall.cmd, README-Windows.txt, LICENSE, CHANGELOG.md
# With ASIOSOURCE_PACKAGE_X86_BUILD naming a built 32-bit tree (the windows32 preset), the zip
# holds the binaries of both under x64/bin and x86/bin instead of bin/, and is called
# ASIOSource-<version>-windows.zip; with one width only, -win64 or -win32. Elsewhere nothing is
# installed.
if(NOT WIN32)
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ASIOSOURCE_ARCH x64)
  set(package_system win64)
else()
  set(ASIOSOURCE_ARCH x86)
  set(package_system win32)
endif()
option(ASIOSOURCE_INSTALL_SIMULATED_DRIVER "Install SimulatedAsioDriver.dll with the filter" ON)
set(ASIOSOURCE_PACKAGE_X86_BUILD "" CACHE PATH "A built 32-bit tree whose binaries go to x86/bin of the zip")

install(TARGETS ASIOSource ASIOSourceHost asiocheck asiorecord record_wav RUNTIME DESTINATION bin COMPONENT binaries)
if(ASIOSOURCE_INSTALL_SIMULATED_DRIVER)
  install(TARGETS SimulatedAsioDriver LIBRARY DESTINATION bin COMPONENT binaries)
endif()

install(FILES include/asiosource/asiosource.h
              ${PROJECT_BINARY_DIR}/include/generated/asiosource/asiosource_version.h
        DESTINATION include/asiosource COMPONENT common)
install(FILES examples/record_wav/record_wav.cpp examples/record_wav/CMakeLists.txt examples/record_wav/README.md
        DESTINATION examples/record_wav COMPONENT common)
# cmd.exe wants CRLF line ends in scripts with labels.
foreach(file install.cmd uninstall.cmd README-Windows.txt)
  configure_file(packaging/windows/${file}.in ${PROJECT_BINARY_DIR}/packaging/${file} @ONLY NEWLINE_STYLE CRLF)
endforeach()
install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/install.cmd ${PROJECT_BINARY_DIR}/packaging/uninstall.cmd
        DESTINATION . COMPONENT common)
install(FILES ${PROJECT_BINARY_DIR}/packaging/README-Windows.txt LICENSE CHANGELOG.md DESTINATION . COMPONENT common)
install(FILES docs/user-guide.md DESTINATION docs COMPONENT common)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ASIOSource)
set(CPACK_PACKAGE_VENDOR "ASIOSource")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(ASIOSOURCE_PACKAGE_X86_BUILD)
  set(package_system windows)
endif()
set(CPACK_PACKAGE_FILE_NAME ASIOSource-${PROJECT_VERSION}-${package_system})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(ASIOSOURCE_PACKAGE_X86_BUILD)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};ASIOSource;common;/"
    "${PROJECT_BINARY_DIR};ASIOSource;binaries;/x64"
    "${ASIOSOURCE_PACKAGE_X86_BUILD};ASIOSource;binaries;/x86")
endif()
include(CPack)
