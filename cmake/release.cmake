# What makes a Windows program a release one can ship: its version resource, and bytes that
# depend only on the sources (no build time, no build folder), so anyone can rebuild a shipped
# program from its commit and compare.

# stub_source_epoch(<out var>): the time the build stands for, in seconds since 1970:
# SOURCE_DATE_EPOCH when it is set, else the time of the source tree's last commit; 0 when there
# is neither (a release build stops then). Read once per configure.
function(stub_source_epoch out)
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  else()
    set(epoch "")
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        set(epoch "")
      endif()
      # A new commit (or checkout) configures again, so the epoch follows it.
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --absolute-git-dir
                      OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
      if(rc EQUAL 0 AND EXISTS "${git_dir}/logs/HEAD")
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
      endif()
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    if(STUB_RELEASE)
      message(FATAL_ERROR "A release build takes its time stamps from the commit: build from a git "
              "clone, or set SOURCE_DATE_EPOCH (seconds since 1970, for example the commit's: "
              "git log -1 --format=%ct)")
    endif()
    set(epoch 0)
  endif()
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

# stub_rc_literal(<out var> <value>): a resource script string holding the UTF-8 value (the
# script is compiled as UTF-8), its quotes doubled and its backslashes escaped.
function(stub_rc_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\"\"" value "${value}")
  string(REGEX REPLACE "[\r\n\t]" " " value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# stub_version_resource(<target> [STUB_VERSION <v>] [STUB_PUBLISHER <v>] [STUB_PRODUCT_NAME <v>]):
# a version resource in the Windows program <target>: file and product version, company and
# product name, file description, copyright (the year of the source epoch) and original file
# name. A value not given is the build's setting of that name.
function(stub_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "STUB_VERSION;STUB_PUBLISHER;STUB_PRODUCT_NAME" "")
  foreach(var STUB_VERSION STUB_PUBLISHER STUB_PRODUCT_NAME)
    if(DEFINED ARG_${var})
      set(${var} "${ARG_${var}}")
    endif()
  endforeach()
  stub_check_version("${STUB_VERSION}")
  string(REPLACE "." "," numbers "${STUB_VERSION}")
  stub_source_epoch(epoch)
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")  # string(TIMESTAMP) reads it
  string(TIMESTAMP year "%Y" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  stub_rc_literal(version_text "${STUB_VERSION}")
  stub_rc_literal(publisher "${STUB_PUBLISHER}")
  stub_rc_literal(product "${STUB_PRODUCT_NAME}")
  stub_rc_literal(copyright "Copyright (C) ${year} ${STUB_PUBLISHER}")
  stub_rc_literal(file_name "${name}${CMAKE_EXECUTABLE_SUFFIX}")
  # US English, Unicode (0x0409, 1200): the block Explorer looks for first. FILEOS
  # VOS_NT_WINDOWS32, FILETYPE VFT_APP.
  set(text "// Generated from the build-time settings (cmake/release.cmake); do not edit.
LANGUAGE 0, 0
1 VERSIONINFO
FILEVERSION ${numbers}
PRODUCTVERSION ${numbers}
FILEFLAGSMASK 0x3f
FILEFLAGS 0x0
FILEOS 0x40004
FILETYPE 0x1
FILESUBTYPE 0x0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904b0\"
    BEGIN
      VALUE \"CompanyName\", ${publisher}
      VALUE \"FileDescription\", ${product}
      VALUE \"FileVersion\", ${version_text}
      VALUE \"InternalName\", ${file_name}
      VALUE \"LegalCopyright\", ${copyright}
      VALUE \"OriginalFilename\", ${file_name}
      VALUE \"ProductName\", ${product}
      VALUE \"ProductVersion\", ${version_text}
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  stub_write_if_changed(${file} "${text}")
  target_sources(${target} PRIVATE ${file})
  set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS "-c65001")
endfunction()

# stub_reproducible_release(): compiler and linker options that keep the build's folders and
# time out of a release program: source and build paths written as "." and "build" (__FILE__
# and the like), the PE time stamp the source epoch (the linker reads SOURCE_DATE_EPOCH), and
# archives without member dates, owners or modes.
function(stub_reproducible_release)
  add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
  stub_source_epoch(epoch)
  foreach(lang C CXX)
    set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} PARENT_SCOPE)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>" PARENT_SCOPE)
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>" PARENT_SCOPE)
    set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>" PARENT_SCOPE)
  endforeach()
  message(STATUS "Release time stamps from the source epoch ${epoch}")
endfunction()

# stub_section_between(<out var> <text> <start> <end>): the part of text from the line that
# starts with <start> up to (not including) the first <end> after it; empty when <start> is not
# there.
function(stub_section_between out text start end)
  set(part "")
  string(FIND "${text}" "${start}" from)
  if(from GREATER -1)
    string(SUBSTRING "${text}" ${from} -1 part)
    string(FIND "${part}" "${end}" to)
    if(to GREATER -1)
      string(SUBSTRING "${part}" 0 ${to} part)
    endif()
  endif()
  set(${out} "${part}" PARENT_SCOPE)
endfunction()

# stub_third_party_notices(<target>): THIRD-PARTY-NOTICES.txt beside the Windows program, with
# the licences of what it links statically: OpenSSL, libcurl and jsoncpp (their own licence
# files, which scripts/build-windows-deps.sh keeps with the libraries) and the compiler's
# runtime (GCC's runtime libraries and the MinGW-w64 runtime, from Debian's copyright files).
function(stub_third_party_notices target)
  set(deps "${STUB_WINDOWS_DEPS}")
  set(gcc_copyright /usr/share/doc/gcc-mingw-w64-base/copyright)
  set(mingw_copyright /usr/share/doc/mingw-w64-common/copyright)
  set(missing "")
  foreach(f ${deps}/versions.txt ${deps}/licenses/openssl.txt ${deps}/licenses/curl.txt
            ${deps}/licenses/jsoncpp.txt ${gcc_copyright} ${mingw_copyright})
    if(NOT EXISTS "${f}")
      list(APPEND missing "${f}")
    endif()
  endforeach()
  if(missing)
    set(level WARNING)
    if(STUB_RELEASE)
      set(level FATAL_ERROR)
    endif()
    message(${level} "No third-party notices for ${target}: missing ${missing} "
            "(scripts/build-windows-deps.sh keeps the libraries' licences)")
    return()
  endif()
  file(STRINGS ${deps}/versions.txt versions)
  foreach(line IN LISTS versions)
    if(line MATCHES "^([a-z]+) (.+)$")
      set(version_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(rule "================================================================================")
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(text "Third-party software in ${name}${CMAKE_EXECUTABLE_SUFFIX}

The program is linked statically with the software below (built from Debian's source
packages of the versions named); each part's licence and notices follow in full.

  - OpenSSL ${version_openssl}: Apache License 2.0
  - libcurl ${version_curl}: the curl licence
  - jsoncpp ${version_jsoncpp}: MIT licence (or public domain)
  - GCC's runtime libraries (libgcc, libstdc++): GPL 3 with the GCC Runtime Library Exception 3.1
  - the MinGW-w64 runtime: see its section
")
  foreach(part "OpenSSL ${version_openssl}|${deps}/licenses/openssl.txt"
               "libcurl ${version_curl}|${deps}/licenses/curl.txt"
               "jsoncpp ${version_jsoncpp}|${deps}/licenses/jsoncpp.txt")
    string(REPLACE "|" ";" part "${part}")
    list(GET part 0 title)
    list(GET part 1 file)
    file(READ "${file}" body)
    string(APPEND text "\n${rule}\n${title}\n${rule}\n\n${body}")
  endforeach()
  file(READ ${gcc_copyright} gcc)
  stub_section_between(runtime "${gcc}" "The following runtime libraries are licensed" "The libbacktrace library")
  stub_section_between(exception "${gcc}" "GCC RUNTIME LIBRARY EXCEPTION" "\nlibquadmath")
  if(runtime STREQUAL "" OR exception STREQUAL "")
    message(FATAL_ERROR "${gcc_copyright} no longer has the runtime library sections this build reads")
  endif()
  string(APPEND text "\n${rule}\nGCC runtime libraries (libgcc, libstdc++), from ${gcc_copyright}\n${rule}\n\n"
         "${runtime}\nThe GNU General Public License version 3: https://www.gnu.org/licenses/gpl-3.0.html\n\n"
         "${exception}")
  file(READ ${mingw_copyright} mingw)
  string(APPEND text "\n${rule}\nMinGW-w64 runtime, from ${mingw_copyright}\n${rule}\n\n${mingw}")
  stub_write_if_changed(${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps}/versions.txt)
endfunction()
