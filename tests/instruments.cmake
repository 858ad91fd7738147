# The instrument command sets, against benchsim and loopback peers, with the
# panels of Tarvolen.uir loaded offscreen.
add_library(tv_instruments_fixture STATIC instruments/fixture.cpp)
target_link_libraries(tv_instruments_fixture PUBLIC tv_instruments tv_toolkit tv_driver tv_model)

foreach(test load_power pm afg_phase disconnected)
  tv_gtest(instruments_${test} SOURCES instruments/${test}_test.cpp LIBS tv_instruments_fixture)
  foreach(needed benchsim tarvolen_uir)
    if(TARGET ${needed})
      add_dependencies(instruments_${test} ${needed})
    endif()
  endforeach()
endforeach()
