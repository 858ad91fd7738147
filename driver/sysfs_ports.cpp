#include "driver/sysfs_ports.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Levels between a port's device and the USB device above it: the port of a
// USB-serial adapter, its interface, then the device.
constexpr int USB_DEVICE_MAX_LEVELS = 4;

std::string first_line(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// A UART slot the serial core reserved without finding a UART in it says type 0.
bool empty_uart_slot(const fs::path& tty)
{
    std::error_code error;
    if (!fs::exists(tty / "type", error)) return false;
    return first_line(tty / "type") == "0";
}

bool read_hex_id(const fs::path& path, unsigned& id)
{
    const std::string text = first_line(path);
    char* end = nullptr;
    const unsigned long value = strtoul(text.c_str(), &end, 16);
    if (text.empty() || *end != '\0' || value > 0xFFFF) return false;
    id = unsigned(value);
    return true;
}

// The USB device above the device behind a class entry: the first directory
// on the way up that holds a vendor id.
bool find_usb_device(const fs::path& classEntry, UsbDescriptor& usb)
{
    std::error_code error;
    fs::path dir = fs::canonical(classEntry / "device", error);
    if (error) return false;
    for (int level = 0; level < USB_DEVICE_MAX_LEVELS && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", error)) continue;
        if (!read_hex_id(dir / "idVendor", usb.vendorId) || !read_hex_id(dir / "idProduct", usb.productId))
            return false;
        usb.serialNumber = first_line(dir / "serial");
        usb.manufacturer = first_line(dir / "manufacturer");
        usb.product = first_line(dir / "product");
        return true;
    }
    return false;
}

DeviceFile device_file(const fs::path& classEntry)
{
    DeviceFile device;
    device.name = classEntry.filename().string();
    device.path = "/dev/" + device.name;
    device.onUsb = find_usb_device(classEntry, device.usb);
    return device;
}

// The name's leading text, then its trailing number as a number.
bool natural_order(const DeviceFile& a, const DeviceFile& b)
{
    auto split = [](const std::string& name) {
        size_t digits = name.find_last_not_of("0123456789") + 1;
        const std::string number = name.substr(digits);
        return std::make_pair(name.substr(0, digits), number.empty() ? -1L : strtol(number.c_str(), nullptr, 10));
    };
    return split(a.name) < split(b.name);
}

template <typename Keep>
std::vector<DeviceFile> list_class(const fs::path& classDir, Keep keep)
{
    std::vector<DeviceFile> devices;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(classDir, error))
        if (keep(entry.path())) devices.push_back(device_file(entry.path()));
    std::sort(devices.begin(), devices.end(), natural_order);
    return devices;
}

}  // namespace

std::vector<DeviceFile> list_serial_ports(const std::string& sysfsRoot)
{
    return list_class(fs::path(sysfsRoot) / "class" / "tty", [](const fs::path& tty) {
        std::error_code error;
        return fs::exists(tty / "device", error) && !empty_uart_slot(tty);
    });
}

std::vector<DeviceFile> list_usbtmc_devices(const std::string& sysfsRoot)
{
    return list_class(fs::path(sysfsRoot) / "class" / "usbmisc", [](const fs::path& entry) {
        return entry.filename().string().starts_with("usbtmc");
    });
}
