# Rendering a tune to a file (play -o FILE): the entry's render, wired to the host.
set(play_render_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(play_entry ${play_render_dir}/entry/render_to_file.cpp)
target_link_libraries(play_entry PUBLIC playlib host_render stop_signals)

find_program(ADPLAY_PROGRAM adplay)
add_executable(play_render_tests ${play_render_dir}/tests/render_output_test.cpp)
target_link_libraries(play_render_tests PRIVATE play_entry platform_recorded_test testsupport
                      PkgConfig::SNDFILE GTest::gtest_main)
target_compile_definitions(play_render_tests PRIVATE ADPLAY_PROGRAM="${ADPLAY_PROGRAM}")
gtest_discover_tests(play_render_tests)

# The play program renders with -o FILE and shows its status line when playing live.
if(TARGET play)
  target_link_libraries(play PRIVATE play_entry)
  # Independent decoders for the lossy formats; a test without its decoder fails and says so.
  find_program(SOX_PROGRAM sox)
  find_program(OPUSDEC_PROGRAM opusdec)
  add_executable(play_render_program_tests
    ${play_render_dir}/tests/render_program_test.cpp
    ${play_render_dir}/tests/render_lossy_test.cpp)
  target_link_libraries(play_render_program_tests PRIVATE playlib testsupport PkgConfig::SNDFILE
                        GTest::gtest_main)
  target_compile_definitions(play_render_program_tests PRIVATE PLAY_PROGRAM="$<TARGET_FILE:play>"
                             SOX_PROGRAM="${SOX_PROGRAM}" OPUSDEC_PROGRAM="${OPUSDEC_PROGRAM}")
  add_dependencies(play_render_program_tests play)
  gtest_discover_tests(play_render_program_tests)
endif()
