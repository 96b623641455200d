# Debian packages of the installed components, made by "cpack -G DEB" in the
# build tree (or scripts/packages). Everything is installed under /usr (the
# libraries in the multiarch directory), where the run paths are dropped
# (ZelInstall.cmake), and /etc:
#
#   libzel-mivex-client1      the two shared libraries
#   libzel-mivex-client-dev   headers, the CMake package, the pkg-config file
#   mivex-tools               mivex and mivexd with manual pages, bash
#                             completion, their READMEs, the systemd unit of
#                             mivexd and its configuration file
#   tessamix-update-manager   the update manager with its desktop entry and icon

include(GNUInstallDirs)

set(ZEL_DEB_LIBRARY libzel-mivex-client${PROJECT_VERSION_MAJOR})
set(ZEL_DEB_DEVELOPMENT libzel-mivex-client-dev)
set(ZEL_DEB_TOOLS mivex-tools)
set(ZEL_DEB_UPDATE_MANAGER tessamix-update-manager)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessamix)
set(CPACK_PACKAGE_VENDOR "ZEL GmbH")
set(CPACK_PACKAGE_CONTACT "ZEL GmbH <support@${ZEL_ORGANIZATION_DOMAIN}>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${ZEL_ORGANIZATION_DOMAIN}/")
# The libraries' dependencies come from dpkg-shlibdeps; our own library is
# found in the package being built and named explicitly below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file and the ldconfig trigger of the library package (the other
# packages hold no shared library).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CMAKE_BINARY_DIR}/mivex_client" "${CMAKE_BINARY_DIR}/zel_core")

set(libraryDependency "${ZEL_DEB_LIBRARY} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${ZEL_DEB_LIBRARY})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The ldconfig trigger instead of the ldconfig calls CPack would write.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/packaging/library/triggers"
  "${PROJECT_SOURCE_DIR}/packaging/library/postinst"
  "${PROJECT_SOURCE_DIR}/packaging/library/postrm")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
  "client library of the Mivex repository service
zel_mivex_client opens a session on a Mivex service, keeps it alive and
offers its repository operations through the class zel::mivex::client::Mivex.
This package also holds zel_core, the byte array of its interface.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${ZEL_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
# boost::function is part of the interface, so the headers of the Boost the
# library was built with are needed.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${libraryDependency}, libboost${Boost_VERSION_MAJOR}.${Boost_VERSION_MINOR}-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "client library of the Mivex repository service - development files
The headers of zel_mivex_client and zel_core, a CMake package
(find_package(zel_mivex_client) gives zel::mivex_client) and a pkg-config
file.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ZEL_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${libraryDependency}")
# The maintainer scripts tell systemd about the unit (not enabled: init
# comes first) and forget it on purge; the configuration file is a conffile.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/packaging/tools/postinst"
  "${PROJECT_SOURCE_DIR}/packaging/tools/prerm"
  "${PROJECT_SOURCE_DIR}/packaging/tools/postrm"
  "${PROJECT_SOURCE_DIR}/packaging/tools/conffiles")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "command-line client and reference service of Mivex
mivex runs one repository operation of a Mivex service, for administrators
and scripts. mivexd is a small Mivex service with its data in an SQLite
file, with a systemd unit.")

set(CPACK_DEBIAN_UPDATE_MANAGER_PACKAGE_NAME ${ZEL_DEB_UPDATE_MANAGER})
set(CPACK_DEBIAN_UPDATE_MANAGER_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_UPDATE_MANAGER_PACKAGE_DEPENDS "${libraryDependency}")
set(CPACK_COMPONENT_UPDATE_MANAGER_DESCRIPTION
  "update manager of Tessamix
Checks the update service for a newer version of Tessamix and hands it to
the update component.")

# Each package carries its copyright notice and a Debian change log.
set(changelog "${CMAKE_BINARY_DIR}/packaging/changelog.Debian")
string(TIMESTAMP changelogDate "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component library development tools update_manager)
  string(TOUPPER ${component} key)
  set(package ${CPACK_DEBIAN_${key}_PACKAGE_NAME})
  file(WRITE "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.Debian"
    "${package} (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}.\n\n"
    " -- ${CPACK_PACKAGE_CONTACT}  ${changelogDate}\n")
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.Debian.gz"
    COMMAND gzip -9 -n -f -k "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.Debian"
    DEPENDS "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.Debian"
    VERBATIM)
  list(APPEND changelogs "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.Debian.gz")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright"
                "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.Debian.gz"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endforeach()
add_custom_target(zel_debian_changelogs ALL DEPENDS ${changelogs})

set(CPACK_COMPONENTS_ALL library development tools)
if(ZEL_BUILD_GUI)
  list(APPEND CPACK_COMPONENTS_ALL update_manager)
endif()
include(CPack)
