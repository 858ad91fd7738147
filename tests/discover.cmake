# Finding instruments: the sysfs enumeration on a fake tree, and the search
# against benchsim on loopback over VXI-11, raw sockets and pseudo-terminals.
tv_gtest(driver_discover_test SOURCES driver/discover_test.cpp LIBS tv_instruments_fixture)
add_dependencies(driver_discover_test benchsim)
