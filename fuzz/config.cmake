# The two XML loaders. The sources are compiled here, so that the fuzzer sees
# their coverage, and linked without the Qt toolkit: each target carries the
# few toolkit calls the files make.
set(CONFIG_FUZZ_COMMON
  ${CMAKE_SOURCE_DIR}/config/xml_file.cpp
  ${CMAKE_SOURCE_DIR}/toolkit/disk_sync.cpp
  ${CMAKE_SOURCE_DIR}/model/bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/round_trip.cpp)
tv_fuzz(fuzz_setpoint_file
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config/setpoint_file_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/config/setpoint_file.cpp ${CONFIG_FUZZ_COMMON}
  LIBS pugixml::pugixml)
tv_fuzz(fuzz_bench_file
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config/bench_file_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/config/bench_file.cpp ${CMAKE_SOURCE_DIR}/config/factory.cpp ${CONFIG_FUZZ_COMMON}
  LIBS pugixml::pugixml)
