# Start-up to a painted main window, and plotting many points.
if(TARGET tarvolen_uir)
  add_executable(startup_bench ${CMAKE_CURRENT_SOURCE_DIR}/startup.cpp)
  target_link_libraries(startup_bench PRIVATE tv_app tv_bench_table)
  add_dependencies(startup_bench tarvolen_uir)
  target_compile_definitions(startup_bench PRIVATE BUNDLE="${CMAKE_BINARY_DIR}/app/Tarvolen.uir")
endif()

add_executable(startup_plot_bench ${CMAKE_CURRENT_SOURCE_DIR}/startup_plot.cpp)
target_link_libraries(startup_plot_bench PRIVATE tv_toolkit)
target_compile_definitions(startup_plot_bench PRIVATE
  FIXTURE_BUNDLE="${CMAKE_BINARY_DIR}/tests/toolkit_fixture.uir")
if(TARGET toolkit_fixture_uir)
  add_dependencies(startup_plot_bench toolkit_fixture_uir)
endif()
