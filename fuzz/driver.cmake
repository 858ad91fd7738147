# The driver's two parsers of untrusted text: resource names (with the serial
# settings suffix) and instrument replies (stream framing and VXI-11 read
# replies). The sources are compiled here so the fuzzer sees their coverage.
set(DRIVER_SOURCE_DIR ${CMAKE_SOURCE_DIR}/driver)
tv_fuzz(fuzz_resource_name
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver/resource_name_fuzz.cpp
          ${DRIVER_SOURCE_DIR}/resource_name.cpp ${DRIVER_SOURCE_DIR}/serial_suffix.cpp)
tv_fuzz(fuzz_reply_framing
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver/reply_framing_fuzz.cpp
          ${DRIVER_SOURCE_DIR}/framing.cpp ${DRIVER_SOURCE_DIR}/transport.cpp ${DRIVER_SOURCE_DIR}/vxi11.cpp
          ${DRIVER_SOURCE_DIR}/net.cpp ${DRIVER_SOURCE_DIR}/wait.cpp ${CMAKE_BINARY_DIR}/driver/generated/driver/vxi11_proto_xdr.c
  LIBS PkgConfig::TIRPC)
target_include_directories(fuzz_reply_framing PRIVATE ${CMAKE_BINARY_DIR}/driver/generated)
add_dependencies(fuzz_reply_framing tv_driver)  # generates the XDR routines
