// The GPIB transport end to end: linux-gpib's library is the tests' stand-in
// (tests/driver/gpib_standin.cpp), whose devices are benchsim's instruments
// on loopback, so addressing, EOI, time-outs and device clear run as the
// driver does them on a bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/inst.h"
#include "instruments/power.h"
#include "tests/instruments/fixture.h"

using testing::Contains;
using testing::HasSubstr;

namespace {

// The TCP port of a benchsim resource "TCPIP0::127.0.0.1::<port>::SOCKET".
std::string port_of(const std::string& resource)
{
    const size_t end = resource.rfind("::SOCKET");
    const size_t start = resource.rfind("::", end - 1) + 2;
    return resource.substr(start, end - start);
}

class GpibTest : public testing::Test {
protected:
    void SetUp() override
    {
        // POWER at board 0, address 5; LOAD at address 7 with any secondary address.
        const std::string devices = "0:5=" + port_of(sim.resource("POWER")) + ",0:7=" + port_of(sim.resource("LOAD"));
        setenv("TV_GPIB_DEVICES", devices.c_str(), 1);
        setenv("TV_GPIB_TRACE", trace.c_str(), 1);
    }
    void TearDown() override
    {
        if (session) inst_close(session);
        unsetenv("TV_GPIB_TRACE");
    }
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string query(const char* command, ViStatus* status = nullptr)
    {
        inst_WriteInstrData(session, command);
        ViByte reply[256] = {};
        ViInt32 got = 0;
        const ViStatus read = inst_ReadInstrData(session, sizeof reply - 1, reply, &got);
        if (status) *status = read;
        return std::string(reinterpret_cast<char*>(reply), size_t(got > 0 ? got : 0));
    }

    SimBench sim;
    TempDir dir;
    std::string trace = (dir.path() / "gpib.trace").string();
    ViSession session = 0;
};

TEST_F(GpibTest, AddressesTheDeviceAndEndsEachMessageWithEoi)
{
    ASSERT_EQ(inst_init("GPIB0::5::INSTR", VI_FALSE, VI_FALSE, &session), 0);
    EXPECT_THAT(query("*IDN?"), HasSubstr("HEWLETT-PACKARD,6032A"));
    const std::vector<std::string> made = calls();
    ASSERT_FALSE(made.empty());
    EXPECT_THAT(made.front(), HasSubstr("ibdev board=0 pad=5 sad=0"));
    EXPECT_THAT(made.front(), HasSubstr("eoi=1"));
    EXPECT_THAT(made, Contains("ibtmo 11"));  // 500 ms: the shortest bus time-out not shorter, 1 s
    EXPECT_THAT(made, Contains("ibwrt *IDN? <EOI>"));
    EXPECT_THAT(made, Contains(testing::EndsWith("<END>")));
    inst_close(session);
    session = 0;
    EXPECT_THAT(calls(), Contains("ibonl 0"));
}

TEST_F(GpibTest, SecondaryAddressAndAbsentDevice)
{
    ASSERT_EQ(inst_init("GPIB0::7::3::INSTR", VI_FALSE, VI_FALSE, &session), 0);
    EXPECT_THAT(calls().front(), HasSubstr("pad=7 sad=99"));  // 0x60 + 3
    inst_close(session);
    session = 0;

    EXPECT_LT(inst_init("GPIB0::9::INSTR", VI_FALSE, VI_FALSE, &session), 0);
    EXPECT_EQ(session, 0u);
    ViStatus code = 0;
    char description[1024] = "";
    inst_GetError(0, &code, sizeof description, description);
    EXPECT_THAT(description, HasSubstr("no GPIB device at this board and address"));
}

// A reply that did not come in time is cleared from the device before the
// next query, so it can never answer that query.
TEST_F(GpibTest, TimeOutThenDeviceClear)
{
    ASSERT_EQ(inst_init("GPIB0::5::INSTR", VI_FALSE, VI_FALSE, &session), 0);
    sim.control("DELAY POWER 1500");
    ViStatus status = 0;
    query("VOLT?", &status);
    EXPECT_EQ(status, VI_ERROR_TMO);
    EXPECT_THAT(calls(), Contains("ibrd time-out"));
    sim.control("DELAY POWER 0");
    EXPECT_THAT(query("*IDN?", &status), HasSubstr("HEWLETT-PACKARD"));
    EXPECT_EQ(status, 0);
    EXPECT_THAT(calls(), Contains("ibclr"));
}

// The supply on GPIB, set up and driven as on any other port.
TEST_F(GpibTest, SupplyOnTheBus)
{
    start_panels();
    Instrument& slot = benchConfig.instruments[POWER];
    init_port(slot);
    slot.typeCOM = 1;
    slot.GPIB_numcarte = 0;
    slot.GPIB_num = 5;
    slot.LANG = 0;
    init_POWER(POWER);
    ASSERT_EQ(slot.connected, 1);
    cmd_power(12, 1.5f, 1);
    EXPECT_THAT(sim.commands("POWER", 5), testing::ElementsAre("*IDN?", "*RST", "CURR 1.50E+00", "VOLT 1.20E+01", "OUTP 1"));
    disconnect_all();
}

}  // namespace
