# Live play through a private PulseAudio server, recorded from its null sink, against a
# render of the same tune, with a plain SDL program on the same server as the timing
# reference. The tests start the server, a recorder and busy loops on every core, so they
# run alone.
add_executable(queued_tone ${CMAKE_CURRENT_LIST_DIR}/tests/queued_tone.cpp)
target_link_libraries(queued_tone PRIVATE PkgConfig::SDL2)

add_executable(play_sound_server_tests ${CMAKE_CURRENT_LIST_DIR}/tests/live_sound_server_test.cpp)
target_link_libraries(play_sound_server_tests PRIVATE testsupport tunefile PkgConfig::SNDFILE
                      GTest::gtest_main)
target_compile_definitions(play_sound_server_tests PRIVATE
  PLAY_PROGRAM="$<TARGET_FILE:play>" QUEUED_TONE_PROGRAM="$<TARGET_FILE:queued_tone>")
add_dependencies(play_sound_server_tests play queued_tone)
gtest_discover_tests(play_sound_server_tests PROPERTIES RUN_SERIAL TRUE TIMEOUT 120)
