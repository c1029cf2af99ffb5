# `cmake --install` puts the client library in place for other programs: its
# header, the static libraries it needs (client, protocol, text, platform) and
# a package config, so that a program can find_package(marblecove) and link
# marblecove::client. The daemon and the tools are installed beside them.
include(CMakePackageConfigHelpers)

install(FILES src/client/client.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/marblecove/client)
# The libraries keep their short names (libtext.a, libplatform.a) in a
# directory of their own, where they clash with no other package's.
install(TARGETS client protocol text platform EXPORT marblecoveTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/marblecove)
install(TARGETS marblecoved marblecove marblecove-bench
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT marblecoveTargets NAMESPACE marblecove::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/marblecove)

configure_package_config_file(cmake/marblecoveConfig.cmake.in
  ${PROJECT_BINARY_DIR}/marblecoveConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/marblecove)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/marblecoveConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/marblecoveConfig.cmake
  ${PROJECT_BINARY_DIR}/marblecoveConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/marblecove)
