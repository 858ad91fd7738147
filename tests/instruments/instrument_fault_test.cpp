// How the instrument layer reports faults: what a power-meter reading gives
// for each way the meter can fail, the over-range recovery that needs two
// over-range answers in a row, the "no data" wait that sees a quit, a
// set-point sent as its commands alone, and a command whose connection breaks during the write going out again on a new
// connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/inst.h"
#include "instruments/load.h"
#include "instruments/pm.h"
#include "instruments/power.h"
#include "model/campaign_state.h"
#include "tests/instruments/fixture.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

using testing::ElementsAre;
using testing::Each;
using Commands = std::vector<std::string>;

namespace {

constexpr const char* VALUES_QUERY = ":NUMERIC:NORMAL:VALUE?";

class InstrumentFaultTest : public testing::Test {
protected:
    void SetUp() override
    {
        start_panels();
        verboseLog = 0;
        stopRequested = 0;
        VoutSet = 12.0;
    }
    void TearDown() override { disconnect_all(); }
};

// benchsim's meter alone, set up for a campaign, its start-up commands taken.
struct MeterBench {
    MeterBench()
    {
        configure_slot(PM, sim.resource("PM"));
        init_PM(PM);
        init_PM_measure();
        sim.drain("PM", PM);
        new_log_messages();
    }
    SimBench sim{{"--slots", "PM", "--noise", "0"}};
};

struct ReadingCase {
    const char* name;
    std::vector<std::string> controls;
    PmReading expected;
    bool voltKept;  // the out-parameter keeps its value
};

const ReadingCase readingCases[] = {
    {"Measured", {}, PM_READ, false},
    {"ScpiOverRangeMarker", {"READING 9.9E+37 1"}, PM_NOT_A_MEASUREMENT, false},
    {"Huge", {"READING 1E308 1"}, PM_NOT_A_MEASUREMENT, false},
    {"NegativeHuge", {"READING -2500 1"}, PM_NOT_A_MEASUREMENT, false},
    {"SignedNotANumber", {"READING -NAN 1"}, PM_NOT_A_MEASUREMENT, false},
    {"StillOverRangeAfterTheRangeChange", {"OVERRANGE 3"}, PM_NOT_A_MEASUREMENT, false},
    {"ZeroIsAReading", {"READING 0 1"}, PM_READ, false},
    {"Silent", {"SILENT PM 1"}, PM_NO_ANSWER, true},
    {"Slow", {"DELAY PM 600"}, PM_NO_ANSWER, true},
    {"HangsUp", {"HANGUP PM :NUMERIC 1"}, PM_NO_ANSWER, true},
    {"Garbled", {"GARBAGE PM 1"}, PM_GARBLED, true},
    {"Words", {"READING OVER 1"}, PM_GARBLED, true},
};

class PmReadingTest : public InstrumentFaultTest, public testing::WithParamInterface<ReadingCase> {};

// A failure is reported, never turned into a value: the campaign decides.
TEST_P(PmReadingTest, ReportsWhatTheMeterGave)
{
    const ReadingCase& c = GetParam();
    MeterBench meter;
    for (const std::string& control : c.controls) ASSERT_EQ(meter.sim.control(control), "OK");
    double volt = -3.25;
    EXPECT_EQ(read_PM_volt(volt), c.expected);
    if (c.voltKept)
        EXPECT_EQ(volt, -3.25);
    else
        EXPECT_NE(volt, -3.25);
    EXPECT_EQ(stopRequested, 0);  // a reading only reports
    EXPECT_STRNE(pm_reading_fault(c.expected), c.expected == PM_READ ? "x" : "");
}

INSTANTIATE_TEST_SUITE_P(Faults, PmReadingTest, testing::ValuesIn(readingCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OverRangeCase {
    int overRangeAnswers;
    Commands sent;
};

class OverRangeTest : public InstrumentFaultTest, public testing::WithParamInterface<OverRangeCase> {};

// One over-range answer is a transient: the next query reads and the range
// stays; two in a row widen element 2 around the target (12 V: 18 V wanted,
// the 30 V range).
TEST_P(OverRangeTest, OnlyTwoInARowChangeTheRange)
{
    const OverRangeCase& c = GetParam();
    MeterBench meter;
    ASSERT_EQ(meter.sim.control("OVERRANGE " + std::to_string(c.overRangeAnswers)), "OK");
    double volt = -3.0;
    EXPECT_EQ(read_PM_volt(volt), PM_READ);
    EXPECT_TRUE(std::isfinite(volt));
    EXPECT_EQ(meter.sim.commands("PM", c.sent.size()), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OverRangeTest,
    testing::Values(OverRangeCase{0, {VALUES_QUERY}}, OverRangeCase{1, {VALUES_QUERY, VALUES_QUERY}},
                    OverRangeCase{2, {VALUES_QUERY, VALUES_QUERY, ":INPUT:VOLTAGE:RANGE:ELEMENT2 3.0000E+01", VALUES_QUERY}}),
    [](const auto& info) { return "OverRange" + std::to_string(info.param.overRangeAnswers); });

// A quit of the program reaches the "no data" retries: the reading ends
// without another query instead of waiting out twenty of them.
TEST_F(InstrumentFaultTest, NoDataRetriesEndOnAQuit)
{
    MeterBench meter;
    ASSERT_EQ(meter.sim.control("NODATA 1000"), "OK");
    QuitUserInterface(0);
    double volt = 2.0;
    const PmReading reading = read_PM_volt(volt);
    RunUserInterface();  // takes the quit
    EXPECT_EQ(reading, PM_STOPPED);
    EXPECT_EQ(volt, 2.0);
    EXPECT_THAT(meter.sim.commands("PM", 1), ElementsAre(VALUES_QUERY));
}

// The acquisition's twelve values: an answer with fewer, or no answer, is reported.
TEST_F(InstrumentFaultTest, TwelveValuesReportAShortOrMissingAnswer)
{
    MeterBench meter;
    double v[12] = {};
    auto read = [&v] { return read_PM_YOKOGAWA(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]); };
    EXPECT_EQ(read(), PM_READ);
    ASSERT_EQ(meter.sim.control("READING 9.9E+37 1"), "OK");
    EXPECT_EQ(read(), PM_READ);  // twelve numbers: judging them is the campaign's
    EXPECT_EQ(v[0], 9.9e37);
    ASSERT_EQ(meter.sim.control("GARBAGE PM 1"), "OK");
    EXPECT_EQ(read(), PM_GARBLED);
    ASSERT_EQ(meter.sim.control("GARBAGE PM 0"), "OK");
    ASSERT_EQ(meter.sim.control("SILENT PM 1"), "OK");
    EXPECT_EQ(read(), PM_NO_ANSWER);
}

// The built-in supply and load are asked nothing after a set-point, on a
// bench that would answer no such query: a set-point is its three commands.
// What they hold is the power meter's to judge (campaign/setpoint_check.h).
TEST_F(InstrumentFaultTest, SetPointsAreSentWithoutAQuery)
{
    SimBench sim({"--slots", "POWER,LOAD", "--noise", "0", "--strict"});
    configure_slot(POWER, sim.resource("POWER"));
    configure_slot(LOAD, sim.resource("LOAD"));
    init_POWER(POWER);
    init_LOAD(LOAD);
    sim.drain("POWER", POWER);
    sim.drain("LOAD", LOAD);

    EXPECT_TRUE(cmd_power_confirmed(24.0f, 5.0f, 1).delivered);
    EXPECT_TRUE(cmd_load_confirmed(15.0f, 2.5f, 1).delivered);
    EXPECT_THAT(sim.commands("POWER", 3), ElementsAre("CURR 5.00E+00", "VOLT 2.40E+01", "OUTP 1"));
    EXPECT_THAT(sim.commands("LOAD", 3), ElementsAre("VOLT 1.5000E+01", "CURR 2.5000E+00", "INP 1"));
    EXPECT_THAT(sim.control("STATE"), testing::HasSubstr(" supply=24,5,1 load=15,2.5,1"));
}

// A peer that resets its first connection after the first bytes of a
// command, then takes everything on the next one.
class ResettingPeer {
public:
    ResettingPeer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("peer cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ResettingPeer()
    {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    std::string resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }
    size_t received_on_second() const { return second_.load(); }

private:
    void serve()
    {
        const int first = accept(listener_, nullptr, nullptr);
        if (first < 0) return;
        char byte;
        recv(first, &byte, 1, MSG_WAITALL);
        linger reset{1, 0};  // closing now resets the connection under the writer
        setsockopt(first, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(first);
        const int second = accept(listener_, nullptr, nullptr);
        if (second < 0) return;
        char buffer[65536];
        ssize_t got;
        while ((got = recv(second, buffer, sizeof buffer, 0)) > 0) second_ += size_t(got);
        close(second);
    }
    int listener_ = -1;
    int port_ = 0;
    std::atomic<size_t> second_{0};
    std::thread thread_;
};

// The connection breaks while a command is being written: the whole command
// goes out again on a new connection, and the write reports success. The
// command is long, so the break lands inside the write itself.
TEST(CommandDelivery, ACommandWhoseConnectionBreaksDuringTheWriteIsSentAgainOnANewConnection)
{
    ResettingPeer peer;
    ViSession vi = 0;
    ASSERT_EQ(inst_init(peer.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    const std::string command = "OUTP 0;" + std::string(8 << 20, ' ');
    EXPECT_EQ(inst_WriteInstrData(vi, command.c_str()), VI_SUCCESS);
    inst_close(vi);
    for (int i = 0; i < 200 && peer.received_on_second() < command.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(peer.received_on_second(), command.size());
}

}  // namespace
