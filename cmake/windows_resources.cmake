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

# quorvane_resource_script(TARGET RC MANIFEST): TARGET compiles the resource script RC, which
# names MANIFEST; the manifest is resources/MANIFEST.in with the project's version filled in.
# The resource compiler looks for it in its include folders, so RC's folder holds no copy.
function(quorvane_resource_script target rc manifest)
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/manifests")
  configure_file("${PROJECT_SOURCE_DIR}/resources/${manifest}.in" "${folder}/${manifest}" @ONLY)
  set_source_files_properties("${rc}" PROPERTIES INCLUDE_DIRECTORIES "${folder}" OBJECT_DEPENDS "${folder}/${manifest}")
  target_sources(${target} PRIVATE "${rc}")
endfunction()
