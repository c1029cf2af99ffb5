# The Windows zip, marblecove-<version>-windows-x86_64.zip: the three
# programs with the README, the licence and WINDOWS.txt, in one folder of
# the zip's own name. The programs need no DLL beyond the system's.
install(FILES README.md LICENSE packaging/windows/WINDOWS.txt DESTINATION .
  COMPONENT programs)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME marblecove-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_COMPONENTS_ALL programs)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
