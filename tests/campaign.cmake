# The campaign: its rules on their own, and whole campaigns against benchsim
# through the fast clock. Each also runs under a decimal-comma locale: the
# files and instrument commands must keep their decimal points.
add_library(tv_campaign_bench STATIC campaign/campaign_bench.cpp)
target_link_libraries(tv_campaign_bench PUBLIC tv_campaign tv_instruments_fixture)

foreach(test rules campaign stops bad_input resume_files point_limits disk_sync resume_rows settle)
  tv_gtest(campaign_${test} SOURCES campaign/${test}_test.cpp LIBS tv_campaign_bench)
  add_test(NAME campaign_${test}_fr COMMAND campaign_${test})
  set_tests_properties(campaign_${test}_fr PROPERTIES ENVIRONMENT
    "LC_ALL=fr_FR.UTF-8;QT_QPA_PLATFORM=offscreen;TV_BIN_DIR=${CMAKE_BINARY_DIR};TV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  foreach(needed benchsim tarvolen_uir)
    if(TARGET ${needed})
      add_dependencies(campaign_${test} ${needed})
    endif()
  endforeach()
endforeach()

# The pre-flight check on set-point records alone: no instrument, no panel
# (the campaign bench gives it its sound campaign).
tv_gtest(campaign_preflight SOURCES campaign/preflight_test.cpp LIBS tv_campaign_bench)

# Error bounds against hand-computed values, written, read back, drawn and reported.
tv_gtest(campaign_error_bounds SOURCES campaign/error_bounds_test.cpp LIBS tv_campaign_bench)
if(TARGET tarvolen_uir)
  add_dependencies(campaign_error_bounds tarvolen_uir)
endif()
# Instrument faults against benchsim, one row per fault and moment.
tv_gtest(campaign_fault_table SOURCES campaign/fault_table_test.cpp LIBS tv_campaign_bench)
foreach(needed benchsim tarvolen_uir)
  if(TARGET ${needed})
    add_dependencies(campaign_fault_table ${needed})
  endif()
endforeach()

# The campaigns a crash left without their STOP, on a scratch tree.
tv_gtest(campaign_interrupted SOURCES campaign/interrupted_test.cpp LIBS tv_campaign tv_instruments_fixture)

# The main campaigns on a bench that answers only the queries its command sets
# name, and on today's simulator; the faults such a bench shows through the meter.
tv_gtest(campaign_strict_bench SOURCES campaign/strict_bench_test.cpp LIBS tv_campaign_bench)
foreach(needed benchsim tarvolen_uir)
  if(TARGET ${needed})
    add_dependencies(campaign_strict_bench ${needed})
  endif()
endforeach()
