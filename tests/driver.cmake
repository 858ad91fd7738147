# The instrument driver and slot connection, against peers on loopback: a
# pseudo-terminal, a raw-TCP peer, a VXI-11 server with its own portmapper
# (127.0.77.x), Debian's pyvisa-py as a second client, and benchsim.
add_library(tv_driver_peers STATIC driver/peers.cpp)
target_link_libraries(tv_driver_peers PUBLIC tv_driver)

tv_gtest(driver_io_test SOURCES driver/io_test.cpp LIBS tv_driver_peers)
tv_gtest(driver_vxi11_test SOURCES driver/vxi11_test.cpp LIBS tv_driver_peers)
tv_gtest(driver_inst_test SOURCES driver/inst_test.cpp LIBS tv_driver_peers)
# Host names through a stub name server.
tv_gtest(driver_resolve_test SOURCES driver/resolve_test.cpp LIBS tv_driver_peers)
# Slot connection, with the panels of Tarvolen.uir loaded offscreen.
tv_gtest(driver_port_test SOURCES driver/port_test.cpp LIBS tv_instruments_fixture tv_driver_peers)
# A late or cut reply never answers a later query: benchsim on every transport.
tv_gtest(driver_stale_reply_test SOURCES instruments/stale_reply_test.cpp LIBS tv_instruments_fixture)
foreach(test driver_port_test driver_stale_reply_test)
  foreach(needed benchsim tarvolen_uir)
    if(TARGET ${needed})
      add_dependencies(${test} ${needed})
    endif()
  endforeach()
endforeach()
# The wait hook, against raw-TCP and VXI-11 peers that stay silent.
tv_gtest(driver_wait_test SOURCES driver/wait_test.cpp LIBS tv_driver_peers)
# One bench, one program: the resource locks, with util-linux flock as the other process.
tv_gtest(driver_resource_lock_test SOURCES driver/resource_lock_test.cpp LIBS tv_driver_peers)
# The GPIB transport end to end: a stand-in libgpib.so.0 whose devices are
# benchsim's instruments on loopback TCP, found through LD_LIBRARY_PATH.
add_library(tv_gpib_standin SHARED driver/gpib_standin.cpp)
set_target_properties(tv_gpib_standin PROPERTIES OUTPUT_NAME gpib SOVERSION 0
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/gpib)
tv_gtest(driver_gpib_test SOURCES driver/gpib_test.cpp LIBS tv_instruments_fixture)
add_dependencies(driver_gpib_test tv_gpib_standin)
set_tests_properties(driver_gpib_test PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;TV_BIN_DIR=${CMAKE_BINARY_DIR};TV_SOURCE_DIR=${CMAKE_SOURCE_DIR};LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/tests/gpib")
foreach(needed benchsim tarvolen_uir)
  if(TARGET ${needed})
    add_dependencies(driver_gpib_test ${needed})
  endif()
endforeach()
