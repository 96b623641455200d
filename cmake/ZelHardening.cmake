# Debian's hardening flags for every program and library of the project, as
# dpkg-buildflags gives them with all hardening features on: FORTIFY_SOURCE,
# the stack protector, format checks, read-only relocations (RELRO) and
# immediate binding (BIND_NOW). The optimisation and debugging flags of
# dpkg-buildflags are left to the build type, and the source path mapping to
# the build. Sanitizer builds go without them: FORTIFY_SOURCE and the
# sanitizers intercept the same functions.
#
# Where dpkg-buildflags is missing (not a Debian machine) the same features
# are named directly.

if(NOT ZEL_SANITIZE STREQUAL "" OR ZEL_BUILD_FUZZERS)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
set(compileFlags -Wdate-time -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
                 -Werror=format-security)
set(linkFlags -Wl,-z,relro -Wl,-z,now)
if(DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            "${DPKG_BUILDFLAGS}" --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
    set(${kind} ${flags})
  endforeach()
  set(compileFlags ${CPPFLAGS} ${CXXFLAGS})
  set(linkFlags ${LDFLAGS})
endif()
# FORTIFY_SOURCE needs the optimiser; glibc warns without it.
list(TRANSFORM compileFlags REPLACE "^(-D_FORTIFY_SOURCE=.*)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
add_compile_options(${compileFlags})
add_link_options(${linkFlags})
