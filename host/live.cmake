# Live output: SDL2 audio, terminal keys and signals, and the live machine over the
# software PC; with the chord demo and their tests.
add_library(host_live
  ${CMAKE_CURRENT_SOURCE_DIR}/sdl_audio.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/live_machine.cpp)
target_include_directories(host_live PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(host_live PUBLIC platform machine stop_signals PRIVATE PkgConfig::SDL2)

add_executable(chord_demo ${CMAKE_CURRENT_SOURCE_DIR}/chord_demo.cpp)
target_link_libraries(chord_demo PRIVATE adlib host_live platform)

add_executable(host_live_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/terminal_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/live_machine_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/live_sdl_audio_test.cpp)
target_link_libraries(host_live_tests PRIVATE host_live platform testsupport GTest::gtest_main)
gtest_discover_tests(host_live_tests)

# The demo run as a user runs it, on a pseudo-terminal.
add_executable(host_live_demo_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/live_demo_test.cpp)
target_link_libraries(host_live_demo_tests PRIVATE testsupport GTest::gtest_main)
target_compile_definitions(host_live_demo_tests PRIVATE CHORD_DEMO_PATH="$<TARGET_FILE:chord_demo>")
add_dependencies(host_live_demo_tests chord_demo)
gtest_discover_tests(host_live_demo_tests)
