# The campaign record and the catalogue: an SQLite file and a PostgreSQL
# server the tests start themselves, written by campaigns on benchsim.
add_library(tv_catalogue_support STATIC catalogue/catalogue_support.cpp catalogue/postgres_server.cpp)
target_link_libraries(tv_catalogue_support PUBLIC tv_campaign_bench GTest::gtest)

foreach(test sqlite postgres export efficiency_map)
  tv_gtest(catalogue_${test} SOURCES catalogue/${test}_test.cpp LIBS tv_catalogue_support)
  foreach(needed benchsim tarvolen_uir)
    if(TARGET ${needed})
      add_dependencies(catalogue_${test} ${needed})
    endif()
  endforeach()
endforeach()

# The command line: --run with a device, --import, --query; and the analysis
# example of docs/analysis.md run on a campaign of its own.
if(TARGET tarvolen_uir)
  tv_gtest(catalogue_command SOURCES catalogue/command_test.cpp app/app_fixture.cpp
    LIBS tv_catalogue_support tv_app Qt6::Core)
  add_dependencies(catalogue_command tarvolen_fast benchsim)
  target_compile_definitions(catalogue_command PRIVATE ${APP_TEST_FILES} FAST_BINARY="$<TARGET_FILE:tarvolen_fast>"
    SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# The CATALOGUE panel in the started program.
if(TARGET tarvolen_uir)
  tv_gtest(catalogue_panel SOURCES catalogue/panel_test.cpp app/app_fixture.cpp
    LIBS tv_catalogue_support tv_app Qt6::Core)
  add_dependencies(catalogue_panel tarvolen_uir)
  target_compile_definitions(catalogue_panel PRIVATE ${APP_TEST_FILES})
endif()

# Every relative link of the README and the pages under docs/ (and sim/'s) leads somewhere.
find_program(CATALOGUE_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_test(NAME doc_links COMMAND ${CATALOGUE_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/doc_links.py
  ${CMAKE_SOURCE_DIR})
set_tests_properties(doc_links PROPERTIES TIMEOUT 30)
