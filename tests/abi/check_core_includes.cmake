# Proves that no source or header of the codec's decode core includes a
# header of its encode side; registry.cpp, which fills the encode slots of
# the operation sets, is the one unit allowed to.
#   cmake -DSARNIC_DIR=<source>/sarnic -P check_core_includes.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB files "${SARNIC_DIR}/*.cpp" "${SARNIC_DIR}/*.h")
list(FILTER files EXCLUDE REGEX "/registry\\.cpp$")
if(NOT files)
  message(FATAL_ERROR "no core files under ${SARNIC_DIR}: nothing was checked")
endif()
set(bad "")
foreach(f ${files})
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(enc|templates)/")
  foreach(line ${lines})
    get_filename_component(name "${f}" NAME)
    list(APPEND bad "${name}: ${line}")
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "the decode core includes encode-side headers:\n  ${text}")
endif()
