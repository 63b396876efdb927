# Builds the C programs the README shows, as C99 with warnings as errors,
# against the libraries of this build, then runs them: the encoder writes a
# file, the player decodes it, and the player's output must hold every
# sample the encoder was given.
#   cmake -DREADME=... -DWORK=... -DCC=... "-DCFLAGS=..." "-DLDFLAGS=..."
#         -DINCLUDE=... "-DLIBS=<lib>;<lib>..." -DSAMPLES=<bytes> -P readme_examples.cmake
cmake_minimum_required(VERSION 3.25)
# awk, not CMake lists: the code is full of semicolons.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND awk -v dir=${WORK}
          "/^```c$/ { n++; on = 1; next } /^```$/ { on = 0 } on { print > (dir \"/example\" n \".c\") }"
          "${README}"
  RESULT_VARIABLE rc)
file(GLOB sources "${WORK}/example*.c")
list(LENGTH sources count)
if(NOT rc EQUAL 0 OR count LESS 2)
  message(FATAL_ERROR "expected the player and the encoder in ${README}, found ${count} C blocks")
endif()
separate_arguments(cflags UNIX_COMMAND "${CFLAGS}")
separate_arguments(ldflags UNIX_COMMAND "${LDFLAGS}")
set(rpaths "")
foreach(lib ${LIBS})
  get_filename_component(dir "${lib}" DIRECTORY)
  list(APPEND rpaths "-Wl,-rpath,${dir}")
endforeach()
set(player "")
set(encoder "")
foreach(src ${sources})
  string(REGEX REPLACE "[.]c$" "" exe "${src}")
  execute_process(
    COMMAND "${CC}" -std=c99 -Wall -Wextra -Werror -pedantic ${cflags} "-I${INCLUDE}" "${src}"
            -o "${exe}" ${ldflags} ${LIBS} ${rpaths} -lm
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "README example ${src} does not build:\n${err}")
  endif()
  file(STRINGS "${src}" uses REGEX "ov_fopen|vorbis_encode_init_vbr")
  if(uses MATCHES "ov_fopen")
    set(player "${exe}")
  elseif(uses MATCHES "vorbis_encode_init_vbr")
    set(encoder "${exe}")
  endif()
endforeach()
if(NOT player OR NOT encoder)
  message(FATAL_ERROR "the README lost its player or its encoder example")
endif()
execute_process(COMMAND "${encoder}" "${WORK}/tone.ogg" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the encoder example failed (${rc})")
endif()
execute_process(COMMAND "${player}" "${WORK}/tone.ogg" OUTPUT_FILE "${WORK}/tone.pcm"
                RESULT_VARIABLE rc ERROR_QUIET)
file(SIZE "${WORK}/tone.pcm" size)
if(NOT rc EQUAL 0 OR NOT size EQUAL SAMPLES)
  message(FATAL_ERROR "the player example gave ${size} bytes (exit ${rc}), not ${SAMPLES}")
endif()
