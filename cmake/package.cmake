# The Debian package: `cpack -G DEB` in the build directory makes
# tarvolen_<version>_<arch>.deb with the program and its watchdog, its forms, benchsim, the
# desktop entry and the icon; the run-time libraries it needs are found by
# dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME tarvolen)
set(CPACK_PACKAGE_VENDOR "Tarvolen")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Test bench for the efficiency of DC/DC power converters")
set(CPACK_PACKAGE_DESCRIPTION
    "Drives a DC supply, an electronic load, two pulse generators and a power meter through a campaign of operating points, regulates the converter's output through the PWM duty cycle, and records the efficiency with an error bound on every reading. Includes benchsim, a simulated bench.")
set(CPACK_PACKAGE_CONTACT "Tarvolen maintainers <maintainers@tarvolen.invalid>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
