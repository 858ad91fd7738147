// USBb::vid::pid::serial::INSTR: the kernel's usbtmc driver. It frames the
// messages itself: a write is sent with end-of-message on its last transfer,
// and a read() returns one message, ending where the instrument set EOM.
#include "driver/usbtmc.h"

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/sysfs_ports.h"
#include "driver/transport.h"

// Lists the usbtmc device files afresh on each call and returns the first on USB whose vendor id,
// product id and serial number all match exactly, so an instrument without a serial number matches
// only an empty one.
std::string find_usbtmc_device(const std::string& sysfsRoot, unsigned vendorId, unsigned productId,
                               const std::string& serialNumber)
{
    for (const DeviceFile& device : list_usbtmc_devices(sysfsRoot))
        if (device.onUsb && device.usb.vendorId == vendorId && device.usb.productId == productId &&
            device.usb.serialNumber == serialNumber)
            return device.path;
    return {};
}

namespace {

struct UsbtmcLink {
    // Owned by the link: usbtmc_close closes it and then frees the link.
    int fd;
};

int fd_of(void* link) { return static_cast<UsbtmcLink*>(link)->fd; }

ViStatus errno_status(const char* what, std::string& why)
{
    why = std::string(what) + ": " + strerror(errno);
    // ETIMEDOUT from the kernel driver becomes a VISA time-out; every other errno becomes an I/O
    // error.
    return errno == ETIMEDOUT ? VI_ERROR_TMO : VI_ERROR_IO;
}

ViStatus usbtmc_open(const ResourceName& name, Deadline, void** link, std::string& why)
{
    std::string path = find_usbtmc_device("/sys", name.vendorId, name.productId, name.serialNumber);
    if (path.empty()) {
        char ids[32];
        // Prints the ids as four uppercase hex digits each: vendor 0x1ab1 with product 0x4ce gives
        // 1AB1:04CE.
        snprintf(ids, sizeof ids, "%04X:%04X", name.vendorId, name.productId);
        why = std::string("no USB instrument ") + ids + " with serial number " + name.serialNumber +
              " (is the usbtmc kernel module loaded?)";
        return VI_ERROR_RSRC_NFOUND;
    }
    // O_CLOEXEC keeps the descriptor out of programs started with exec.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path + ": " + strerror(errno);
        return VI_ERROR_RSRC_NFOUND;
    }
    *link = new UsbtmcLink{fd};
    return VI_SUCCESS;
}

// The kernel waits at most its own time-out on each transfer; set it to ours.
ViStatus usbtmc_configure(void* link, const IoSettings& settings, std::string& why)
{
    // A time-out of 50 ms is sent as 100 and one of 2000 as 2000; ENOTTY is ignored, so a file
    // without this ioctl keeps its own time-out.
    __u32 timeout = settings.timeoutMs < 100 ? 100 : settings.timeoutMs;  // the driver's minimum
    if (ioctl(fd_of(link), USBTMC_IOCTL_SET_TIMEOUT, &timeout) != 0 && errno != ENOTTY)
        return errno_status("cannot set the USB time-out", why);
    return VI_SUCCESS;
}

ViStatus usbtmc_write(void* link, const ViByte* data, size_t size, bool, Deadline, size_t* written, std::string& why)
{
    // The end flag and deadline go unused: the kernel frames the message, and the time-out set by
    // usbtmc_configure bounds the wait.
    ssize_t sent = write(fd_of(link), data, size);
    *written = sent > 0 ? size_t(sent) : 0;
    return sent < 0 ? errno_status("USB write", why) : VI_SUCCESS;
}

ViStatus usbtmc_read(void* link, ViByte* buffer, size_t count, int, Deadline, size_t* received, std::string& why)
{
    ssize_t got = read(fd_of(link), buffer, count);
    *received = got > 0 ? size_t(got) : 0;
    if (got < 0) return errno_status("USB read", why);
    // A read that fills the buffer, such as 10 bytes for a count of 10, may have cut the message
    // short, so it gives VI_SUCCESS_MAX_CNT; 7 bytes give VI_SUCCESS.
    return size_t(got) == count ? VI_SUCCESS_MAX_CNT : VI_SUCCESS;
}

ViStatus usbtmc_clear(void* link, Deadline, std::string& why)
{
    return ioctl(fd_of(link), USBTMC_IOCTL_CLEAR) == 0 ? VI_SUCCESS : errno_status("USB device clear", why);
}

void usbtmc_close(void* link)
{
    close(fd_of(link));
    delete static_cast<UsbtmcLink*>(link);
}

}  // namespace

// With no receive, visa_read uses read; peer_closed and descriptor stay null.
const Transport usbtmcTransport = {usbtmc_open, usbtmc_configure, usbtmc_write, nullptr, usbtmc_read,
                                   usbtmc_clear, usbtmc_close, LateReplyRemedy::DEVICE_CLEAR};
