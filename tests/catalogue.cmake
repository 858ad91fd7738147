# The campaign record and the catalogue: an SQLite file and a PostgreSQL
# server the tests start themselves, written by campaigns on benchsim.
add_library(tv_catalogue_support STATIC catalogue/catalogue_support.cpp catalogue/postgres_server.cpp)
target_link_libraries(tv_catalogue_support PUBLIC tv_campaign_bench GTest::gtest)

foreach(test sqlite postgres)
  tv_gtest(catalogue_${test} SOURCES catalogue/${test}_test.cpp LIBS tv_catalogue_support)
  foreach(needed benchsim tarvolen_uir)
    if(TARGET ${needed})
      add_dependencies(catalogue_${test} ${needed})
    endif()
  endforeach()
endforeach()
