# Installing the project's programs and shared libraries.
#
# An installed program finds the project's libraries through a run path
# relative to itself ($ORIGIN/../lib/<multiarch>), and a library finds its siblings through
# $ORIGIN, so an installation works under any prefix (/opt/zel, a home
# directory) without LD_LIBRARY_PATH. Debian links with --as-needed, so the
# library's own dependencies (libzel_core) must be found from the library,
# not only from the program.
#
# Installed into the system prefix (/usr, as the Debian packages are), the
# dynamic linker finds everything in its default directories and a run path
# would only hide a replaced library; there the run path is removed at
# install time, when the prefix is known.

include(GNUInstallDirs)

set(ZEL_PROGRAM_RUN_PATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
set(ZEL_LIBRARY_RUN_PATH "$ORIGIN")

# zel_install_binary(TARGET target COMPONENT component [EXPORT set])
# Installs a program into bin or a shared library into lib, with the run
# path described above; a library's unversioned link goes to the
# "development" component, with the headers.
function(zel_install_binary)
  cmake_parse_arguments(ARG "" "TARGET;COMPONENT" "EXPORT" ${ARGN})
  get_target_property(type ${ARG_TARGET} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${ARG_TARGET} PROPERTIES INSTALL_RPATH "${ZEL_PROGRAM_RUN_PATH}")
    set(destination "${CMAKE_INSTALL_BINDIR}")
  else()
    set_target_properties(${ARG_TARGET} PROPERTIES INSTALL_RPATH "${ZEL_LIBRARY_RUN_PATH}")
    set(destination "${CMAKE_INSTALL_LIBDIR}")
  endif()
  set(export)
  if(ARG_EXPORT)
    set(export EXPORT ${ARG_EXPORT})
  endif()
  install(TARGETS ${ARG_TARGET} ${export}
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT ${ARG_COMPONENT}
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT ${ARG_COMPONENT}
      NAMELINK_COMPONENT development
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  set(installed "${destination}/$<TARGET_FILE_NAME:${ARG_TARGET}>")
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed}\")
    endif()"
    COMPONENT ${ARG_COMPONENT})
endfunction()

# zel_install_manual(TARGET program SECTION 1 NAME "one-line description"
#                    COMPONENT component)
# Makes the program's manual page from its own --help and --version with
# help2man at build time, compressed as Debian installs manual pages, and
# installs it into share/man.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
function(zel_install_manual)
  cmake_parse_arguments(ARG "" "TARGET;SECTION;NAME;COMPONENT" "" ${ARGN})
  if(NOT HELP2MAN OR NOT GZIP)
    message(WARNING "help2man or gzip is missing (scripts/setup-deps installs them): "
                    "no manual page for ${ARG_TARGET}")
    return()
  endif()
  set(page "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.${ARG_SECTION}")
  # help2man makes sections of a few headings of the help only (Options,
  # Environment, Files, Examples); the other headings that are sections of a
  # manual page become ones here.
  add_custom_command(OUTPUT "${page}.gz"
    COMMAND "${HELP2MAN}" --no-info --section=${ARG_SECTION} "--name=${ARG_NAME}"
            "--output=${page}" "$<TARGET_FILE:${ARG_TARGET}>"
    COMMAND sed -i -E
            "s/^\\.SS \"(Exit status|Endpoints|Log format|Signals):\"$/.SH \"\\U\\1\"/"
            "${page}"
    COMMAND "${GZIP}" -9 -n -f "${page}"
    DEPENDS ${ARG_TARGET}
    COMMENT "Manual page of ${ARG_TARGET}"
    VERBATIM)
  add_custom_target(${ARG_TARGET}_manual ALL DEPENDS "${page}.gz")
  install(FILES "${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${ARG_SECTION}"
    COMPONENT ${ARG_COMPONENT})
endfunction()

# zel_install_bash_completion(FILE script NAME command COMPONENT component)
function(zel_install_bash_completion)
  cmake_parse_arguments(ARG "" "FILE;NAME;COMPONENT" "" ${ARGN})
  install(FILES "${ARG_FILE}" RENAME ${ARG_NAME}
    DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    COMPONENT ${ARG_COMPONENT})
endfunction()
