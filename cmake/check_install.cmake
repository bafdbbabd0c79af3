# cmake -DBUILD=<build dir> -DPREFIX=<scratch prefix> -DVERSION=<x.y.z> -DPLAY_COMMAND=<name>
#   -P check_install.cmake
# Installs the build into a scratch prefix, as `cmake --install <build> --prefix <prefix>` does,
# and checks that the programs, their manual pages and the examples are in place and that the
# installed programs run. PLAY_COMMAND is the name play is installed under (see
# cmake/packaging.cmake).
set(programs scorewright play tunec)
file(REMOVE_RECURSE ${PREFIX})

# Naming the component, which holds every install rule, makes the list of installed files go
# into install_manifest_Unspecified.txt: build/install_manifest.txt stays that of the real
# install, which may belong to root after a sudo install.
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --component Unspecified
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}): ${errors}")
endif()

foreach(program IN LISTS programs)
  set(command ${program})
  if(program STREQUAL play)
    set(command ${PLAY_COMMAND})
  endif()
  set(page ${PREFIX}/share/man/man1/${command}.1)
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "no manual page ${page}")
  endif()
  set(installed ${PREFIX}/bin/${command})
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "no program ${installed}")
  endif()
  execute_process(COMMAND ${installed} --version
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "${program} ${VERSION}\n" OR NOT err STREQUAL "")
    message(FATAL_ERROR "${installed} --version gave status ${status}, output '${out}', "
                        "errors '${err}'")
  endif()
endforeach()
# The notation's page is a file format's, in section 5; where man is installed, it shows it.
set(notation_page ${PREFIX}/share/man/man5/tune.5)
if(NOT EXISTS ${notation_page})
  message(FATAL_ERROR "no manual page ${notation_page}")
endif()
find_program(MAN_PROGRAM man)
if(MAN_PROGRAM)
  execute_process(COMMAND ${MAN_PROGRAM} -M ${PREFIX}/share/man -P cat 5 tune
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT out MATCHES "the text notation of tunes")
    message(FATAL_ERROR "man 5 tune under ${PREFIX} gave status ${status}:\n${out}")
  endif()
endif()

foreach(doc README.md greensleeves.tune greensleeves.snd)
  if(NOT EXISTS ${PREFIX}/share/doc/scorewright/examples/${doc})
    message(FATAL_ERROR "no ${PREFIX}/share/doc/scorewright/examples/${doc}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
