# End to end: the tarvolen program, its start-up, event loop and shutdown in a
# process of its own with an operator at its widgets, on benchsim.
if(TARGET tarvolen_uir)
  # The operated program lives beside tarvolen, where it finds Tarvolen.uir.
  add_executable(tarvolen_operated e2e/operated_main.cpp)
  target_link_libraries(tarvolen_operated PRIVATE tv_app tv_operator_steps)
  set_target_properties(tarvolen_operated PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
  add_dependencies(tarvolen_operated tarvolen_uir)

  tv_gtest(e2e_test SOURCES e2e/e2e_test.cpp app/app_fixture.cpp
    LIBS tv_app tv_operator_steps tv_instruments_fixture)
  add_dependencies(e2e_test tarvolen_operated benchsim)
  target_compile_definitions(e2e_test PRIVATE BUNDLE="${CMAKE_BINARY_DIR}/app/Tarvolen.uir"
    OPERATED_BINARY="$<TARGET_FILE:tarvolen_operated>")
endif()

# The program dying mid-campaign: a crash, an abort, an uncaught exception, a
# stack overflow, kill -9.
if(TARGET tarvolen_uir)
  add_executable(tarvolen_crashing e2e/crashing_main.cpp)
  target_link_libraries(tarvolen_crashing PRIVATE tv_app tv_operator_steps)
  set_target_properties(tarvolen_crashing PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
  add_dependencies(tarvolen_crashing tarvolen_uir)

  tv_gtest(crash_test SOURCES e2e/crash_test.cpp app/app_fixture.cpp
    LIBS tv_app tv_operator_steps tv_instruments_fixture)
  add_dependencies(crash_test tarvolen_crashing benchsim)
  target_compile_definitions(crash_test PRIVATE BUNDLE="${CMAKE_BINARY_DIR}/app/Tarvolen.uir"
    CRASHING_BINARY="$<TARGET_FILE:tarvolen_crashing>")
endif()
