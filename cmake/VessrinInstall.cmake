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

# Four components, packed as Debian splits them: the shared library
# (libvessrin1, named after its SONAME), what a program built against it
# needs (libvessrin-dev), the programs (vessrin) and the Python package
# (python3-vessrin, below).
set(VESSRIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vessrin)

install(TARGETS Vessrin EXPORT VessrinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

# The interface's folder, whole: it holds the headers a caller includes and
# those they include, nothing else (the rest of Vessrin/ stays inside).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Vessrin/include/Vessrin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)

install(EXPORT VessrinTargets NAMESPACE Vessrin:: DESTINATION ${VESSRIN_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VessrinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VessrinConfig.cmake INSTALL_DESTINATION ${VESSRIN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VessrinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VessrinConfig.cmake ${PROJECT_BINARY_DIR}/VessrinConfigVersion.cmake
  DESTINATION ${VESSRIN_CMAKE_DIR} COMPONENT development)

# vessrin.pc names the prefix given at install time (cmake --install
# --prefix, or /usr in the packages), written out whole so that pkg-config
# prints canonical flags and drops those of the system's own folders. A
# tree unpacked elsewhere is found with PKG_CONFIG_SYSROOT_DIR.
install(CODE "
  set(VESSRIN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/vessrin.pc.in\" \"${PROJECT_BINARY_DIR}/pkgconfig/vessrin.pc\" @ONLY)
" COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/vessrin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# The Python package, where Debian's python3 finds it (package python3-vessrin),
# only when asked for: cmake --install BUILD --component python3-vessrin.
# The byte code that running the tests from the source tree leaves in
# __pycache__ is not installed: python3 writes its own.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/vessrin DESTINATION lib/python3/dist-packages
  COMPONENT python3-vessrin EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)

# The programs find the installed library through their run path (set beside
# each target), relative to themselves, wherever the tree is unpacked; where
# the loader looks anyway (the prefix /usr of the packages), they need none.
if("${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set_target_properties(vessrin VessrinClient PROPERTIES INSTALL_RPATH "" BUILD_WITH_INSTALL_RPATH OFF)
endif()
install(TARGETS vessrin VessrinClient RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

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
install(FILES ${vessrin_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)

# The Debian packages: cpack in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (the preset deb).
set(VESSRIN_PACKAGE_CONTACT "Vessrin developers <vessrin@localhost>"
    CACHE STRING "Maintainer named in the packages")
set(vessrin_debian_packages library:libvessrin1 development:libvessrin-dev programs:vessrin
    python3-vessrin:python3-vessrin)

# Each package carries its copyright and the changelog under
# /usr/share/doc/PACKAGE, as Debian's policy asks.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
if(VESSRIN_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
    COMMAND ${VESSRIN_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(VessrinChangelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
endif()
foreach(entry IN LISTS vessrin_debian_packages)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  # The Python package's are installed only with it.
  set(only_with)
  if(component STREQUAL "python3-vessrin")
    set(only_with EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} ${only_with})
  string(TOUPPER ${component} component)
  set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${component}_FILE_NAME DEB-DEFAULT)
endforeach()

set(CPACK_PACKAGE_NAME vessrin)
set(CPACK_PACKAGE_VENDOR "The Vessrin developers")
set(CPACK_PACKAGE_CONTACT "${VESSRIN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# CPack's own default, the one summary it does not put before each
# package's description: each description below begins with its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development programs python3-vessrin)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE vessrin)
# The library's shlibs file lets packages built against it depend on it by
# version (only the library package holds a shared object).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(vessrin_about "Vessrin lists the files under a directory whose names match a set of
file-name patterns and scans them for a text on a pool of threads.")

set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "library that finds the files under a directory that hold a text
${vessrin_about}
.
This package holds the shared library libVessrin.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# ldconfig runs once for every package that changes the libraries.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files of libVessrin, which finds files that hold a text
${vessrin_about}
.
This package holds the C++17 headers, the C header vessrin.h, the CMake
package (Vessrin::Vessrin) and the pkg-config file (vessrin) for programs
built against libVessrin.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)

set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "finds the files under a directory that hold a text
${vessrin_about}
.
This package holds vessrin, which prints the path of each file that holds
the text and nothing else (for pipes and scripts), and the demo client
VessrinClient, which prints the same after a banner and an echo of its
options, with their manual pages.")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PROGRAMS_DEPENDS library)

set(CPACK_DEBIAN_PYTHON3-VESSRIN_DESCRIPTION "Python 3 module that finds the files under a directory that hold a text
${vessrin_about}
.
This package holds the module vessrin, which calls libVessrin's C
interface through ctypes.")
set(CPACK_DEBIAN_PYTHON3-VESSRIN_PACKAGE_SECTION python)
# Pure Python: the same files for every architecture, beside the library
# package of each.
set(CPACK_DEBIAN_PYTHON3-VESSRIN_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON3-VESSRIN_PACKAGE_DEPENDS "python3 (>= 3.11)")
set(CPACK_COMPONENT_PYTHON3-VESSRIN_DEPENDS library)

find_program(VESSRIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VESSRIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libVessrin.so.1 of the programs is the library package's, which the
  # component dependency names; dpkg-shlibdeps looks it up in the build.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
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
