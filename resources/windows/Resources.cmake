# brevona_windows_resources(<target>): the program file's icon (resource 1, the 256x256 PNG), the
# application manifest and the version block, compiled by windres.
function(brevona_windows_resources target)
  set(dir ${PROJECT_SOURCE_DIR}/resources/windows)
  set(out ${CMAKE_BINARY_DIR}/windows-resources)
  set(ico ${out}/brevona.ico)
  set(png ${PROJECT_SOURCE_DIR}/resources/icon/brevona.png)
  if(NOT TARGET brevona_windows_icon)
    add_custom_command(OUTPUT ${ico}
      COMMAND bash ${dir}/make-ico.sh ${png} ${ico}
      DEPENDS ${png} ${dir}/make-ico.sh
      COMMENT "Making the program file's icon" VERBATIM)
    add_custom_target(brevona_windows_icon DEPENDS ${ico})
    set(ICO ${ico})
    set(MANIFEST ${dir}/brevona.manifest)
    set(V1 ${PROJECT_VERSION_MAJOR})
    set(V2 ${PROJECT_VERSION_MINOR})
    set(V3 ${PROJECT_VERSION_PATCH})
    set(VERSION ${PROJECT_VERSION})
    string(REPLACE "\"" "\"\"" MAKER "${BREVONA_MAKER_NAME}")
    configure_file(${dir}/brevona.rc.in ${out}/brevona.rc @ONLY)
    set_source_files_properties(${out}/brevona.rc PROPERTIES
      OBJECT_DEPENDS "${ico};${dir}/brevona.manifest")
  endif()
  target_sources(${target} PRIVATE ${out}/brevona.rc)
  add_dependencies(${target} brevona_windows_icon)
endfunction()
