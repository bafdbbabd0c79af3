# The stop-signal policy that live play and rendering share.
add_library(host_signals ${CMAKE_CURRENT_LIST_DIR}/stop_signals.cpp)
target_include_directories(host_signals PUBLIC ${PROJECT_SOURCE_DIR})

add_executable(host_signals_tests ${CMAKE_CURRENT_LIST_DIR}/tests/stop_signals_test.cpp)
target_link_libraries(host_signals_tests PRIVATE host_signals GTest::gtest_main)
gtest_discover_tests(host_signals_tests)
