# The watchdog: SIGKILL of tarvolen --run mid-campaign to the supply's off command.
if(TARGET tarvolen_uir)
  add_executable(bench_watchdog ${CMAKE_CURRENT_SOURCE_DIR}/watchdog.cpp ${CMAKE_CURRENT_SOURCE_DIR}/transcript.cpp ${CMAKE_SOURCE_DIR}/tests/app/app_fixture.cpp)
  target_link_libraries(bench_watchdog PRIVATE tv_app tv_campaign_bench tv_bench_table)
  target_compile_definitions(bench_watchdog PRIVATE BUNDLE="${CMAKE_BINARY_DIR}/app/Tarvolen.uir"
    TARVOLEN_BINARY="$<TARGET_FILE:tarvolen>" BIN_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(bench_watchdog tarvolen tarvolen-watchdog benchsim)
endif()
