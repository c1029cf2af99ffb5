# Every install rule names a component (programs, library or python), or
# what it installs is in no package. Installs the build in BUILD_DIR's
# unnamed component under WORK_DIR and fails if anything arrives there.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component Unspecified --prefix ${WORK_DIR}
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install --component Unspecified failed (${status})")
endif()
file(GLOB_RECURSE stray RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
if(stray)
  message(FATAL_ERROR "installed by rules without a COMPONENT, so in no package: ${stray}")
endif()
