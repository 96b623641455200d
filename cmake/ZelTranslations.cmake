# Translation catalogues of the Qt components (zel_qt, update_manager).
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)

# Compiles the catalogues TS_FILES at build time and links them into
# `target` as resources under ":/i18n", where translation::Manager looks.
# `<target>_lupdate` refreshes the catalogues from SOURCE_DIRS.
function(zel_add_translations target)
  cmake_parse_arguments(ARG "" "" "TS_FILES;SOURCE_DIRS" ${ARGN})
  qt_add_lrelease(${target} TS_FILES ${ARG_TS_FILES} QM_FILES_OUTPUT_VARIABLE qm_files)
  qt_add_resources(${target} "${target}_translations"
    PREFIX /i18n BASE "${CMAKE_CURRENT_BINARY_DIR}" FILES ${qm_files})
  # Headers are found in the source directories themselves, so that
  # classes resolve to their full names; nothing else is parsed.
  set(include_options "")
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    list(APPEND include_options -I "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  endforeach()
  add_custom_target(${target}_lupdate
    COMMAND Qt6::lupdate -no-obsolete -locations none ${include_options} ${ARG_SOURCE_DIRS}
            -ts ${ARG_TS_FILES}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    VERBATIM)
endfunction()
