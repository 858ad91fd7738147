# The data-file reader: any bytes, never a crash, and only whole rows kept.
tv_fuzz(fuzz_dat_file
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/campaign/dat_file_fuzz.cpp ${CMAKE_SOURCE_DIR}/campaign/dat_file.cpp)
