# Query round trips of the inst driver against benchsim (raw TCP, VXI-11,
# pseudo-terminal), beside the floors and liblxi and pyvisa-py on the same
# simulator.
find_path(LXI_INCLUDE_DIR lxi.h)
find_library(LXI_LIBRARY lxi)
if(TARGET benchsim AND LXI_INCLUDE_DIR AND LXI_LIBRARY)
  add_executable(bench_driver ${CMAKE_CURRENT_SOURCE_DIR}/bench_driver.cpp)
  target_include_directories(bench_driver PRIVATE ${LXI_INCLUDE_DIR})
  target_link_libraries(bench_driver PRIVATE tv_driver tv_bench_table ${LXI_LIBRARY})
  target_compile_definitions(bench_driver PRIVATE BIN_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(bench_driver benchsim)
endif()
