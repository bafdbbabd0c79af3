# Render speed of play -o into each format, beside the bare FM core.
add_executable(render_bench ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp)
target_link_libraries(render_bench PRIVATE play_entry machine)
target_compile_definitions(render_bench PRIVATE EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
