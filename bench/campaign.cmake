# The campaign against benchsim on raw TCP: a point's time beyond its waits,
# the regulation loop beside the meter's bare query, each kind of stop
# request to supply off, and the GRAPH panel's update with many points.
if(TARGET tarvolen_uir)
  add_executable(bench_campaign ${CMAKE_CURRENT_SOURCE_DIR}/bench_campaign.cpp ${CMAKE_CURRENT_SOURCE_DIR}/transcript.cpp)
  target_link_libraries(bench_campaign PRIVATE tv_panels tv_campaign tv_campaign_bench tv_bench_table tv_operator_steps Qt6::Test)
  target_compile_definitions(bench_campaign PRIVATE BIN_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(bench_campaign tarvolen_uir benchsim)
endif()

# The resident set size over a 10,000-point campaign through the fast clock.
if(TARGET tarvolen_uir)
  add_executable(bench_campaign_memory ${CMAKE_CURRENT_SOURCE_DIR}/campaign_memory.cpp)
  target_link_libraries(bench_campaign_memory PRIVATE tv_campaign tv_campaign_bench)
  target_compile_definitions(bench_campaign_memory PRIVATE BIN_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(bench_campaign_memory tarvolen_uir benchsim)
endif()

# Reading the resume plan of a campaign of many steps, before its first point.
add_executable(bench_resume_plan ${CMAKE_CURRENT_SOURCE_DIR}/resume_plan.cpp)
target_link_libraries(bench_resume_plan PRIVATE tv_campaign tv_bench_table)

# Settle mode against a fixed DELAY on a thermally drifting converter, both
# clocks run fast: wall times, the model's own settling times as the floor,
# and the worst acquired efficiency against the model's equilibrium.
if(TARGET tarvolen_uir)
  add_executable(bench_settle ${CMAKE_CURRENT_SOURCE_DIR}/settle.cpp)
  target_link_libraries(bench_settle PRIVATE tv_campaign tv_campaign_bench tv_bench_table)
  target_compile_definitions(bench_settle PRIVATE BIN_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(bench_settle tarvolen_uir benchsim)
endif()
