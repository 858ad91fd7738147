# Start-up to a painted main window.
if(TARGET tarvolen_uir)
  add_executable(startup_bench ${CMAKE_CURRENT_SOURCE_DIR}/startup.cpp)
  target_link_libraries(startup_bench PRIVATE tv_app tv_bench_table)
  add_dependencies(startup_bench tarvolen_uir)
  target_compile_definitions(startup_bench PRIVATE BUNDLE="${CMAKE_BINARY_DIR}/app/Tarvolen.uir")
endif()

