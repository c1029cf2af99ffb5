# `make package` and `make windows-package` come from CPack: Debian packages
# from a Linux build, a zip from the Windows cross build. Both take their
# version from project().
set(CPACK_PACKAGE_NAME marblecove)
set(CPACK_PACKAGE_VENDOR "the marblecove developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  include(cmake/package-windows.cmake)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(cmake/package-debian.cmake)
endif()
