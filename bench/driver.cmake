# Query round trips of the inst driver against benchsim (raw TCP and VXI-11),
# beside a bare socket and pyvisa-py on the same servers, and the time a
# silent instrument takes to fail initcom.
add_executable(bench_driver ${CMAKE_CURRENT_SOURCE_DIR}/bench_driver.cpp)
target_link_libraries(bench_driver PRIVATE tv_instruments tv_driver_peers)
if(TARGET benchsim)
  add_dependencies(bench_driver benchsim)
endif()
