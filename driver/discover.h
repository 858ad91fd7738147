// Finding the instruments the bench can reach: serial ports and usbtmc
// instruments from sysfs, VXI-11 instruments by asking the portmappers of one
// network interface's subnet, a raw-socket instrument at an address the
// operator gives. Each is asked who it is with the identification query and
// nothing else, on a session of its own that is closed at once; all of them
// at the same time, so the whole search takes a few seconds. No Qt.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "driver/serial_suffix.h"
#include "driver/sysfs_ports.h"

enum class FoundVia { SERIAL, USBTMC, VXI11, SOCKET };

// Something to ask: the resource name the probe opens, and where it is.
struct Candidate {
    FoundVia via = FoundVia::SERIAL;
    std::string resource;  // ASRL/dev/ttyUSB0::INSTR::9600-8-N-1-N-<LF>, TCPIP0::127.0.0.1::INSTR ...
    std::string where;     // the device file (serial, usbtmc) or the host address (VXI-11, socket)
    unsigned port = 0;     // raw socket
    bool onUsb = false;
    UsbDescriptor usb;  // when onUsb
};

struct FoundInstrument {
    Candidate candidate;
    std::string identity;  // the answer without its line ending
};

// A serial port opened at the given settings (the suffix of the inst module).
Candidate serial_candidate(const DeviceFile& port, const SerialSuffix& settings);
// A usbtmc instrument by its ids and serial number, as the driver opens it.
Candidate usbtmc_candidate(const DeviceFile& device);
// The VXI-11 instrument inst0 of a host.
Candidate vxi11_candidate(const std::string& address);
// "address:port" as the operator types it; false with the reason.
bool socket_candidate(const std::string& text, Candidate& candidate, std::string& why);

// An IPv4 interface that is up and can broadcast, with its subnet.
struct NetworkInterface {
    std::string name;
    in_addr address{};
    in_addr netmask{};
    in_addr broadcast{};
};
std::vector<NetworkInterface> list_network_interfaces();

// The hosts whose portmapper has a VXI-11 core channel (program 0x0607AF)
// registered: one GETPORT datagram to the interface's broadcast address, and
// only answers from inside its subnet count. Sorted by address.
std::vector<std::string> find_vxi11_hosts(const NetworkInterface& network, unsigned waitMs);
// The same asked of each address by a datagram of its own: tests scan a
// loopback range this way, where there is no broadcast.
std::vector<std::string> find_vxi11_hosts(const std::vector<std::string>& addresses, unsigned waitMs);

// Asks every candidate at once who it is: the query ("*IDN?" or "ID?") is
// the only message sent. Those that answered, in the candidates' order.
std::vector<FoundInstrument> probe_candidates(const std::vector<Candidate>& candidates, const char* query);

// What the operator asked to search.
struct DiscoveryRequest {
    bool serialPorts = false;
    SerialSuffix serialSettings = defaultSerialSettings;
    bool usbtmc = false;
    bool vxi11 = false;
    NetworkInterface vxi11Network;  // when vxi11
    std::string socketAddress;      // "address:port"; empty for none
    std::string sysfsRoot = "/sys";
    std::string query = "*IDN?";
    // The resource names of the sessions the bench has open: their instruments
    // are never asked, as a second session on them could take a reply of the
    // bench's (a serial line, a VXI-11 instrument's shared output queue).
    std::vector<std::string> inUse;
};

struct DiscoveryResult {
    std::vector<FoundInstrument> found;
    std::vector<std::string> problems;  // a search that could not be made, in words
};

// Serial ports, then usbtmc instruments, VXI-11 hosts and the socket address.
DiscoveryResult discover_instruments(const DiscoveryRequest& request);
