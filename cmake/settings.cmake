# The build-time settings: how their values become a source file of the program, and what a
# release build demands of them. Every value is written into C++ as escaped bytes, so whatever it
# holds (backslashes of a Windows path, quotes, ';', non-ASCII) reaches the program unchanged.

# Each setting that is one string: its cache variable and its name in settings.h. One line each.
set(STUB_STRING_SETTINGS
  STUB_HELP_URL=kHelpUrl
  STUB_CA_BUNDLE=kCaBundle
  STUB_INSTALLER_SIGNERS=kInstallerSigners
  STUB_VERSION=kVersion
  STUB_PUBLISHER=kPublisher
  STUB_PRODUCT_NAME=kProductName
)

# stub_cxx_literal(<out var> <value>): a C++ string literal holding exactly the bytes of value.
# Every byte is a \x escape: the next one starts with a backslash, so no escape runs into the
# following character.
function(stub_cxx_literal out value)
  string(HEX "${value}" hex)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

# stub_split_endpoints(<out var> <endpoints>): the three endpoint URLs of a ';'-separated value.
function(stub_split_endpoints out endpoints)
  list(LENGTH endpoints n)
  if(NOT n EQUAL 3)
    message(FATAL_ERROR "STUB_ENDPOINTS needs three ';'-separated endpoint URLs, got ${n}: "
            "\"${endpoints}\" (a ';' inside a URL is written %3B)")
  endif()
  foreach(e IN LISTS endpoints)
    if(e STREQUAL "")
      message(FATAL_ERROR "STUB_ENDPOINTS has an empty endpoint URL: \"${endpoints}\"")
    endif()
  endforeach()
  set(${out} "${endpoints}" PARENT_SCOPE)
endfunction()

# Settings whose value "none" stands for the empty value, so that a release can say explicitly
# that it wants none (a release build refuses them empty).
set(STUB_SETTINGS_NONE_IS_EMPTY STUB_INSTALLER_SIGNERS)

# stub_check_signers(<pins>): each ';'-separated pin is a SHA-256 digest in hex.
function(stub_check_signers pins)
  foreach(pin IN LISTS pins)
    string(LENGTH "${pin}" length)
    if(NOT pin MATCHES "^[0-9A-Fa-f]+$" OR NOT length EQUAL 64)
      message(FATAL_ERROR "STUB_INSTALLER_SIGNERS: '${pin}' is not a hex SHA-256 digest "
              "(64 hex digits; pins are ';'-separated, \"none\" for no check)")
    endif()
  endforeach()
endfunction()

# stub_check_version(<version>): four numbers of 0 to 65535, '.'-separated, as a version
# resource holds them.
function(stub_check_version version)
  set(ok FALSE)
  if(version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    set(ok TRUE)
    foreach(i 1 2 3 4)
      string(LENGTH "${CMAKE_MATCH_${i}}" digits)
      if(digits GREATER 5 OR CMAKE_MATCH_${i} GREATER 65535)
        set(ok FALSE)
      endif()
    endforeach()
  endif()
  if(NOT ok)
    message(FATAL_ERROR "STUB_VERSION: '${version}' is not four '.'-separated numbers of 0 to 65535 "
            "(such as 1.6.2.0)")
  endif()
endfunction()

# stub_settings_source(<out var> <endpoints>): the text of settings.cpp, with the other settings'
# values taken from the variables of the same names.
function(stub_settings_source out endpoints)
  stub_split_endpoints(urls "${endpoints}")
  set(text "// Generated from the build-time settings (cmake/settings.cmake); do not edit.\n")
  string(APPEND text "#include \"settings.h\"\n\nnamespace settings {\n")
  set(items "")
  foreach(url IN LISTS urls)
    stub_cxx_literal(lit "${url}")
    list(APPEND items "${lit}")
  endforeach()
  list(JOIN items ",\n    " joined)
  string(APPEND text "const char* const kEndpoints[3] = {\n    ${joined}};\n")
  foreach(entry IN LISTS STUB_STRING_SETTINGS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 var)
    list(GET pair 1 name)
    set(value "${${var}}")
    if(var IN_LIST STUB_SETTINGS_NONE_IS_EMPTY AND value STREQUAL "none")
      set(value "")
    endif()
    if(var STREQUAL "STUB_INSTALLER_SIGNERS")
      stub_check_signers("${value}")
    elseif(var STREQUAL "STUB_VERSION")
      stub_check_version("${value}")
    endif()
    stub_cxx_literal(lit "${value}")
    string(APPEND text "const char* const ${name} = ${lit};\n")
  endforeach()
  string(APPEND text "}  // namespace settings\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# stub_add_settings(<target> <endpoints> [<VARIABLE> <value>]...): a settings library with these
# values; a setting not named keeps the build's own (its cache variable). Programs link exactly
# one of them; the core libraries link none.
function(stub_add_settings target endpoints)
  set(vars "")
  foreach(entry IN LISTS STUB_STRING_SETTINGS)
    string(REGEX REPLACE "=.*" "" var "${entry}")
    list(APPEND vars ${var})
  endforeach()
  # PARSE_ARGV keeps a ';' inside a value.
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "${vars}" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "stub_add_settings(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(var IN LISTS vars)
    if(DEFINED ARG_${var} OR var IN_LIST ARG_KEYWORDS_MISSING_VALUES)
      set(${var} "${ARG_${var}}")  # shadows the cache variable in this function only
    endif()
  endforeach()
  stub_settings_source(text "${endpoints}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  stub_write_if_changed(${file} "${text}")
  add_library(${target} STATIC ${file})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()

# stub_write_if_changed(<file> <text>): writes only a changed text, so an unchanged setting
# rebuilds nothing.
function(stub_write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()

# ---- Release builds --------------------------------------------------------------------------
# A value that is not a real address for users: empty, not http(s), one of the names or
# addresses reserved for examples and documentation, or a host of this machine.
function(stub_placeholder_reason out url)
  set(reason "")
  if(url STREQUAL "")
    set(reason "is empty")
  elseif(NOT url MATCHES "^https?://([^/?#@:]+)(:[0-9]+)?(/[^?#]*)?$")
    set(reason "is not an http:// or https:// URL without query (host, optional port, path)")
  else()
    string(TOLOWER "${CMAKE_MATCH_1}" host)
    if(host MATCHES "(^|\\.)(example\\.(com|net|org)|example|test|invalid|localhost|local)$"
       OR host MATCHES "^(127\\.[0-9.]+|0\\.0\\.0\\.0|192\\.0\\.2\\.[0-9]+|198\\.51\\.100\\.[0-9]+|203\\.0\\.113\\.[0-9]+)$")
      set(reason "names a placeholder or local host (${host})")
    endif()
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# A name that is not the publisher's or product's own: empty, the build's default, a template's
# <...>, or a word that marks an example.
function(stub_placeholder_name_reason out name)
  set(reason "")
  string(STRIP "${name}" stripped)
  string(TOLOWER "${stripped}" lower)
  if(stripped STREQUAL "")
    set(reason "is empty")
  elseif(name MATCHES "[<>]")
    set(reason "is a template (<...>)")
  elseif(lower MATCHES "(^|[^a-z])(example|placeholder|sample|todo|changeme|your)([^a-z]|$)")
    set(reason "is a placeholder")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# stub_check_release_settings(): fails the configure unless the build's settings are real.
# STUB_INSTALLER_SIGNERS, when the build has that setting, must be given: pins, or "none" for
# a release that checks no signature (it then reaches the program as the empty value).
function(stub_check_release_settings)
  set(problems "")
  stub_split_endpoints(urls "${STUB_ENDPOINTS}")
  set(i 0)
  foreach(url IN LISTS urls)
    stub_placeholder_reason(reason "${url}")
    if(reason)
      list(APPEND problems "endpoint ${i} of STUB_ENDPOINTS \"${url}\" ${reason}")
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  stub_placeholder_reason(reason "${STUB_HELP_URL}")
  if(reason)
    list(APPEND problems "STUB_HELP_URL \"${STUB_HELP_URL}\" ${reason}")
  endif()
  if(DEFINED STUB_INSTALLER_SIGNERS AND STUB_INSTALLER_SIGNERS STREQUAL "")
    list(APPEND problems "STUB_INSTALLER_SIGNERS is empty: give the signing keys' SHA-256 "
         "digests, or \"none\" to check no signature")
  endif()
  if(STUB_VERSION MATCHES "^0+\\.0+\\.0+\\.0+$")
    list(APPEND problems "STUB_VERSION \"${STUB_VERSION}\" is the placeholder: give the release's "
         "four numbers (such as 1.6.2.0)")
  endif()
  foreach(var STUB_PUBLISHER STUB_PRODUCT_NAME)
    stub_placeholder_name_reason(reason "${${var}}")
    if(reason)
      list(APPEND problems "${var} \"${${var}}\" ${reason}")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "A release build needs the real settings:\n  ${text}\n"
            "Set them with -D<VARIABLE>=<value> when configuring.")
  endif()
endfunction()

