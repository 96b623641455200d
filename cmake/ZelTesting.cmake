# Registration of the GoogleTest programs with ctest, the same for every
# component: each case is named "<component>.<Suite>.<Case>", so that names
# are unique across the project and `ctest -R '^<component>\.'` runs one
# component. Parameterised cases keep the name their generator gives
# (NO_PRETTY_VALUES), never a dump of the parameter's bytes, so that the
# names are the same from run to run.
include_guard(GLOBAL)
include(GoogleTest)

# zel_discover_tests(<target> <component> [PROPERTIES ...])
function(zel_discover_tests target component)
  gtest_discover_tests(${target}
    TEST_PREFIX "${component}."
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    ${ARGN})
endfunction()

# Python tests (unittest), registered like the GoogleTest cases: one ctest
# entry "<component>.<Suite>.<Case>" per method test_<Case> of class <Suite>.
# They run with Debian's interpreter, which sees the python3-* packages;
# testsupport/python is on their path.
#
# zel_python_tests(<component> <Suite> SCRIPT <file> CASES <Case>...
#                  [ENVIRONMENT NAME=VALUE...])
set(ZEL_PYTHON3 /usr/bin/python3 CACHE FILEPATH "The Python that sees Debian's python3-* packages")
function(zel_python_tests component suite)
  cmake_parse_arguments(P "" "SCRIPT" "CASES;ENVIRONMENT" ${ARGN})
  foreach(case IN LISTS P_CASES)
    set(name "${component}.${suite}.${case}")
    add_test(NAME "${name}" COMMAND "${ZEL_PYTHON3}" -W error::ResourceWarning "${P_SCRIPT}"
                                    "${suite}.test_${case}")
    set_tests_properties("${name}" PROPERTIES TIMEOUT 120 LABELS python
      ENVIRONMENT "ZEL_TESTSUPPORT_PYTHON=${PROJECT_SOURCE_DIR}/testsupport/python;PYTHONDONTWRITEBYTECODE=1;${P_ENVIRONMENT}")
  endforeach()
endfunction()
