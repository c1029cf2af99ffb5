# The Windows zip, marblecove-<version>-windows-x86_64.zip: the three
# programs with the README, the licence, WINDOWS.txt and the notices of the
# code compiled into them, in one folder of
# the zip's own name. The programs need no DLL beyond the system's.
install(FILES README.md LICENSE packaging/windows/WINDOWS.txt DESTINATION .
  COMPONENT programs)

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
