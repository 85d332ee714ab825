# Turns PNG files into a C++ fragment: one byte array per file and a table of (id, bytes, size).
# Run as: cmake -DOUT=<file> -DPNG_DIR=<folder of <id>.png> -DIDS=<id>,<id>,... -P embed.cmake
if(NOT OUT OR NOT PNG_DIR OR NOT IDS)
  message(FATAL_ERROR "embed.cmake needs OUT, PNG_DIR and IDS")
endif()
string(REPLACE "," ";" IDS "${IDS}")

set(_arrays "")
set(_table "")
foreach(_id IN LISTS IDS)
  if(NOT _id MATCHES "^[0-9]+$")
    message(FATAL_ERROR "embed.cmake: id '${_id}' is not a number")
  endif()
  set(_path "${PNG_DIR}/${_id}.png")
  file(READ "${_path}" _hex HEX)
  string(LENGTH "${_hex}" _len)
  if(_len EQUAL 0)
    message(FATAL_ERROR "embed.cmake: ${_path} is empty")
  endif()
  # 16 bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " _bytes "${_bytes}")
  string(APPEND _arrays "const unsigned char kPng${_id}[] = {\n    ${_bytes}\n};\n")
  string(APPEND _table "    {${_id}, kPng${_id}, sizeof kPng${_id}},\n")
endforeach()

set(_text "// Generated from the PNG files by resources/embed.cmake; do not edit.\n${_arrays}\nconst EmbeddedEntry kPngEntries[] = {\n${_table}};\n")
file(WRITE "${OUT}" "${_text}")
