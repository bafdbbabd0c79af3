# cmake -DPAGE=<page.1> -P check_man_page.cmake
# Formats the page with every warning on; any warning, or a failure to run, fails the check.
# groff is looked up on PATH when the check runs, as the tests look up every program of
# another package they run (testsupport/installed_program.h), and its absence fails it.
find_program(GROFF groff)
if(NOT GROFF)
  message(FATAL_ERROR
    "groff is not installed: install the Debian package groff-base (scripts/setup.sh)")
endif()
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
  RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GROFF} could not format ${PAGE} (${status}): ${warnings}")
endif()
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE} has warnings:\n${warnings}")
endif()
