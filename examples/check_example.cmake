# Compiles an example tune again and checks that the committed .snd file is what its notation
# gives, that its three parts are equally long and that it plays for 30 to 90 seconds.
execute_process(
  COMMAND ${TUNEC} --equal-parts --summary ${NOTATION} ${REGENERATED}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE summary
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tunec failed on ${NOTATION}:\n${errors}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${REGENERATED}
  RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not what ${NOTATION} compiles to; "
          "rebuild the target update_example_tunes and commit the result")
endif()

# "part 1: 143 notes, 3072 ticks, 55.296 s"
if(NOT summary MATCHES "part 1: [0-9]+ notes, ([0-9]+) ticks")
  message(FATAL_ERROR "unexpected summary from tunec:\n${summary}")
endif()
set(ticks ${CMAKE_MATCH_1})
math(EXPR milliseconds "${ticks} * 18")
if(milliseconds LESS 30000 OR milliseconds GREATER 90000)
  message(FATAL_ERROR "${NOTATION} plays for ${milliseconds} ms, outside 30 to 90 s")
endif()
message(STATUS "${NOTATION}: ${milliseconds} ms, matches ${COMMITTED}")
