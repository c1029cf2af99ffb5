# `cmake --install` puts the client library in place for other programs:
# its public headers under include/marblecove/, the one static library
# libmarblecove.a, a package config, so that a program can
# find_package(marblecove) and link marblecove::client, and a pkg-config
# file for builds without CMake. The daemon and the tools are installed
# beside them.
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

# Debian looks for architecture-dependent libraries, their CMake packages
# and pkg-config files in lib/<multiarch>.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(marblecove_lib_dir ${CMAKE_INSTALL_LIBDIR}/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(marblecove_lib_dir ${CMAKE_INSTALL_LIBDIR})
endif()

install(FILES ${marblecove_public_header_files}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/marblecove COMPONENT library)
install(TARGETS marblecove_library EXPORT marblecoveTargets
  ARCHIVE DESTINATION ${marblecove_lib_dir} COMPONENT library)
install(EXPORT marblecoveTargets NAMESPACE marblecove::
  DESTINATION ${marblecove_lib_dir}/cmake/marblecove COMPONENT library)

configure_package_config_file(cmake/marblecoveConfig.cmake.in
  ${PROJECT_BINARY_DIR}/marblecoveConfig.cmake
  INSTALL_DESTINATION ${marblecove_lib_dir}/cmake/marblecove)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/marblecoveConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/marblecoveConfig.cmake
  ${PROJECT_BINARY_DIR}/marblecoveConfigVersion.cmake
  DESTINATION ${marblecove_lib_dir}/cmake/marblecove COMPONENT library)

# The same for builds without CMake: marblecove.pc, which names the prefix
# it is installed under (/usr in the packages, PREFIX of `make install`).
# That prefix is known only when installing, so the file is written twice:
# here with everything but the prefix, then by the install step.
set(prefix @prefix@)
configure_file(cmake/marblecove.pc.in ${PROJECT_BINARY_DIR}/marblecove.pc.in @ONLY)
# Installs under different prefixes may run at once (the tests do): each
# writes its file in a folder named for its own destination.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(written \"${PROJECT_BINARY_DIR}/pkgconfig/\${destination}/marblecove.pc\")
  configure_file(\"${PROJECT_BINARY_DIR}/marblecove.pc.in\" \"\${written}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${marblecove_lib_dir}/pkgconfig\"
    TYPE FILE FILES \"\${written}\")
" COMPONENT library)
