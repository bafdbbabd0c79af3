# The live path's CPU use and latency, beside the bare software PC.
add_executable(live_bench ${CMAKE_CURRENT_LIST_DIR}/live_bench.cpp)
target_link_libraries(live_bench PRIVATE host_live machine platform testsupport)
