# `cmake --install` puts the client library in place for other programs: its
# header, the static libraries it needs (client, protocol, text, platform), a
# package config, so that a program can find_package(marblecove) and link
# marblecove::client, and a pkg-config file for builds without CMake. The daemon and the tools are installed beside them.
#
# Every rule names its component, which the packages of package.cmake are
# cut along: `programs` (the daemon, the CLI, the load generator and what
# documents them), `library` (what a C++ program builds against) and
# `python` (the Python client).
include(CMakePackageConfigHelpers)

# A Windows user unpacks the programs and runs them where they lie, so they
# sit at the top of the installation there.
if(WIN32)
  set(marblecove_program_dir .)
else()
  set(marblecove_program_dir ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS marblecoved marblecove marblecove-bench
  RUNTIME DESTINATION ${marblecove_program_dir} COMPONENT programs)

install(FILES src/client/client.hpp src/client/shared_array.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/marblecove/client
  COMPONENT library)
# The libraries keep their short names (libtext.a, libplatform.a) in a
# directory of their own, where they clash with no other package's.
install(TARGETS client protocol text platform EXPORT marblecoveTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/marblecove COMPONENT library)
install(EXPORT marblecoveTargets NAMESPACE marblecove::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/marblecove COMPONENT library)

configure_package_config_file(cmake/marblecoveConfig.cmake.in
  ${PROJECT_BINARY_DIR}/marblecoveConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/marblecove)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/marblecoveConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/marblecoveConfig.cmake
  ${PROJECT_BINARY_DIR}/marblecoveConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/marblecove COMPONENT library)

# The same for builds without CMake: marblecove.pc. Debian looks for the
# files of architecture-dependent libraries in lib/<multiarch>/pkgconfig.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(marblecove_pc_dir ${CMAKE_INSTALL_LIBDIR}/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig)
else()
  set(marblecove_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
# From that folder back to the prefix, e.g. ../../..
set(marblecove_pc_to_prefix /)
cmake_path(RELATIVE_PATH marblecove_pc_to_prefix BASE_DIRECTORY /${marblecove_pc_dir})
configure_file(cmake/marblecove.pc.in ${PROJECT_BINARY_DIR}/marblecove.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/marblecove.pc DESTINATION ${marblecove_pc_dir}
  COMPONENT library)
