# Results read back: the data-file reader on the program's own files (written
# by a campaign on benchsim) and on damaged or foreign ones; reopened
# campaigns, their plots and reports. Also under a decimal-comma locale.
foreach(test dat_file results results_view)
  tv_gtest(results_${test} SOURCES results/${test}_test.cpp LIBS tv_campaign_bench tv_panels)
  add_test(NAME results_${test}_fr COMMAND results_${test})
  set_tests_properties(results_${test}_fr PROPERTIES ENVIRONMENT
    "LC_ALL=fr_FR.UTF-8;QT_QPA_PLATFORM=offscreen;TV_BIN_DIR=${CMAKE_BINARY_DIR};TV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  foreach(needed benchsim tarvolen_uir)
    if(TARGET ${needed})
      add_dependencies(results_${test} ${needed})
    endif()
  endforeach()
endforeach()
