# quorvane_version_resource(TARGET DESCRIPTION): the Windows program TARGET
# gets the version block of resources/version.rc.in, with the project's version,
# its own file name and DESCRIPTION (what Explorer and Task Manager show).
function(quorvane_version_resource target description)
  set(QUORVANE_INTERNAL_NAME "${target}")
  set(QUORVANE_FILE_NAME "${target}${CMAKE_EXECUTABLE_SUFFIX}")
  set(QUORVANE_FILE_DESCRIPTION "${description}")
  set(version_rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/resources/version.rc.in" "${version_rc}" @ONLY)
  target_sources(${target} PRIVATE "${version_rc}")
endfunction()
