# gSOAP runtime and code generation.
#
# The runtime is built here from the source of Debian's package (fetched by
# scripts/fetch-gsoap-runtime, which scripts/setup-deps runs) rather than
# taken from Debian's libgsoapssl++, for its compile-time settings:
# - no WITH_GZIP: we speak no compression, and a runtime without zlib can
#   never inflate a body, whatever its headers or first bytes say;
# - no WITH_DOM: nothing here reads or writes a DOM;
# - SOAP_IDHASH 199 (Debian: 1999) and SOAP_PTRHASH 32 (Debian: 4096): the
#   runtime walks and clears these tables for every message, which took a
#   fifth of a small call's CPU with Debian's sizes. References still
#   resolve through them, in longer chains.
# These settings change the layout of struct soap, so they are PUBLIC
# definitions of the runtime target: every file that includes stdsoap2.h
# gets them by linking it. The runtime is linked statically with its
# symbols hidden, so that they, and the generated serializers they call
# back into, stay private to each library or program: a client library and
# a server built from the same service definition never clash.

set(ZEL_GSOAP_SOURCE_DIR "" CACHE PATH
  "Directory holding the gSOAP runtime's source (stdsoap2.cpp, stdsoap2.h); empty: .cache/gsoap-runtime")
if(NOT ZEL_GSOAP_SOURCE_DIR)
  set(ZEL_GSOAP_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.cache/gsoap-runtime")
endif()
if(NOT EXISTS "${ZEL_GSOAP_SOURCE_DIR}/stdsoap2.cpp")
  # A tree configured before the runtime was built from source.
  execute_process(
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-gsoap-runtime" "${ZEL_GSOAP_SOURCE_DIR}"
    RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0 OR NOT EXISTS "${ZEL_GSOAP_SOURCE_DIR}/stdsoap2.cpp")
    message(FATAL_ERROR "No gSOAP runtime source in ${ZEL_GSOAP_SOURCE_DIR}: "
      "run scripts/setup-deps, or point ZEL_GSOAP_SOURCE_DIR at it")
  endif()
endif()
find_package(LibXml2 REQUIRED)
find_path(ZEL_GSOAP_IMPORT_DIR stl.h PATHS /usr/share/gsoap/import REQUIRED NO_DEFAULT_PATH)

if(NOT TARGET zel_gsoap_runtime)
  add_library(zel_gsoap_runtime STATIC "${ZEL_GSOAP_SOURCE_DIR}/stdsoap2.cpp")
  add_library(zel::gsoap_runtime ALIAS zel_gsoap_runtime)
  # The header of the same source, ahead of any installed one.
  target_include_directories(zel_gsoap_runtime BEFORE PUBLIC "${ZEL_GSOAP_SOURCE_DIR}")
  target_compile_definitions(zel_gsoap_runtime PUBLIC
    WITH_IPV6 WITH_OPENSSL SOAP_IDHASH=199 SOAP_PTRHASH=32)
  target_link_libraries(zel_gsoap_runtime PUBLIC OpenSSL::SSL OpenSSL::Crypto)
  # Third-party code: built as it is, without our warning rules.
  target_compile_options(zel_gsoap_runtime PRIVATE -w)
  set_target_properties(zel_gsoap_runtime PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
  # The runtime refers to the generated namespace table; asking for it up
  # front makes the linker take it from whichever archive holds it.
  target_link_options(zel_gsoap_runtime INTERFACE "LINKER:--undefined=namespaces")
endif()

# zel_gsoap_generate(TARGET name MODE client|server)
#
# Generates client or server code from the one service definition into the
# build tree and builds it, together with our own serializers and the
# namespace table, into the static library `name`. Called by the protocol
# library's directory (mivex_client/protocol), whose sources it takes.
function(zel_gsoap_generate)
  cmake_parse_arguments(G "" "TARGET;MODE" "" ${ARGN})
  set(protocolDir "${CMAKE_CURRENT_SOURCE_DIR}")
  if(G_MODE STREQUAL "client")
    set(flag -C)
    set(calls soapClient.cpp)
  elseif(G_MODE STREQUAL "server")
    set(flag -S)
    set(calls soapServer.cpp)
  else()
    message(FATAL_ERROR "zel_gsoap_generate: MODE must be client or server")
  endif()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/gsoap_${G_MODE}")
  file(MAKE_DIRECTORY "${out}")
  configure_file("${protocolDir}/mivex.h.in" "${out}/mivex.h" @ONLY)

  set(generated "${out}/soapC.cpp" "${out}/${calls}" "${out}/soapH.h" "${out}/soapStub.h"
                "${out}/Mivex.nsmap")
  add_custom_command(
    OUTPUT ${generated}
    COMMAND "${SOAPCPP2}" ${flag} -L -x -w -d "${out}" -I "${ZEL_GSOAP_IMPORT_DIR}" "${out}/mivex.h"
    DEPENDS "${out}/mivex.h" "${protocolDir}/ProtocolTypes.h"
    COMMENT "Generating ${G_MODE} code from the Mivex service definition"
    VERBATIM)

  # An object library: its objects go straight into whatever links it, so the
  # namespace table and serializers that the runtime calls back are never
  # left behind by the linker.
  add_library(${G_TARGET} OBJECT
    "${out}/soapC.cpp" "${out}/${calls}"
    "${protocolDir}/Namespaces.cpp"
    "${protocolDir}/EnumSerializers.cpp"
    "${protocolDir}/Base64Serializer.cpp"
    "${protocolDir}/SequenceSerializers.cpp"
    "${protocolDir}/Base64.cpp")
  target_include_directories(${G_TARGET} PUBLIC "${out}" "${protocolDir}")
  string(REGEX REPLACE "^zel_" "" alias "${G_TARGET}")
  add_library(zel::${alias} ALIAS ${G_TARGET})
  target_link_libraries(${G_TARGET} PUBLIC zel::gsoap_runtime)
  set_target_properties(${G_TARGET} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
  # Our serializers are held to our warning rules; generated code is not.
  set_source_files_properties(
    "${protocolDir}/Namespaces.cpp"
    "${protocolDir}/EnumSerializers.cpp"
    "${protocolDir}/Base64Serializer.cpp"
    "${protocolDir}/SequenceSerializers.cpp"
    "${protocolDir}/Base64.cpp"
    TARGET_DIRECTORY ${G_TARGET}
    PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Werror")
endfunction()

# zel_gsoap_describe(TARGET name)
#
# Generates the WSDL of both services and their schemas from the one service
# definition: soapcpp2 writes them, and zel_wire_description completes them
# with the types of our own serializers. The files go to ZEL_WSDL_DIR (for
# tests and installation); the static library `name` holds them for programs
# that serve them (WireDescriptions.h).
set(ZEL_WSDL_DIR "${PROJECT_BINARY_DIR}/wsdl" CACHE INTERNAL "")
set(ZEL_WSDL_FILES DeviceManager.wsdl Mivex.wsdl zdev.xsd tolvar.xsd CACHE INTERNAL "")
function(zel_gsoap_describe)
  cmake_parse_arguments(G "" "TARGET" "" ${ARGN})
  set(protocolDir "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/gsoap_description")
  file(MAKE_DIRECTORY "${out}/soapcpp2" "${ZEL_WSDL_DIR}")
  configure_file("${protocolDir}/mivex.h.in" "${out}/mivex.h" @ONLY)

  add_executable(zel_wire_description "${protocolDir}/WireDescription.cpp")
  target_include_directories(zel_wire_description PRIVATE "${protocolDir}")
  target_link_libraries(zel_wire_description PRIVATE LibXml2::LibXml2)
  zel_strict_warnings(zel_wire_description)

  set(files)
  foreach(file IN LISTS ZEL_WSDL_FILES)
    list(APPEND files "${ZEL_WSDL_DIR}/${file}")
  endforeach()
  add_custom_command(
    OUTPUT ${files} "${out}/WireDescriptions.cpp"
    COMMAND "${SOAPCPP2}" -C -L -x -u -d "${out}/soapcpp2" -I "${ZEL_GSOAP_IMPORT_DIR}" "${out}/mivex.h"
    COMMAND zel_wire_description "${out}/soapcpp2" "${ZEL_WSDL_DIR}" "${out}/WireDescriptions.cpp"
    DEPENDS "${out}/mivex.h" "${protocolDir}/ProtocolTypes.h" zel_wire_description
    COMMENT "Generating the WSDL and schemas from the Mivex service definition"
    VERBATIM)
  add_library(${G_TARGET} STATIC "${out}/WireDescriptions.cpp")
  # One rule makes the files and the library's source; a second target that
  # named the files too would run it twice at once in a parallel build.
  add_custom_target(${G_TARGET}_files)
  add_dependencies(${G_TARGET}_files ${G_TARGET})
  target_include_directories(${G_TARGET} PUBLIC "${protocolDir}")
  string(REGEX REPLACE "^zel_" "" alias "${G_TARGET}")
  add_library(zel::${alias} ALIAS ${G_TARGET})
endfunction()
