# Where play goes, and the Debian package that scripts/package.sh makes with CPack.
#
# The package installs into /usr, where Debian's sox already has /usr/bin/play and
# /usr/share/man/man1/play.1.gz. Two packages may not ship one file, and one command name
# should not run two different programs, so with PACKAGE_LAYOUT our play keeps its name in
# a folder of its own, lib/scorewright/bin/play (for PATH=/usr/lib/scorewright/bin:$PATH),
# and bin/scorewright-play, a link to it, is the command on the PATH, with its manual page
# as scorewright-play.1. Other installs (/usr/local, ~/.local) put play in bin as it is.
if(PACKAGE_LAYOUT)
  set(PLAY_INSTALL_DIR lib/${PROJECT_NAME}/bin)
  set(PLAY_COMMAND_NAME ${PROJECT_NAME}-play)
else()
  set(PLAY_INSTALL_DIR ${CMAKE_INSTALL_BINDIR})
  set(PLAY_COMMAND_NAME play)
endif()

# The link bin/scorewright-play -> ../lib/scorewright/bin/play, made here and installed as it is.
function(install_play_link)
  if(NOT PACKAGE_LAYOUT)
    return()
  endif()
  set(link ${PROJECT_BINARY_DIR}/${PLAY_COMMAND_NAME})
  file(RELATIVE_PATH target ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${PLAY_INSTALL_DIR}/play)
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# DEBFULLNAME and DEBEMAIL name whoever builds the package, as for Debian's own tools.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(default_maintainer "scorewright maintainers <scorewright@localhost>")
endif()
set(PACKAGE_MAINTAINER "${default_maintainer}" CACHE STRING "The package's Maintainer line")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SND tunes: convert to MIDI, play on an emulated FM chip")
# The lines after the summary; CPack indents them as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
Three command-line programs for SND tune files, small tunes of three monophonic
parts: scorewright converts a tune into a Standard MIDI File; scorewright-play
plays it on an emulated FM synthesis chip and/or PC speaker, live or into a
WAV, FLAC, Ogg, Opus, MP3 or VGM file; tunec compiles tunes from a text
notation. Example tunes and the notation's reference are in
/usr/share/doc/scorewright/examples.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# play loads SDL2 only when it plays through it, so dpkg-shlibdeps does not see it; the
# dependencies it finds are added after this one.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0")
# Debian keeps manual pages compressed; CPack installs them as they are, so they are
# compressed in its staging folder before it packs it.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/compress_manual_pages.cmake)
# Only a build laid out for the package gets CPack's targets: a package from any other build
# would put play where sox has its own.
if(PACKAGE_LAYOUT)
  include(CPack)
endif()

# The test builds the package as scripts/package.sh does, in a folder of its own, and looks
# into it. Without dpkg-dev (dpkg-shlibdeps) or file it is skipped, except under CI.
function(add_package_test)
  add_test(NAME debian_package
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/check_package.sh ${PROJECT_BINARY_DIR}/package_test
      ${PROJECT_VERSION})
  set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endfunction()
