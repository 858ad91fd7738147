// Finding instruments: the sysfs enumeration on a fake tree under
// tests/driver/sysfs, the resource names of what is found, and the search
// itself against benchsim on loopback (VXI-11 on its own addresses, found by
// asking each address of a loopback range; raw sockets; pseudo-terminals).
// Every instrument asked receives the identification query and nothing else.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/discover.h"
#include "driver/usbtmc.h"
#include "tests/instruments/fixture.h"

namespace {

// The fake tree sits in the source directory, so the tests need TV_SOURCE_DIR in their
// environment. The listing functions below take this path as their sysfs root.
std::string fake_sysfs() { return std::string(getenv("TV_SOURCE_DIR")) + "/tests/driver/sysfs"; }

// Names keep the listing's order, so comparing with an expected vector checks the order as well as
// the contents.
std::vector<std::string> names_of(const std::vector<DeviceFile>& devices)
{
    std::vector<std::string> names;
    for (const DeviceFile& device : devices) names.push_back(device.name);
    return names;
}

// Returns a reference into the caller's vector, which is valid only while that vector lives. A
// missing name throws, so the test fails rather than reading a default device.
const DeviceFile& named(const std::vector<DeviceFile>& devices, const std::string& name)
{
    for (const DeviceFile& device : devices)
        if (device.name == name) return device;
    throw std::runtime_error(name + " not listed");
}

// A device file of benchsim's, from the resource it announces (ASRL/dev/pts/<n>::INSTR).
DeviceFile pseudo_terminal(const std::string& resource)
{
    // For "ASRL/dev/pts/3::INSTR", substr(4) skips "ASRL" and the length 14 − 4 = 10 is up to the
    // first "::", giving "/dev/pts/3".
    const std::string path = resource.substr(4, resource.find("::") - 4);
    // Dropping the five characters of "/dev/" names the device "pts/3". It is marked not on USB,
    // so its USB ids stay empty.
    return DeviceFile{path.substr(5), path, false, {}};
}

// Keeps the order of the probe's results, so a comparison also shows which candidates were dropped
// and that the rest stayed in candidate order.
std::vector<std::string> resources_of(const std::vector<FoundInstrument>& found)
{
    std::vector<std::string> resources;
    for (const FoundInstrument& instrument : found) resources.push_back(instrument.candidate.resource);
    return resources;
}

// This test's own loopback addresses for benchsim's VXI-11 instruments.
const std::vector<std::string> loopbackRange = {"127.0.85.1", "127.0.85.2", "127.0.85.3", "127.0.85.4",
                                                 "127.0.85.5", "127.0.85.6", "127.0.85.7", "127.0.85.8"};
const char* const slotNames[] = {"POWER", "LOAD", "AFG", "AFG_2", "PM"};

TEST(SysfsPorts, SerialPortsAreTheTtysWithAUartOrAUsbDeviceBehindThem)
{
    const std::vector<DeviceFile> ports = list_serial_ports(fake_sysfs());
    // No console, no pseudo-terminal master, no reserved slot without a UART (ttyS1).
    EXPECT_EQ(names_of(ports), (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS10", "ttyUSB0"}));

    // named throws if ttyUSB0 is absent, so the field checks below never read a missing device.
    const DeviceFile& adapter = named(ports, "ttyUSB0");
    EXPECT_EQ(adapter.path, "/dev/ttyUSB0");
    ASSERT_TRUE(adapter.onUsb);
    EXPECT_EQ(adapter.usb.vendorId, 0x0403u);
    EXPECT_EQ(adapter.usb.productId, 0x6001u);
    EXPECT_EQ(adapter.usb.serialNumber, "A10KX3ZB");
    EXPECT_EQ(adapter.usb.manufacturer, "FTDI");
    EXPECT_EQ(adapter.usb.product, "FT232R USB UART");

    const DeviceFile& modem = named(ports, "ttyACM0");
    ASSERT_TRUE(modem.onUsb) << "the USB device is found above the interface too";
    EXPECT_EQ(modem.usb.vendorId, 0x2a8du);
    EXPECT_EQ(modem.usb.serialNumber, "") << "a device without a serial number";

    EXPECT_FALSE(named(ports, "ttyS0").onUsb);
    EXPECT_EQ(named(ports, "ttyS10").path, "/dev/ttyS10");
}

TEST(SysfsPorts, UsbtmcInstrumentsComeWithTheirIdsAndNothingElseOfUsbmisc)
{
    const std::vector<DeviceFile> devices = list_usbtmc_devices(fake_sysfs());
    ASSERT_EQ(names_of(devices), (std::vector<std::string>{"usbtmc0"}));
    EXPECT_EQ(devices[0].path, "/dev/usbtmc0");
    EXPECT_EQ(devices[0].usb.vendorId, 0x0957u);
    EXPECT_EQ(devices[0].usb.productId, 0x1796u);
    EXPECT_EQ(devices[0].usb.serialNumber, "MY57401234");
    // The resource name puts vendor and product in four-digit hex between "USB0" and the serial
    // number.
    EXPECT_EQ(usbtmc_candidate(devices[0]).resource, "USB0::0x0957::0x1796::MY57401234::INSTR");
    // The driver opens a USB resource name the same way.
    EXPECT_EQ(find_usbtmc_device(fake_sysfs(), 0x0957, 0x1796, "MY57401234"), "/dev/usbtmc0");
    // A serial number that matches no device gives an empty path rather than an error.
    EXPECT_EQ(find_usbtmc_device(fake_sysfs(), 0x0957, 0x1796, "MY57400000"), "");
    EXPECT_EQ(find_usbtmc_device(fake_sysfs(), 0x046d, 0xc52b, ""), "") << "a usbmisc device that is no usbtmc";
}

TEST(SysfsPorts, AMissingTreeListsNothing)
{
    // A root that does not exist gives empty lists instead of throwing.
    EXPECT_TRUE(list_serial_ports(fake_sysfs() + "/nowhere").empty());
    EXPECT_TRUE(list_usbtmc_devices(fake_sysfs() + "/nowhere").empty());
}

TEST(Candidates, SerialPortsCarryTheSettingsTheyAreAskedAt)
{
    const DeviceFile port{"ttyUSB0", "/dev/ttyUSB0", false, {}};
    // The settings follow "::INSTR::" as baud-data-parity-stop-flow-termination. The termination
    // character is written into the name as it is, here a carriage return.
    EXPECT_EQ(serial_candidate(port, {19200, '7', 'E', '2', 'X', '\r'}).resource,
              "ASRL/dev/ttyUSB0::INSTR::19200-7-E-2-X-\r");
    EXPECT_EQ(serial_candidate(port, {9600, '8', 'N', '1', 'N', 0}).resource, "ASRL/dev/ttyUSB0::INSTR::9600-8-N-1-N-")
        << "no termination: the name ends after the flow control";
    EXPECT_EQ(vxi11_candidate("127.0.0.3").resource, "TCPIP0::127.0.0.3::INSTR");
}

TEST(Candidates, ASocketAddressIsAddressColonPort)
{
    Candidate socket;
    std::string why;
    ASSERT_TRUE(socket_candidate("127.0.0.1:5025", socket, why)) << why;
    EXPECT_EQ(socket.resource, "TCPIP0::127.0.0.1::5025::SOCKET");
    EXPECT_EQ(socket.where, "127.0.0.1");
    EXPECT_EQ(socket.port, 5025u);
    // Each malformed form must be refused and must also fill why: no port, empty parts, port 0 or
    // above 65535, non-digits, a space, several colons, or trailing resource text.
    for (const char* text : {"", "127.0.0.1", "127.0.0.1:", ":5025", "127.0.0.1:0", "127.0.0.1:65536",
                             "127.0.0.1:50x", "127.0.0.1 :5025", "::1:5025", "127.0.0.1:5025::INSTR"}) {
        EXPECT_FALSE(socket_candidate(text, socket, why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

// benchsim serves every VXI-11 instrument on its own address and answers
// the portmapper's GETPORT over UDP on each.
TEST(Vxi11Search, FindsTheInstrumentsOfARangeAndAsksEachOnlyWhoItIs)
{
    SimBench bench({"--transport", "vxi11", "--vxi11-base", "127.0.85.2"});
    const std::vector<std::string> hosts = find_vxi11_hosts(loopbackRange, 500);
    ASSERT_EQ(hosts, (std::vector<std::string>{"127.0.85.2", "127.0.85.3", "127.0.85.4", "127.0.85.5", "127.0.85.6"}));

    std::vector<Candidate> candidates;
    for (const std::string& host : hosts) candidates.push_back(vxi11_candidate(host));
    // The probe is given only the identification query, and each instrument must hear that query
    // and nothing else.
    const std::vector<FoundInstrument> found = probe_candidates(candidates, "*IDN?");
    ASSERT_EQ(found.size(), 5u);
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(slotNames[i]);
        EXPECT_EQ(found[i].candidate.resource, bench.resource(slotNames[i]));
        // An identity holds at least one comma, and its line ending is stripped before it is
        // stored.
        EXPECT_NE(found[i].identity.find(','), std::string::npos) << found[i].identity;
        EXPECT_EQ(found[i].identity.find('\n'), std::string::npos) << "the line ending is not part of the identity";
        EXPECT_EQ(bench.commands(slotNames[i], 1), (std::vector<std::string>{"*IDN?"}));
    }
}

// Without broadcast on loopback, the interface's "broadcast address" is one
// instrument's address here: its answer counts only from inside the subnet.
TEST(Vxi11Search, OnlyAnswersFromTheInterfacesOwnSubnetCount)
{
    SimBench bench({"--transport", "vxi11", "--slots", "POWER", "--vxi11-base", "127.0.85.2"});
    NetworkInterface network;
    inet_pton(AF_INET, "127.0.85.1", &network.address);
    inet_pton(AF_INET, "127.0.85.2", &network.broadcast);
    inet_pton(AF_INET, "255.255.255.0", &network.netmask);
    EXPECT_EQ(find_vxi11_hosts(network, 500), (std::vector<std::string>{"127.0.85.2"}));
    inet_pton(AF_INET, "127.0.86.1", &network.address);
    EXPECT_TRUE(find_vxi11_hosts(network, 500).empty()) << "127.0.85.2 is outside 127.0.86.0/24";
    EXPECT_TRUE(bench.commands("POWER").empty()) << "finding a host sends its instrument nothing";
}

TEST(Probe, RawSocketsAndSerialLinesAnswerTheQueryOfTheirLanguage)
{
    SimBench overSocket({"--slots", "POWER,PM"});
    // A second bench serves LOAD over a pseudo-terminal, with the load's dialect chosen by option.
    SimBench overPty({"--transport", "pty", "--slots", "LOAD", "--load-dialect", "1"});
    std::vector<Candidate> candidates(3);
    std::string why;
    const std::string powerResource = overSocket.resource("POWER");
    const std::string powerPort = powerResource.substr(powerResource.find("::", 8) + 2);
    ASSERT_TRUE(socket_candidate("127.0.0.1:" + powerPort.substr(0, powerPort.find(':')), candidates[0], why)) << why;
    // Port 1 has no listener, so this candidate must fail quietly without stopping the probe of
    // the others.
    ASSERT_TRUE(socket_candidate("127.0.0.1:1", candidates[1], why)) << "nobody listens there";
    candidates[2] = serial_candidate(pseudo_terminal(overPty.resource("LOAD")), defaultSerialSettings);

    // A query other than *IDN? shows that the probe sends the caller's query as given.
    const std::vector<FoundInstrument> found = probe_candidates(candidates, "ID?");
    // The unanswered middle candidate is dropped, and the other two keep their order.
    EXPECT_EQ(resources_of(found), (std::vector<std::string>{candidates[0].resource, candidates[2].resource}));
    EXPECT_EQ(overSocket.commands("POWER", 1), (std::vector<std::string>{"ID?"}));
    EXPECT_EQ(overPty.commands("LOAD", 1), (std::vector<std::string>{"ID?"}));
    EXPECT_TRUE(overSocket.commands("PM").empty()) << "an instrument nobody asked for hears nothing";
}

TEST(Discover, TheRequestChoosesWhatIsSearchedAndSaysWhatItCannotSearch)
{
    SimBench bench({"--slots", "AFG"});
    const std::string resource = bench.resource("AFG");
    // The port is taken from the resource the same way as above.
    const std::string port = resource.substr(resource.find("::", 8) + 2);

    DiscoveryRequest request;
    request.sysfsRoot = fake_sysfs();  // serial ports and usbtmc are not asked for: none is opened
    request.socketAddress = "127.0.0.1:" + port.substr(0, port.find(':'));
    DiscoveryResult result = discover_instruments(request);
    ASSERT_EQ(resources_of(result.found), (std::vector<std::string>{resource}));
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(bench.commands("AFG", 1), (std::vector<std::string>{"*IDN?"}));

    // An instrument the bench has a session on is not asked: the answer could reach the bench's session.
    request.inUse = {"ASRL/dev/ttyS0::INSTR::9600-8-N-1-N-\n", resource};
    result = discover_instruments(request);
    EXPECT_TRUE(result.found.empty());
    EXPECT_EQ(result.problems, (std::vector<std::string>{resource + " is in use by the bench, not asked"}));
    EXPECT_TRUE(bench.commands("AFG").empty());

    request.inUse.clear();
    // An address without a port produces one problem naming the expected form, and nothing is
    // probed.
    request.socketAddress = "127.0.0.1";
    result = discover_instruments(request);
    EXPECT_TRUE(result.found.empty());
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_NE(result.problems[0].find("address:port"), std::string::npos) << result.problems[0];
}

}  // namespace
