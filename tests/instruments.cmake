# The instrument command sets, against benchsim and loopback peers, with the
# panels of Tarvolen.uir loaded offscreen.
add_library(tv_instruments_fixture STATIC instruments/fixture.cpp)
target_link_libraries(tv_instruments_fixture PUBLIC tv_instruments tv_toolkit tv_driver tv_model GTest::gtest)

foreach(test load_power pm afg_phase disconnected failed_exchange profile)
  tv_gtest(instruments_${test} SOURCES instruments/${test}_test.cpp LIBS tv_instruments_fixture)
  # Once more in the operators' locale, which writes numbers with a decimal
  # comma; the fixture fails the run when that locale is not installed.
  add_test(NAME instruments_${test}_decimal_comma COMMAND instruments_${test})
  set_tests_properties(instruments_${test}_decimal_comma PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;TV_BIN_DIR=${CMAKE_BINARY_DIR};TV_SOURCE_DIR=${CMAKE_SOURCE_DIR};LC_ALL=fr_FR.UTF-8;TV_DECIMAL_COMMA=1")
  foreach(needed benchsim tarvolen_uir)
    if(TARGET ${needed})
      add_dependencies(instruments_${test} ${needed})
    endif()
  endforeach()
endforeach()
# The window during a wait on a silent instrument.
tv_gtest(instruments_wait SOURCES instruments/instrument_wait_test.cpp LIBS tv_instruments_fixture)
foreach(needed benchsim tarvolen_uir)
  if(TARGET ${needed})
    add_dependencies(instruments_wait ${needed})
  endif()
endforeach()
# How the instrument layer reports faults: readings, confirmations, a write
# whose connection breaks.
tv_gtest(instruments_faults SOURCES instruments/instrument_fault_test.cpp LIBS tv_instruments_fixture)
foreach(needed benchsim tarvolen_uir)
  if(TARGET ${needed})
    add_dependencies(instruments_faults ${needed})
  endif()
endforeach()
