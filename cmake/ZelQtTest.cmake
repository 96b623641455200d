# Qt Test programs of the Qt components (zel_qt, update_manager), run on the
# offscreen platform. Qt Test itself is looked for only here, that is only
# when tests are built.
find_package(Qt6 REQUIRED COMPONENTS Test)

# zel_qt_add_test(<component> <name> SOURCES ... [LIBRARIES ...] [ENVIRONMENT ...])
# builds the program <component>_<name>_test and registers it as the ctest
# test "<component>.<name>".
function(zel_qt_add_test component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  set(target ${component}_${name}_test)
  qt_add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_link_libraries(${target} PRIVATE Qt6::Test ${ARG_LIBRARIES})
  zel_strict_warnings(${target})
  add_test(NAME ${component}.${name} COMMAND ${target})
  set_tests_properties(${component}.${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENVIRONMENT}"
    TIMEOUT 120)
endfunction()
