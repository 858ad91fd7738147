// The VXI-11 transport against a VXI-11 server with its own portmapper on a
// loopback address of this test (127.0.77.x), and Debian's pyvisa-py asking
// the same server, so that two independent clients agree on it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "driver/inst.h"
#include "driver/visa.h"
#include "tests/driver/peers.h"

namespace {

struct ReadResult {
    ViStatus status;
    std::string data;
};

ReadResult query(ViSession vi, const char* text, ViInt32 count = 100)
{
    inst_WriteInstrData(vi, text);
    std::string buffer(size_t(count), '\0');
    ViInt32 got = 0;
    ViStatus status = inst_ReadInstrData(vi, count, reinterpret_cast<ViByte*>(buffer.data()), &got);
    buffer.resize(size_t(got));
    return {status, buffer};
}

// What pyvisa-py (Debian's python3) reads back for the query, or its error.
std::string pyvisa_query(const std::string& resource, const std::string& text)
{
    std::string command = "timeout 20 /usr/bin/python3 -c \""
                          "import pyvisa;"
                          "i=pyvisa.ResourceManager('@py').open_resource('" + resource + "');"
                          "i.write_termination='';i.read_termination=None;i.timeout=2000;"
                          "print(repr(i.query('" + text + "')),end='');i.close()\" 2>&1";
    std::string output;
    FILE* python = popen(command.c_str(), "r");
    std::array<char, 512> buffer;
    while (size_t got = fread(buffer.data(), 1, buffer.size(), python)) output.append(buffer.data(), got);
    pclose(python);
    return output;
}

class Vxi11 : public ::testing::Test {
protected:
    void open()
    {
        ASSERT_EQ(inst_init(peer.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS) << recorded_error(0);
    }
    void TearDown() override
    {
        if (vi) inst_close(vi);
    }
    Vxi11Peer peer{"127.0.77.1"};
    ViSession vi = 0;
};

TEST_F(Vxi11, QueryEndsOnEndAndOnePieceOrManyGiveTheSameReply)
{
    open();
    EXPECT_EQ(query(vi, "*IDN?").data, Vxi11Peer::IDENTITY);
    peer.set_mode(Vxi11Peer::Mode::CHUNKED);
    ReadResult chunked = query(vi, "MEAS?");
    EXPECT_EQ(chunked.status, VI_SUCCESS);
    EXPECT_EQ(chunked.data, "MEAS?\n");
    // END marks the message: nothing is added to what was written.
    EXPECT_EQ(peer.messages(), (std::vector<std::string>{"*IDN?", "MEAS?"}));
    EXPECT_EQ(peer.open_links(), 1);
    inst_close(vi);
    vi = 0;
    EXPECT_EQ(peer.open_links(), 0);
}

// A command longer than the server takes in one device_write (1024 bytes
// here) goes in pieces, and only the last one carries END: an instrument
// takes END as the end of the command.
TEST_F(Vxi11, ALongCommandGoesInPiecesWithEndOnTheLastOnly)
{
    open();
    const std::string command = "DISP:TEXT " + std::string(2490, 'a');  // 2500 bytes: 1024 + 1024 + 452
    EXPECT_EQ(inst_WriteInstrData(vi, command.c_str()), VI_SUCCESS) << recorded_error(vi);
    EXPECT_EQ(peer.messages(), (std::vector<std::string>{command.substr(0, 1024), command.substr(1024, 1024),
                                                         command.substr(2048)}));
    EXPECT_EQ(peer.write_ends(), (std::vector<bool>{false, false, true}));
}

TEST_F(Vxi11, PyvisaAndThisClientReadTheSameReplyFromTheSameServer)
{
    open();
    std::string ours = query(vi, "*IDN?").data;
    EXPECT_EQ(ours, Vxi11Peer::IDENTITY);
    EXPECT_EQ(pyvisa_query(peer.resource(), "*IDN?"), "'" + ours.substr(0, ours.size() - 1) + "\\n'");
}

TEST_F(Vxi11, MisbehavingServersFailTheReadWithoutHarm)
{
    open();
    peer.set_mode(Vxi11Peer::Mode::ENDLESS);
    ReadResult endless = query(vi, "X?");
    EXPECT_EQ(endless.status, VI_SUCCESS);  // cut at the count
    EXPECT_EQ(endless.data, std::string(100, 'x'));

    peer.set_mode(Vxi11Peer::Mode::OVERSIZE);
    ReadResult oversize = query(vi, "X?", 10);
    EXPECT_EQ(oversize.status, VI_ERROR_IO);
    EXPECT_TRUE(oversize.data.empty());
    EXPECT_NE(recorded_error(vi).find("device_read"), std::string::npos);

    peer.set_mode(Vxi11Peer::Mode::SILENT);
    EXPECT_EQ(query(vi, "X?").status, VI_ERROR_TMO);

    peer.set_mode(Vxi11Peer::Mode::DROP_REPLY);
    EXPECT_EQ(query(vi, "X?").status, VI_ERROR_IO);
    EXPECT_EQ(query(vi, "X?").status, VI_ERROR_IO);  // the link is gone for good
}

// One time-out (500 ms) per exchange with a silent instrument: three end in
// under 2 s, which a doubled time-out would not. A cut reply's rest never
// answers the next query.
TEST_F(Vxi11, SilentExchangesAreBoundedAndACutReplyDoesNotLinger)
{
    open();
    peer.set_mode(Vxi11Peer::Mode::SILENT);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(query(vi, "X?").status, VI_ERROR_TMO);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1450));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2000));

    peer.set_mode(Vxi11Peer::Mode::NORMAL);
    EXPECT_EQ(query(vi, "*IDN?", 4).data, "TARV");
    EXPECT_EQ(query(vi, "MEAS?").data, "MEAS?\n");
    EXPECT_EQ(peer.open_links(), 1);
}

TEST_F(Vxi11, DeviceClearDropsThePendingReply)
{
    ViSession rm = 0;
    ViSession io = 0;
    visa_open_default_rm(&rm);
    ASSERT_EQ(visa_open(rm, peer.resource().c_str(), VI_NO_LOCK, 0, &io), VI_SUCCESS);
    visa_set_attribute(io, VI_ATTR_TMO_VALUE, 50);
    ViUInt32 count = 0;
    visa_write(io, reinterpret_cast<const ViByte*>("*IDN?"), 5, &count);
    EXPECT_EQ(visa_clear(io), VI_SUCCESS);
    ViByte reply[100];
    EXPECT_EQ(visa_read(io, reply, sizeof reply, &count), VI_ERROR_TMO);
    EXPECT_EQ(visa_close(io), VI_SUCCESS);
}

TEST_F(Vxi11, ManyCyclesLeaveNoDescriptorOrLinkBehind)
{
    int before = open_descriptor_count();
    for (int i = 0; i < 200; ++i) {
        ViSession cycle = 0;
        ASSERT_EQ(inst_init(peer.resource().c_str(), VI_FALSE, VI_FALSE, &cycle), VI_SUCCESS);
        ASSERT_EQ(query(cycle, "*IDN?").data, Vxi11Peer::IDENTITY);
        ASSERT_EQ(inst_close(cycle), VI_SUCCESS);
    }
    for (int i = 0; i < 200 && open_descriptor_count() != before; ++i) usleep(5000);
    EXPECT_EQ(open_descriptor_count(), before);
    EXPECT_EQ(peer.open_links(), 0);
}

TEST(Vxi11Absent, NoPortmapperFailsAtOnceAndSaysSo)
{
    ViSession vi = 5;
    EXPECT_EQ(inst_init("TCPIP0::127.0.77.250::INSTR", VI_FALSE, VI_FALSE, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vi, 0u);
    EXPECT_NE(recorded_error(0).find("portmapper"), std::string::npos);
}

}  // namespace
