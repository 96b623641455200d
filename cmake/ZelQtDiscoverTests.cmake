# Run after a Qt Test program is built (see zel_qt_discover_tests): writes
# CTEST_FILE with one test per test function of TEST_EXECUTABLE, named
# TEST_PREFIX and the function, run with TEST_ENVIRONMENT (its entries
# separated by "|").
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${TEST_EXECUTABLE}" -functions
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} -functions failed (${result}):\n${listing}")
endif()

string(REPLACE "|" ";" environment "${TEST_ENVIRONMENT}")
set(content "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    set(function "${CMAKE_MATCH_1}")
    set(name "${TEST_PREFIX}${function}")
    string(APPEND content
      "add_test([=[${name}]=] [==[${TEST_EXECUTABLE}]==] [=[${function}]=])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES ENVIRONMENT [==[${environment}]==] TIMEOUT 120)\n")
  endif()
endforeach()
if(content STREQUAL "")
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test function")
endif()
file(WRITE "${CTEST_FILE}" "${content}")
