// VISA resource names: which transport a name asks for and where the
// instrument is. The serial settings suffix of the inst module is not part
// of a resource name; the module strips it before the layer sees the name.
#pragma once

#include <cstddef>
#include <string>

#include "driver/visatype.h"

enum ResourceKind { RESOURCE_SERIAL, RESOURCE_GPIB, RESOURCE_USB, RESOURCE_VXI11, RESOURCE_SOCKET };

struct ResourceName {
    ResourceKind kind = RESOURCE_SERIAL;
    unsigned board = 0;           // the number after the interface keyword, 0 when absent
    std::string path;             // serial: the device file
    std::string host;             // TCPIP: address or host name
    std::string device;           // VXI-11 device name, "inst0" when absent
    unsigned port = 0;            // SOCKET: TCP port
    unsigned vendorId = 0;        // USB
    unsigned productId = 0;
    std::string serialNumber;
    unsigned primaryAddress = 0;  // GPIB
    int secondaryAddress = -1;    // GPIB, -1 when absent
};

// Longest name accepted, as the driver's 256-character name buffers hold it.
constexpr size_t RESOURCE_NAME_MAX = 255;

// VI_SUCCESS, or VI_ERROR_INV_RSRC_NAME with the reason in `why`.
ViStatus parse_resource_name(const char* name, ResourceName& out, std::string& why);
