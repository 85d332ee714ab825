# Copies src/ to WORK, adds one include line to one file and runs the layering check on the copy,
# printing what it says; the test that runs this expects the check to name the planted fault.
#   cmake -DSRC=<src> -DRESOURCES=<resources> -DWORK=<folder> -DFILE=<file under src> -DLINE=<include line> -P plant.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(COPY ${SRC}/ DESTINATION ${WORK})
if(NOT EXISTS ${WORK}/${FILE})
  message(FATAL_ERROR "no file ${FILE} to plant an include in")
endif()
file(APPEND ${WORK}/${FILE} "\n${LINE}\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSRC=${WORK} -DRESOURCES=${RESOURCES} -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed the planted include")
endif()
