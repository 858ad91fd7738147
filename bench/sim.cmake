# benchsim: query round trip on loopback raw TCP and memory over many queries.
add_executable(sim_roundtrip_bench ${CMAKE_CURRENT_SOURCE_DIR}/sim_roundtrip.cpp)
target_link_libraries(sim_roundtrip_bench PRIVATE Threads::Threads)
add_dependencies(sim_roundtrip_bench benchsim)
