# Live output: SDL2 audio, terminal keys and signals, and the live machine over the
# software PC, with its tests.
add_library(host_live
  ${CMAKE_CURRENT_SOURCE_DIR}/sdl_audio.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/live_machine.cpp)
target_include_directories(host_live PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(host_live PUBLIC platform machine stop_signals PRIVATE PkgConfig::SDL2)

add_executable(host_live_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/terminal_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/live_machine_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/live_sdl_audio_test.cpp)
target_link_libraries(host_live_tests PRIVATE host_live platform testsupport GTest::gtest_main)
gtest_discover_tests(host_live_tests)
