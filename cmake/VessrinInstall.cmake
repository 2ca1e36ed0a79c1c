# Install rules and packages.
#
# Linux: libVessrin with its SONAME, the public headers under include/Vessrin/,
# vessrin and VessrinClient with their manual pages, the CMake package
# (Vessrin::Vessrin) and vessrin.pc, packed by CPack into a .deb. The test
# build vessrin-win32 is neither installed nor packed.
# Windows (the MinGW cross build): vessrin.exe and a usage text, packed into a zip.

include(GNUInstallDirs)

if(WIN32)
  # vessrin.exe is linked statically: the zip needs no MinGW run-time DLL, and
  # the packaging check refuses an executable that asks for one.
  install(TARGETS vessrin RUNTIME DESTINATION .)
  # Notepad and the console both read CRLF text.
  configure_file(${PROJECT_SOURCE_DIR}/docs/vessrin-usage.txt ${PROJECT_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

  set(CPACK_PACKAGE_NAME vessrin)
  set(CPACK_PACKAGE_VENDOR "The Vessrin developers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_FILE_NAME "vessrin-${PROJECT_VERSION}-win64")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

include(CMakePackageConfigHelpers)

set(VESSRIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vessrin)

install(TARGETS Vessrin EXPORT VessrinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The interface's folder, whole: it holds the headers a caller includes and
# those they include, nothing else (the rest of Vessrin/ stays inside).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Vessrin/include/Vessrin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT VessrinTargets NAMESPACE Vessrin:: DESTINATION ${VESSRIN_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VessrinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VessrinConfig.cmake INSTALL_DESTINATION ${VESSRIN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VessrinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VessrinConfig.cmake ${PROJECT_BINARY_DIR}/VessrinConfigVersion.cmake
  DESTINATION ${VESSRIN_CMAKE_DIR})

# vessrin.pc finds its prefix from its own place, so it holds for any prefix
# given at install time (cmake --install --prefix, DESTDIR, dpkg -x).
file(RELATIVE_PATH VESSRIN_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VESSRIN_PC_TO_PREFIX "${VESSRIN_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vessrin.pc.in ${PROJECT_BINARY_DIR}/vessrin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vessrin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python package, where Debian's python3 finds it (package python3-vessrin),
# only when asked for: cmake --install BUILD --component python3-vessrin.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/vessrin DESTINATION lib/python3/dist-packages
  COMPONENT python3-vessrin EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.py")

# The programs find the installed library through their run path (set beside
# each target), relative to themselves, wherever the tree is unpacked.
install(TARGETS vessrin VessrinClient RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are installed compressed, as man expects them on Debian.
set(vessrin_man_pages)
find_program(VESSRIN_GZIP gzip)
foreach(page vessrin.1 VessrinClient.1)
  set(source ${PROJECT_SOURCE_DIR}/docs/${page})
  if(VESSRIN_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${page}.gz
      COMMAND ${VESSRIN_GZIP} -9 -n -c ${source} > ${PROJECT_BINARY_DIR}/${page}.gz
      DEPENDS ${source}
      COMMENT "Compressing the manual page ${page}"
      VERBATIM)
    list(APPEND vessrin_man_pages ${PROJECT_BINARY_DIR}/${page}.gz)
  else()
    list(APPEND vessrin_man_pages ${source})
  endif()
endforeach()
if(VESSRIN_GZIP)
  add_custom_target(VessrinManPage ALL DEPENDS ${vessrin_man_pages})
endif()
install(FILES ${vessrin_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: cpack in a build configured with CMAKE_INSTALL_PREFIX=/usr.
set(CPACK_PACKAGE_NAME vessrin)
set(CPACK_PACKAGE_VENDOR "The Vessrin developers")
set(VESSRIN_PACKAGE_CONTACT "Vessrin developers <vessrin@localhost>"
    CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${VESSRIN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION "Vessrin lists the files under a directory whose names match a set of
file-name patterns and scans them for a text on a pool of threads.

This package holds vessrin, which prints the paths it finds and nothing
else (for pipes and scripts), the demo client VessrinClient, both with
their manual pages, and the shared library libVessrin with its C++
headers, the CMake package and the pkg-config file.")
# The library's shlibs file lets other packages depend on it by version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
find_program(VESSRIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VESSRIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
find_program(VESSRIN_DPKG_DEB dpkg-deb)
if(VESSRIN_DPKG_DEB)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
