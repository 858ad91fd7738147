# benchsim: the model and interpreters without sockets, the program end to end,
# and an independent client (pyvisa with its pure-Python backend).
set(SIM_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/sim)
tv_gtest(sim_model_test SOURCES ${SIM_TEST_DIR}/model_test.cpp LIBS tv_sim)
tv_gtest(sim_interpreter_test SOURCES ${SIM_TEST_DIR}/interpreter_test.cpp LIBS tv_sim)
