# Runs a table generator and fails unless its output equals the checked-in
# table:  cmake -DGENERATOR=<program> -DTABLE=<source> -P table_fresh.cmake
execute_process(COMMAND "${GENERATOR}" OUTPUT_VARIABLE made RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${rc})")
endif()
file(READ "${TABLE}" kept)
if(NOT made STREQUAL kept)
  message(FATAL_ERROR "${TABLE} is not what ${GENERATOR} writes; regenerate it:\n  ${GENERATOR} > ${TABLE}")
endif()
message(STATUS "${TABLE} matches its generator")
