# The product's version, from the one file that holds it (VERSION), as a
# header for the DLL's version resource and the harness's --version.
file(STRINGS ${CMAKE_SOURCE_DIR}/VERSION VOIP1511_VERSION LIMIT_COUNT 1)
if(NOT VOIP1511_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "VERSION must be one to four numbers with dots, not '${VOIP1511_VERSION}'")
endif()
# The numeric form has four parts: 1.1 is 1,1,0,0.
string(REPLACE "." ";" _parts ${VOIP1511_VERSION})
list(LENGTH _parts _count)
while(_count LESS 4)
  list(APPEND _parts 0)
  math(EXPR _count "${_count} + 1")
endwhile()
string(REPLACE ";" "," VOIP1511_VERSION_NUMBERS "${_parts}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/VERSION)
set(VOIP1511_VERSION_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)

# The release's version (tools/package/release-version): VERSION, or VERSION
# with -unreleased.<commit> while CHANGELOG.md lists unreleased changes. The
# user's program shows it; the DLL keeps VOIP1511_VERSION_STRING.
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/package/release-version
  OUTPUT_VARIABLE VOIP1511_RELEASE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.h.in ${CMAKE_BINARY_DIR}/generated/voip1511_version.h @ONLY)
