// Finding a USB instrument among the Linux usbtmc device files.
#pragma once

#include <string>

// The /dev/usbtmcN file of the instrument with these ids and serial number,
// looked up under <sysfsRoot> (normally /sys); empty when absent.
std::string find_usbtmc_device(const std::string& sysfsRoot, unsigned vendorId, unsigned productId,
                               const std::string& serialNumber);
