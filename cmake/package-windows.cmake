# The Windows zip, marblecove-<version>-windows-x86_64.zip: the three
# programs with the README, the licence and WINDOWS.txt, in one folder of
# the zip's own name. The programs need no DLL beyond the system's.
install(FILES README.md LICENSE packaging/windows/WINDOWS.txt DESTINATION .
  COMPONENT programs)

set(CPACK_GENERATOR ZIP)
# Only the programs' component: the client library is for Linux packages.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL programs)
# The file's name, and the folder's in it.
set(CPACK_PACKAGE_FILE_NAME marblecove-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_ARCHIVE_PROGRAMS_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
include(CPack)
