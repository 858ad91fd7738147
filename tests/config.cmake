# The bench records and their two XML files.
tv_gtest(config_files_test
  SOURCES config/config_test_support.cpp config/setpoint_file_test.cpp config/bench_file_test.cpp
  LIBS tv_config)
target_compile_definitions(config_files_test PRIVATE CONFIG_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/config/golden")

# Panel placement through the real toolkit and the program's own resource file.
tv_gtest(config_placement_test
  SOURCES config/config_test_support.cpp config/panel_placement_test.cpp
  LIBS tv_config)
target_compile_definitions(config_placement_test PRIVATE CONFIG_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/config/golden")
add_dependencies(config_placement_test tarvolen_uir)

# Both files through the built program, started and stopped in a scratch directory.
tv_gtest(config_program_run_test
  SOURCES config/config_test_support.cpp config/program_run_test.cpp
  LIBS tv_config)
target_compile_definitions(config_program_run_test PRIVATE CONFIG_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/config/golden")
add_dependencies(config_program_run_test tarvolen tarvolen_uir)
