// The serial ports and usbtmc instruments the kernel knows of, read from
// sysfs: the device file of each and, where it hangs on a USB device, that
// device's ids and serial number. Nothing is opened; the sysfs root is a
// parameter so that a fake tree can stand in for /sys.
#pragma once

#include <string>
#include <vector>

// The descriptors of the USB device a port or an instrument belongs to.
struct UsbDescriptor {
    unsigned vendorId = 0;
    unsigned productId = 0;
    std::string serialNumber;  // empty when the device has none
    std::string manufacturer;
    std::string product;
};

struct DeviceFile {
    std::string name;  // ttyUSB0, usbtmc0
    std::string path;  // /dev/ttyUSB0
    bool onUsb = false;
    UsbDescriptor usb;  // when onUsb
};

// The serial ports of <sysfsRoot>/class/tty: the ttys backed by a device,
// without the UART slots the kernel reserves and found no UART in (type 0)
// and without consoles and pseudo-terminals. In natural order: ttyS2 before ttyS10.
std::vector<DeviceFile> list_serial_ports(const std::string& sysfsRoot);
// The usbtmc instruments of <sysfsRoot>/class/usbmisc, in natural order.
std::vector<DeviceFile> list_usbtmc_devices(const std::string& sysfsRoot);
