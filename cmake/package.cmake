# What the Debian package holds beyond the client library of install.cmake:
# the user unit, the Python client where Debian's python3 finds it, and the
# documentation; then the package itself (`make package`, CPack's DEB
# generator). Destinations are relative, so `cmake --install --prefix`
# places them under any prefix; the package puts that prefix at /usr.
# A Debian package and a systemd unit belong to Linux builds only.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

install(FILES packaging/systemd/marblecoved.service DESTINATION lib/systemd/user)
install(DIRECTORY clients/python/marblecove DESTINATION lib/python3/dist-packages
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
install(FILES README.md packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marblecove)
set(CPACK_PACKAGE_VENDOR "the marblecove developers")
set(CPACK_PACKAGE_CONTACT "the marblecove developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "daemon that hands out and cleans up names of files shared through the temporary directory")
set(CPACK_PACKAGE_DESCRIPTION
  "marblecoved reserves names for files in the temporary directory, remembers
which key names which file, and deletes them on request or when stopped.
Includes the command-line client, the load generator, a systemd user unit,
the C++ client library with its CMake package, and the Python client.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # marblecove_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Dependencies from the shared libraries the binaries really load.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python client needs python3; a program built against the client
# library needs the headers of what its static libraries link.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3 (>= 3.9), libfmt-dev, libicu-dev")
include(CPack)
