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
