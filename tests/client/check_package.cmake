# Installs the build in BUILD_DIR under WORK_DIR/prefix, checks the layout a
# library's users expect (headers under include/marblecove/ only, one
# library named for the project, a pkg-config file with plain paths), then
# configures, builds and runs the package consumer against that prefix
# alone.
file(REMOVE_RECURSE ${WORK_DIR})
foreach(step
    "${CMAKE_COMMAND};--install;${BUILD_DIR};--prefix;${WORK_DIR}/prefix"
    "${CMAKE_COMMAND};-S;${CONSUMER_DIR};-B;${WORK_DIR}/consumer;-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix;-DCMAKE_BUILD_TYPE=Release;-DCMAKE_CXX_COMPILER=${CONSUMER_COMPILER};-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS};-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}"
    "${CMAKE_COMMAND};--build;${WORK_DIR}/consumer"
    "${WORK_DIR}/consumer/consumer")
  execute_process(COMMAND ${step} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${step}")
  endif()
  if(step MATCHES "--install")
    file(GLOB_RECURSE headers RELATIVE ${WORK_DIR}/prefix/include ${WORK_DIR}/prefix/include/*)
    list(FILTER headers EXCLUDE REGEX "^marblecove/[^/]+\\.hpp$")
    if(headers)
      message(FATAL_ERROR "headers installed outside include/marblecove/: ${headers}")
    endif()
    file(GLOB_RECURSE archives RELATIVE ${WORK_DIR}/prefix ${WORK_DIR}/prefix/*.a)
    if(NOT archives MATCHES "^lib/([^/]+/)?libmarblecove\\.a$")
      message(FATAL_ERROR "installed libraries are not libmarblecove.a alone: ${archives}")
    endif()
    file(GLOB_RECURSE pc_files ${WORK_DIR}/prefix/*/marblecove.pc)
    file(READ "${pc_files}" pc_text)
    if(NOT pc_text MATCHES "\nprefix=${WORK_DIR}/prefix\n" OR pc_text MATCHES "\\.\\.")
      message(FATAL_ERROR "marblecove.pc does not name the prefix plainly: ${pc_text}")
    endif()
  endif()
endforeach()
