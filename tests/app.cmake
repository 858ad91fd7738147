# Start-up, shutdown and command dispatch with the real forms: in the test
# process, and as the tarvolen program itself where exit statuses matter.
if(TARGET tarvolen_uir)
  set(APP_TEST_FILES
    BUNDLE="${CMAKE_BINARY_DIR}/app/Tarvolen.uir"
    BUNDLE_WITHOUT_INFO="${CMAKE_BINARY_DIR}/tests/Tarvolen_without_INFO.uir")

  # The operator's steps on the real widgets, shared with the operated
  # program of the end-to-end test (tests/e2e.cmake).
  add_library(tv_operator_steps STATIC app/operator_steps.cpp)
  target_link_libraries(tv_operator_steps PUBLIC tv_toolkit tv_campaign_bench Qt6::Test)

  tv_gtest(app_startup_test
    SOURCES app/app_fixture.cpp app/startup_test.cpp app/dispatch_test.cpp
      app/measure_panel_test.cpp
      app/port_panel_test.cpp
      app/setpoint_panel_test.cpp
      app/view_menu_test.cpp
      app/preflight_view_test.cpp
      app/refused_setpoints_test.cpp
      app/during_campaign_test.cpp
      app/operator_test.cpp
      app/placement_on_screen_test.cpp
      app/reconnect_test.cpp
      app/keyboard_test.cpp
      app/status_strip_test.cpp
    LIBS tv_app tv_operator_steps tv_instruments_fixture Qt6::Test)
  add_dependencies(app_startup_test tarvolen_uir benchsim)
  target_compile_definitions(app_startup_test PRIVATE ${APP_TEST_FILES})

  # The watchdog's silence on the window, with the real watchdog: the test
  # program lives beside it, where the program looks for it.
  tv_gtest(app_watchdog_alarm_test SOURCES app/app_fixture.cpp app/watchdog_alarm_test.cpp
    LIBS tv_app tv_operator_steps tv_instruments_fixture Qt6::Test)
  set_target_properties(app_watchdog_alarm_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
  add_dependencies(app_watchdog_alarm_test tarvolen_uir tarvolen-watchdog benchsim)
  target_compile_definitions(app_watchdog_alarm_test PRIVATE ${APP_TEST_FILES})

  tv_gtest(app_process_test SOURCES app/process_test.cpp LIBS Qt6::Core)
  add_dependencies(app_process_test tarvolen tarvolen_uir tarvolen_uir_without_info)
  target_compile_definitions(app_process_test PRIVATE ${APP_TEST_FILES}
    TARVOLEN_BINARY="$<TARGET_FILE:tarvolen>" BENCHSIM_BINARY="$<TARGET_FILE:benchsim>"
    CMAKE_COMMAND="${CMAKE_COMMAND}" TV_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(app_process_test benchsim)
endif()

if(TARGET tarvolen_uir)
  # The main window on the screens benches have, one run of the test program
  # per screen size (offscreen, with that screen).
  tv_gtest(app_screen_test SOURCES app/app_fixture.cpp app/screen_size_test.cpp
    LIBS tv_app tv_operator_steps tv_instruments_fixture Qt6::Test)
  add_dependencies(app_screen_test tarvolen_uir benchsim)
  target_compile_definitions(app_screen_test PRIVATE ${APP_TEST_FILES})
  set_tests_properties(app_screen_test PROPERTIES DISABLED TRUE)  # only on a screen of a size, below
  foreach(screen 1366x768 1920x1080)
    add_test(NAME app_screen_test_${screen} COMMAND app_screen_test)
    set_tests_properties(app_screen_test_${screen} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/app/screen-${screen}.json;TV_BIN_DIR=${CMAKE_BINARY_DIR};TV_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARVOLEN_CATALOGUE=${CMAKE_BINARY_DIR}/tests/catalogue.sqlite")
  endforeach()
endif()

if(TARGET tarvolen_uir)
  # The command-line run, resume included, as processes on benchsim: the real
  # program for its arguments, and the same program on a faster clock beside
  # it (where it finds Tarvolen.uir) for whole campaigns.
  add_executable(tarvolen_fast app/fast_clock_main.cpp)
  target_link_libraries(tarvolen_fast PRIVATE tv_app)
  set_target_properties(tarvolen_fast PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
  add_dependencies(tarvolen_fast tarvolen_uir)

  tv_gtest(app_command_line_test SOURCES app/command_line_test.cpp app/command_line_errors_test.cpp
    app/refused_before_bench_test.cpp app/app_fixture.cpp
    app/program_run.cpp
    LIBS tv_app tv_campaign_bench Qt6::Core)
  add_dependencies(app_command_line_test tarvolen tarvolen_fast benchsim)
  target_compile_definitions(app_command_line_test PRIVATE
    ${APP_TEST_FILES} TARVOLEN_BINARY="$<TARGET_FILE:tarvolen>" FAST_BINARY="$<TARGET_FILE:tarvolen_fast>")
endif()

if(TARGET tarvolen_uir)
  # A stop request in every kind of wait and dialog of a campaign, in the
  # test process against benchsim.
  tv_gtest(app_wait_stop_test SOURCES app/wait_stop_test.cpp
    LIBS tv_app tv_campaign_bench tv_operator_steps Qt6::Test)
  add_dependencies(app_wait_stop_test tarvolen_uir benchsim)

  # The same, signalled from outside the command-line run.
  tv_gtest(app_signal_stop_test SOURCES app/signal_stop_test.cpp app/app_fixture.cpp app/program_run.cpp
    LIBS tv_app tv_campaign_bench Qt6::Core)
  add_dependencies(app_signal_stop_test tarvolen_fast benchsim)
  target_compile_definitions(app_signal_stop_test PRIVATE
    ${APP_TEST_FILES} FAST_BINARY="$<TARGET_FILE:tarvolen_fast>")
endif()
