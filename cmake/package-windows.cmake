# The Windows zip, marblecove-<version>-windows-x86_64.zip: the three
# programs with the README and its docs/, the licence, WINDOWS.txt, the
# notices of the code compiled into them and the Python client's wheel, in
# one folder of the zip's own name. The programs need no DLL beyond the
# system's.
configure_file(packaging/windows/WINDOWS.txt ${CMAKE_BINARY_DIR}/WINDOWS.txt @ONLY)
install(FILES README.md LICENSE ${CMAKE_BINARY_DIR}/WINDOWS.txt DESTINATION .
  COMPONENT programs)
install(DIRECTORY docs/ DESTINATION docs COMPONENT programs FILES_MATCHING PATTERN "*.md")

# The wheel that `make windows-package` builds into python-dist/ of this
# build (scripts/python-dist) before it packs: it exists only then, so it is
# looked for when installing.
set(marblecove_wheel marblecove-${PROJECT_VERSION}-py3-none-any.whl)
install(CODE "
  set(wheel \"${CMAKE_BINARY_DIR}/python-dist/${marblecove_wheel}\")
  if(NOT EXISTS \"\${wheel}\")
    message(FATAL_ERROR \"\${wheel} is missing: make windows-package builds it\")
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}\" TYPE FILE FILES \"\${wheel}\")
" COMPONENT programs)

# The programs have fmt, RE2, Abseil, Asio and the mingw-w64 runtime compiled in;
# the licences of the first ones ask that their notices travel with the
# binaries. Debian's copyright files of the sources the build used hold
# them.
set(notices ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
file(WRITE ${notices} "The programs in this folder include code from the projects below, built\n"
  "from Debian's source packages. Their copyright notices and licences follow.\n")
foreach(entry "fmt|libfmt-dev" "RE2|libre2-dev" "Abseil|libabsl-dev" "Asio|libasio-dev" "mingw-w64 runtime|mingw-w64-common")
  string(REPLACE "|" ";" entry ${entry})
  list(GET entry 0 project_name)
  list(GET entry 1 debian_package)
  set(copyright /usr/share/doc/${debian_package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${copyright} is missing: scripts/install-deps --windows installs it")
  endif()
  file(READ ${copyright} text)
  file(APPEND ${notices} "\n==== ${project_name} (Debian package ${debian_package}) ====\n\n${text}")
endforeach()
install(FILES ${notices} DESTINATION . COMPONENT programs)

set(CPACK_GENERATOR ZIP)
# Only the programs' component: the client library is for Linux packages.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL programs)
# The file's name, and the folder's in it.
set(CPACK_PACKAGE_FILE_NAME marblecove-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_ARCHIVE_PROGRAMS_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
include(CPack)
