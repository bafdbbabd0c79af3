# Rendering to files: sound files (libsndfile), VGM register logs, the file machine that
# runs the software PC without a device, and the status line shown on a terminal.
set(render_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(host_render
  ${render_dir}/sound_file.cpp
  ${render_dir}/vgm_writer.cpp
  ${render_dir}/status_line.cpp
  ${render_dir}/sounding_notes.cpp
  ${render_dir}/file_machine.cpp)
target_include_directories(host_render PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(host_render PUBLIC machine platform stop_signals pitchnames wholefile
                      PRIVATE PkgConfig::SNDFILE)

add_executable(host_render_tests
  ${render_dir}/tests/render_sound_file_test.cpp
  ${render_dir}/tests/render_vgm_test.cpp
  ${render_dir}/tests/render_status_line_test.cpp
  ${render_dir}/tests/render_sounding_notes_test.cpp
  ${render_dir}/tests/render_file_machine_test.cpp)
target_link_libraries(host_render_tests PRIVATE host_render testsupport PkgConfig::SNDFILE
                      GTest::gtest_main)
gtest_discover_tests(host_render_tests)
