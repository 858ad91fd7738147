# The bench records and their two XML files.
add_library(config_test_support STATIC config/config_test_support.cpp)
target_link_libraries(config_test_support PUBLIC tv_config GTest::gtest)
target_compile_definitions(config_test_support PRIVATE CONFIG_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/config/golden")

tv_gtest(config_files_test
  SOURCES config/setpoint_file_test.cpp config/bench_file_test.cpp config/unreadable_file_test.cpp
          config/file_reading_test.cpp
  LIBS config_test_support)

# Panel placement through the real toolkit and the program's own resource file.
tv_gtest(config_placement_test SOURCES config/panel_placement_test.cpp LIBS config_test_support)
add_dependencies(config_placement_test tarvolen_uir)

# Both files through the built program, started and stopped in a scratch directory.
tv_gtest(config_program_run_test SOURCES config/program_run_test.cpp LIBS config_test_support)
add_dependencies(config_program_run_test tarvolen tarvolen_uir)
