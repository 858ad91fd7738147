# Finding instruments: how long a search takes against benchsim on loopback.
add_executable(bench_discover ${CMAKE_CURRENT_SOURCE_DIR}/bench_discover.cpp)
target_link_libraries(bench_discover PRIVATE tv_driver tv_bench_table)
target_compile_definitions(bench_discover PRIVATE BIN_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_discover benchsim)
