# benchsim's command interpreters: the SCPI core under every instrument, the
# supply, both load dialects, the generators, the power meter, and the control
# socket's language. One target per interpreter, one source: FUZZ_INTERPRETER
# names the interpreter. The interpreters are compiled here once, so the
# fuzzer sees their coverage.
set(SIM_SOURCE_DIR ${CMAKE_SOURCE_DIR}/sim)
add_library(fuzz_sim_interpreters STATIC
  ${SIM_SOURCE_DIR}/slots.cpp ${SIM_SOURCE_DIR}/scpi.cpp ${SIM_SOURCE_DIR}/converter.cpp ${SIM_SOURCE_DIR}/bench.cpp
  ${SIM_SOURCE_DIR}/supply.cpp ${SIM_SOURCE_DIR}/load.cpp ${SIM_SOURCE_DIR}/generator.cpp ${SIM_SOURCE_DIR}/meter.cpp
  ${SIM_SOURCE_DIR}/options.cpp ${SIM_SOURCE_DIR}/control.cpp ${SIM_SOURCE_DIR}/profile_play.cpp)
foreach(interpreter Supply Load Generator Meter Control)
  string(TOLOWER ${interpreter} name)
  tv_fuzz(fuzz_sim_${name} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sim/interpreter_fuzz.cpp LIBS fuzz_sim_interpreters)
  target_compile_definitions(fuzz_sim_${name} PRIVATE FUZZ_INTERPRETER=${interpreter})
endforeach()
