# End to end: the tarvolen program, its start-up, event loop and shutdown in a
# process of its own with an operator at its widgets, on benchsim.
#
# tv_operated(<program> <main source> <test> <test source> <definition naming the program>)
# The operated program lives beside tarvolen, where it finds Tarvolen.uir.
function(tv_operated program main test testSource binaryDefinition)
  add_executable(${program} ${main} e2e/operator_script.cpp)
  target_link_libraries(${program} PRIVATE tv_app tv_operator_steps)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
  add_dependencies(${program} tarvolen_uir)

  tv_gtest(${test} SOURCES ${testSource} app/app_fixture.cpp LIBS tv_app tv_operator_steps tv_instruments_fixture)
  add_dependencies(${test} ${program} benchsim)
  target_compile_definitions(${test} PRIVATE BUNDLE="${CMAKE_BINARY_DIR}/app/Tarvolen.uir"
    ${binaryDefinition}="$<TARGET_FILE:${program}>")
endfunction()

if(TARGET tarvolen_uir)
  # Set-points typed, Apply, a campaign to its end, a second stopped, Quit.
  tv_operated(tarvolen_operated e2e/operated_main.cpp e2e_test e2e/e2e_test.cpp OPERATED_BINARY)
  # The program dying mid-campaign: a crash, an abort, an uncaught exception, a
  # stack overflow, kill -9.
  tv_operated(tarvolen_crashing e2e/crashing_main.cpp crash_test e2e/crash_test.cpp CRASHING_BINARY)

  # The bench held in one state for the screenshots of scripts/status_screenshots.sh.
  add_executable(tarvolen_posed e2e/posed_main.cpp e2e/operator_script.cpp)
  target_link_libraries(tarvolen_posed PRIVATE tv_app tv_operator_steps)
  set_target_properties(tarvolen_posed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
  add_dependencies(tarvolen_posed tarvolen_uir)
  # The window signalled mid-campaign, held running by the posed operator.
  add_dependencies(e2e_test tarvolen_posed)
  target_compile_definitions(e2e_test PRIVATE POSED_BINARY="$<TARGET_FILE:tarvolen_posed>")
endif()

if(TARGET tarvolen_uir)
  # The watchdog: tarvolen --run killed or stopped mid-campaign on each of
  # benchsim's transports, and two runs on one bench.
  tv_gtest(watchdog_test SOURCES e2e/watchdog_test.cpp app/app_fixture.cpp LIBS tv_app tv_campaign_bench Qt6::Core)
  add_dependencies(watchdog_test tarvolen tarvolen-watchdog benchsim)
  target_compile_definitions(watchdog_test PRIVATE BUNDLE="${CMAKE_BINARY_DIR}/app/Tarvolen.uir"
    TARVOLEN_BINARY="$<TARGET_FILE:tarvolen>" WATCHDOG_BINARY="$<TARGET_FILE:tarvolen-watchdog>")
endif()
