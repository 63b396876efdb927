# The corpus of real files (SARNIC_CORPUS_DIR) lives outside the repository.
# Without it every test that reads it skips and ctest still passes, so say so
# at configure time, refuse to go on under CI, and list a skipped (or, under
# CI, failed) test in every ctest summary.
#
# Included from the top level after the tests; also run as a script by the
# corpus.present test: cmake -DCORPUS_DIR=... -P corpus.cmake

set(corpus_hint "(the shared corpus, expected beside the repository as ../shared/corpus/open, or named by SARNIC_CORPUS_DIR)")

if(CMAKE_SCRIPT_MODE_FILE)
  if(IS_DIRECTORY "${CORPUS_DIR}")
    message(STATUS "corpus found at ${CORPUS_DIR}")
  elseif(DEFINED ENV{CI})
    message(FATAL_ERROR "corpus missing: ${CORPUS_DIR} ${corpus_hint}")
  else()
    message(STATUS "corpus missing: ${CORPUS_DIR}: the corpus tests skip")
  endif()
  return()
endif()

if(NOT IS_DIRECTORY "${SARNIC_CORPUS_DIR}")
  set(corpus_message
      "No corpus at ${SARNIC_CORPUS_DIR} ${corpus_hint}. "
      "The tests over its files (over 200) will not run, and ctest will still report success.")
  if(DEFINED ENV{CI})
    message(FATAL_ERROR ${corpus_message} " CI is set: a CI run needs the corpus.")
  endif()
  message(WARNING ${corpus_message})
endif()

add_test(NAME corpus.present
  COMMAND ${CMAKE_COMMAND} -DCORPUS_DIR=${SARNIC_CORPUS_DIR} -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(corpus.present PROPERTIES SKIP_REGULAR_EXPRESSION "corpus missing: .*: the corpus tests skip")
# ... and that check does fail under CI.
add_test(NAME corpus.required_under_ci
  COMMAND ${CMAKE_COMMAND} -E env CI=1
          ${CMAKE_COMMAND} -DCORPUS_DIR=${CMAKE_CURRENT_BINARY_DIR}/no-such-corpus
          -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(corpus.required_under_ci PROPERTIES WILL_FAIL TRUE)
