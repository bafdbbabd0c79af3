# cmake -DGROFF=<groff> -DPAGE=<page.1> -P check_man_page.cmake
# Formats the page with every warning on; any warning, or a failure to run, fails the check.
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
  RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GROFF} could not format ${PAGE} (${status}): ${warnings}")
endif()
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE} has warnings:\n${warnings}")
endif()
