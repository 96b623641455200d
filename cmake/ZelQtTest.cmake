# Qt Test programs of the Qt components (zel_qt, update_manager), run on the
# offscreen platform. Qt Test itself is looked for only here, that is only
# when tests are built.
find_package(Qt6 REQUIRED COMPONENTS Test)

set(ZEL_QT_DISCOVER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZelQtDiscoverTests.cmake")

# zel_qt_discover_tests(<target> <component> <suite> [ENVIRONMENT ...])
# registers every test function of the Qt Test program <target> as the ctest
# test "<component>.<suite>.<function>", so that one function runs on its
# own (ctest -R). The functions are listed from the program after each build
# (its -functions option), as gtest_discover_tests does for Google Test.
function(zel_qt_discover_tests target component suite)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  set(ctestFile "${CMAKE_CURRENT_BINARY_DIR}/${target}_${suite}_tests.cmake")
  # Passed on as one argument: the list separator travels as "|".
  string(REPLACE ";" "|" environment "QT_QPA_PLATFORM=offscreen;${ARG_ENVIRONMENT}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      "-DTEST_EXECUTABLE=$<TARGET_FILE:${target}>"
      "-DTEST_PREFIX=${component}.${suite}."
      "-DTEST_ENVIRONMENT=${environment}"
      "-DCTEST_FILE=${ctestFile}"
      -P "${ZEL_QT_DISCOVER_SCRIPT}"
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${ctestFile}")
endfunction()

# zel_qt_add_test(<component> <suite> SOURCES ... [LIBRARIES ...] [ENVIRONMENT ...])
# builds the program <component>_<suite>_test and registers each of its test
# functions as "<component>.<suite>.<function>".
function(zel_qt_add_test component suite)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  set(target ${component}_${suite}_test)
  qt_add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_link_libraries(${target} PRIVATE Qt6::Test ${ARG_LIBRARIES})
  zel_strict_warnings(${target})
  zel_qt_discover_tests(${target} ${component} ${suite} ENVIRONMENT ${ARG_ENVIRONMENT})
endfunction()
