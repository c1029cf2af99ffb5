# The Debian packages of `make package`, cut along the install components:
#   marblecove          programs: daemon, CLI, load generator, user unit,
#                       manual pages
#   libmarblecove-dev   library: header, static libraries, CMake package
#   python3-marblecove  python: the Python client where Debian's python3
#                       finds it
# Each carries the machine-readable copyright and the changelog in its
# /usr/share/doc folder, as Debian's policy asks. Destinations are relative,
# so `cmake --install --prefix` places them under any prefix; the packages
# put that prefix at /usr.
set(MARBLECOVE_MAINTAINER "marblecove developers <maintainers@marblecove.invalid>"
  CACHE STRING "Maintainer of the Debian packages: a name and an e-mail address")

set(marblecove_debian_packages marblecove libmarblecove-dev python3-marblecove)
set(marblecove_debian_components programs library python)

# Manual pages and the changelog ship compressed (gzip -9n, so that the
# same input gives the same bytes).
set(marblecove_man_pages man/marblecoved.8 man/marblecove.1 man/marblecove-bench.1)
set(debian_dir ${PROJECT_BINARY_DIR}/debian)
configure_file(packaging/debian/changelog ${debian_dir}/changelog @ONLY)
set(compressed_files)
foreach(source ${marblecove_man_pages} ${debian_dir}/changelog)
  cmake_path(GET source FILENAME name)
  cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE input)
  add_custom_command(OUTPUT ${debian_dir}/${name}.gz
    COMMAND gzip -9n -c ${input} > ${debian_dir}/${name}.gz
    DEPENDS ${input} VERBATIM)
  list(APPEND compressed_files ${debian_dir}/${name}.gz)
endforeach()
add_custom_target(debian_documents ALL DEPENDS ${compressed_files})

install(FILES ${debian_dir}/marblecoved.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
  COMPONENT programs)
install(FILES ${debian_dir}/marblecove.1.gz ${debian_dir}/marblecove-bench.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
# The unit starts the daemon where this installation puts it: /usr/bin in
# the package, PREFIX/bin for `make install`. Like marblecove.pc, it is
# written when installing, once the prefix is known, in a folder of that
# destination's own.
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/packaging/systemd/marblecoved.service\" unit)
  set(program \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/marblecoved\")
  string(REPLACE \"ExecStart=/usr/bin/marblecoved\" \"ExecStart=\${program}\" placed \"\${unit}\")
  if(placed STREQUAL unit AND NOT program STREQUAL /usr/bin/marblecoved)
    message(FATAL_ERROR \"marblecoved.service has no ExecStart=/usr/bin/marblecoved to place\")
  endif()
  string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(written \"${PROJECT_BINARY_DIR}/systemd/\${destination}/marblecoved.service\")
  file(WRITE \"\${written}\" \"\${placed}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\"
    TYPE FILE FILES \"\${written}\")
" COMPONENT programs)
# The README and the pages under docs/ it links to, as they lie in the tree.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/marblecove
  COMPONENT programs)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/marblecove/docs
  COMPONENT programs FILES_MATCHING PATTERN "*.md")
# The Python client goes where Debian's python3 looks under the prefix:
# lib/python3/dist-packages under /usr (the package), but
# lib/python3.X/dist-packages under /usr/local and any other prefix.
set(marblecove_python_version 3)
if(EXISTS /usr/bin/python3)
  execute_process(COMMAND /usr/bin/python3 -c "import sys; print('%d.%d' % sys.version_info[:2])"
    OUTPUT_VARIABLE marblecove_python_version OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE python_status)
  if(NOT python_status EQUAL 0)
    set(marblecove_python_version 3)
  endif()
endif()
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL /usr)
    set(site lib/python3/dist-packages)
  else()
    set(site lib/python${marblecove_python_version}/dist-packages)
  endif()
  file(INSTALL \"${PROJECT_SOURCE_DIR}/clients/python/marblecove\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${site}\"
    FILES_MATCHING PATTERN \"*.py\" PATTERN \"py.typed\" PATTERN \"__pycache__\" EXCLUDE)
" COMPONENT python)
foreach(package component IN ZIP_LISTS marblecove_debian_packages marblecove_debian_components)
  install(FILES packaging/debian/copyright ${debian_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${marblecove_debian_components})
set(CPACK_PACKAGE_CONTACT ${MARBLECOVE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <package>_<version>_<architecture>.deb
# Installed with the packages' prefix (/usr) and DESTDIR, so that what is
# written when installing (marblecove.pc) names /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME marblecove)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
# Dependencies from the shared libraries the binaries really load.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
  "daemon that names and cleans up files shared through /tmp
marblecoved lets programs on one machine share large data through files in
the temporary directory: it hands out fresh file names, remembers which key
names which file, and deletes the files on request or when it is stopped.
Clients speak JSON lines over TCP on 127.0.0.1.

This package holds the daemon, a systemd user unit that runs it, the
command-line client marblecove and the load generator marblecove-bench.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libmarblecove-dev)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libdevel)
# The library speaks the protocol of exactly this daemon; its static
# libraries link fmt.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "marblecove (= ${PROJECT_VERSION}), libfmt-dev")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "C++ client library of the marblecoved daemon
marblecoved lets programs on one machine share large data through files in
the temporary directory. This package holds the blocking C++23 client: its
header, its static libraries and a CMake package, so that a program writes
find_package(marblecove) and links marblecove::client.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-marblecove)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS marblecove)
# Byte-compiled on installation and cleaned on removal, as dh_python3 does.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/python3-marblecove/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/python3-marblecove/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
  "Python client of the marblecoved daemon
marblecoved lets programs on one machine share large data through files in
the temporary directory. This package holds the Python client: a blocking
and an asyncio client with pipelining, standard library only.")
include(CPack)
