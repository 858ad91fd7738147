# benchsim: the model and interpreters without sockets, the program end to end,
# and an independent client (pyvisa with its pure-Python backend).
set(SIM_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/sim)
tv_gtest(sim_model_test SOURCES ${SIM_TEST_DIR}/model_test.cpp LIBS tv_sim)
tv_gtest(sim_interpreter_test SOURCES ${SIM_TEST_DIR}/interpreter_test.cpp LIBS tv_sim)
tv_gtest(sim_process_test SOURCES ${SIM_TEST_DIR}/process_test.cpp LIBS Threads::Threads)
add_dependencies(sim_process_test benchsim)

# Debian's interpreter, where python3-pyvisa and python3-pyvisa-py are installed.
find_program(SIM_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_test(NAME sim_pyvisa_test COMMAND ${SIM_DEBIAN_PYTHON} ${SIM_TEST_DIR}/pyvisa_check.py $<TARGET_FILE:benchsim>)
set_tests_properties(sim_pyvisa_test PROPERTIES TIMEOUT 120)
add_test(NAME sim_rpcbind_test COMMAND bash ${SIM_TEST_DIR}/rpcbind_check.sh $<TARGET_FILE:benchsim> ${SIM_DEBIAN_PYTHON})
set_tests_properties(sim_rpcbind_test PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)

# Each shipped example profile: benchsim plays it, a whole campaign runs on it.
tv_gtest(sim_profile_campaign SOURCES ${SIM_TEST_DIR}/profile_campaign_test.cpp LIBS tv_campaign_bench)
foreach(needed benchsim tarvolen_uir)
  if(TARGET ${needed})
    add_dependencies(sim_profile_campaign ${needed})
  endif()
endforeach()
tv_gtest(sim_profile_play_test SOURCES ${SIM_TEST_DIR}/profile_play_test.cpp LIBS tv_sim)
add_test(NAME sim_profile_campaign_fr COMMAND sim_profile_campaign)
set_tests_properties(sim_profile_campaign_fr PROPERTIES ENVIRONMENT
  "LC_ALL=fr_FR.UTF-8;QT_QPA_PLATFORM=offscreen;TV_BIN_DIR=${CMAKE_BINARY_DIR};TV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
