# The catalogue: a point's write cost and queries over 10,000 campaigns of
# 1,000 points, on SQLite and on a throw-away PostgreSQL cluster.
if(TARGET tv_catalogue_support)
  add_executable(bench_catalogue ${CMAKE_CURRENT_SOURCE_DIR}/catalogue.cpp)
  target_link_libraries(bench_catalogue PRIVATE tv_campaign tv_catalogue_support tv_bench_table)
endif()
