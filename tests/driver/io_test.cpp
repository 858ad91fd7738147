// Resource names, the serial settings suffix, and the serial and raw-socket
// transports through the inst entry points, against peers on this machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "driver/inst.h"
#include "driver/resource_name.h"
#include "driver/serial_suffix.h"
#include "driver/visa.h"
#include "tests/driver/peers.h"

namespace {

struct ReadResult {
    ViStatus status;
    std::string data;
};

ReadResult read_reply(ViSession vi, ViInt32 count)
{
    std::string buffer(size_t(count), '\0');
    ViInt32 got = -1;
    ViStatus status = inst_ReadInstrData(vi, count, reinterpret_cast<ViByte*>(buffer.data()), &got);
    buffer.resize(got >= 0 ? size_t(got) : 0);
    return {status, buffer};
}

// --- resource names ---------------------------------------------------------

TEST(ResourceName, KnownFormsGiveTheirTransportAndPlace)
{
    struct Case {
        const char* name;
        ResourceKind kind;
        const char* where;  // path, host or device
        unsigned number;    // board, port or primary address
    };
    const Case cases[] = {
        {"ASRL1::INSTR", RESOURCE_SERIAL, "/dev/ttyS0", 1},
        {"ASRL2", RESOURCE_SERIAL, "/dev/ttyS1", 2},  // the INSTR class may be left out
        {"GPIB0::7", RESOURCE_GPIB, "", 7},
        {"asrl12::instr", RESOURCE_SERIAL, "/dev/ttyS11", 12},
        {"ASRL/dev/pts/7::INSTR", RESOURCE_SERIAL, "/dev/pts/7", 0},
        {"GPIB0::5::INSTR", RESOURCE_GPIB, "", 5},
        {"GPIB1::30::2::INSTR", RESOURCE_GPIB, "", 30},
        {"TCPIP0::127.0.0.7::INSTR", RESOURCE_VXI11, "inst0", 0},
        {"TCPIP::127.0.0.7::gpib0,5::INSTR", RESOURCE_VXI11, "gpib0,5", 0},
        {"TCPIP3::localhost::inst1::INSTR", RESOURCE_VXI11, "inst1", 3},
        {"TCPIP0::127.0.0.1::5025::SOCKET", RESOURCE_SOCKET, "127.0.0.1", 5025},
        {"USB0::0x0957::0x1796::MY123::INSTR", RESOURCE_USB, "MY123", 0x0957},
        {"USB0::2391::6038::MY123::0::INSTR", RESOURCE_USB, "MY123", 2391},
    };
    for (const Case& c : cases) {
        ResourceName parsed;
        std::string why;
        ASSERT_EQ(parse_resource_name(c.name, parsed, why), VI_SUCCESS) << c.name << ": " << why;
        EXPECT_EQ(parsed.kind, c.kind) << c.name;
        switch (c.kind) {
        case RESOURCE_SERIAL: EXPECT_EQ(parsed.path, c.where) << c.name; break;
        case RESOURCE_GPIB: EXPECT_EQ(parsed.primaryAddress, c.number) << c.name; break;
        case RESOURCE_VXI11: EXPECT_EQ(parsed.device, c.where) << c.name; EXPECT_EQ(parsed.board, c.number); break;
        case RESOURCE_SOCKET: EXPECT_EQ(parsed.host, c.where); EXPECT_EQ(parsed.port, c.number); break;
        case RESOURCE_USB: EXPECT_EQ(parsed.serialNumber, c.where); EXPECT_EQ(parsed.vendorId, c.number); break;
        }
    }
}

TEST(ResourceName, MalformedNamesAreRejectedWithAReason)
{
    const std::string tooLong = "TCPIP0::" + std::string(10 * 1024, 'h') + "::INSTR";
    const char* cases[] = {
        "", "ASRL", "ASRL0::INSTR", "ASRLx::INSTR", "ASRL1::SOCKET", "TCPIP0", "TCPIPx::127.0.0.1::INSTR",
        "TCPIP0::::INSTR", "TCPIP0::127.0.0.1::0::SOCKET", "TCPIP0::127.0.0.1::65536::SOCKET",
        "TCPIP0::127.0.0.1::x::SOCKET", "GPIB0::31::INSTR", "GPIB0::INSTR", "GPIBx::5::INSTR",
        "USB0::0x12345::1::S::INSTR", "USB0::1::2::::INSTR", "FOO0::1::INSTR", tooLong.c_str(),
    };
    for (const char* name : cases) {
        ResourceName parsed;
        std::string why;
        EXPECT_EQ(parse_resource_name(name, parsed, why), VI_ERROR_INV_RSRC_NAME) << name;
        EXPECT_FALSE(why.empty()) << name;
    }
}

// --- the serial settings suffix ---------------------------------------------

TEST(SerialSuffix, CutsTheNameAtItsLastColonAndReadsTheSettings)
{
    struct Case {
        const char* name;
        const char* opened;
        std::vector<PortSetting> settings;
    };
    const Case cases[] = {
        {"ASRL1::INSTR::9600-8-N-1-N-\n", "ASRL1::INSTR",
         {{VI_ATTR_ASRL_BAUD, 9600}, {VI_ATTR_ASRL_DATA_BITS, 8}, {VI_ATTR_ASRL_PARITY, 0},
          {VI_ATTR_ASRL_FLOW_CNTRL, 0}, {VI_ATTR_ASRL_STOP_BITS, 10}, {VI_ATTR_TERMCHAR, '\n'},
          {VI_ATTR_ASRL_END_IN, 2}, {VI_ATTR_ASRL_END_OUT, 2}}},
        {"ASRL3::INSTR::19200-7-E-2-X-\r", "ASRL3::INSTR",
         {{VI_ATTR_ASRL_BAUD, 19200}, {VI_ATTR_ASRL_DATA_BITS, 7}, {VI_ATTR_ASRL_PARITY, 2},
          {VI_ATTR_ASRL_FLOW_CNTRL, 1}, {VI_ATTR_ASRL_STOP_BITS, 20}, {VI_ATTR_TERMCHAR, '\r'},
          {VI_ATTR_ASRL_END_IN, 2}, {VI_ATTR_ASRL_END_OUT, 2}}},
        // No termination field: no termination. Parity and flow '1' are unknown: left alone.
        {"ASRL2::INSTR::4800-8-1-5-1-", "ASRL2::INSTR",
         {{VI_ATTR_ASRL_BAUD, 4800}, {VI_ATTR_ASRL_DATA_BITS, 8}, {VI_ATTR_ASRL_STOP_BITS, 15},
          {VI_ATTR_ASRL_END_IN, 0}, {VI_ATTR_ASRL_END_OUT, 0}}},
        {"ASRL/dev/pts/3::INSTR::115200-8-M-1-R-", "ASRL/dev/pts/3::INSTR",
         {{VI_ATTR_ASRL_BAUD, 115200}, {VI_ATTR_ASRL_DATA_BITS, 8}, {VI_ATTR_ASRL_PARITY, 3},
          {VI_ATTR_ASRL_FLOW_CNTRL, 2}, {VI_ATTR_ASRL_STOP_BITS, 10}, {VI_ATTR_ASRL_END_IN, 0},
          {VI_ATTR_ASRL_END_OUT, 0}}},
        // Baud rate only: the data bits are missing, so their setting fails.
        {"ASRL1::INSTR::9600", "ASRL1::INSTR",
         {{VI_ATTR_ASRL_BAUD, 9600}, {VI_ATTR_ASRL_DATA_BITS, ViAttrState(-'0')}, {VI_ATTR_ASRL_PARITY, 0},
          {VI_ATTR_ASRL_FLOW_CNTRL, 0}, {VI_ATTR_ASRL_END_IN, 0}, {VI_ATTR_ASRL_END_OUT, 0}}},
        // No suffix: the name stays whole and takes 9600-8-N-1-N-<LF>.
        {"ASRL1::INSTR", "ASRL1::INSTR",
         {{VI_ATTR_ASRL_BAUD, 9600}, {VI_ATTR_ASRL_DATA_BITS, 8}, {VI_ATTR_ASRL_PARITY, 0},
          {VI_ATTR_ASRL_FLOW_CNTRL, 0}, {VI_ATTR_ASRL_STOP_BITS, 10}, {VI_ATTR_TERMCHAR, '\n'},
          {VI_ATTR_ASRL_END_IN, 2}, {VI_ATTR_ASRL_END_OUT, 2}}},
        {"ASRL/dev/pts/3::INSTR", "ASRL/dev/pts/3::INSTR",
         {{VI_ATTR_ASRL_BAUD, 9600}, {VI_ATTR_ASRL_DATA_BITS, 8}, {VI_ATTR_ASRL_PARITY, 0},
          {VI_ATTR_ASRL_FLOW_CNTRL, 0}, {VI_ATTR_ASRL_STOP_BITS, 10}, {VI_ATTR_TERMCHAR, '\n'},
          {VI_ATTR_ASRL_END_IN, 2}, {VI_ATTR_ASRL_END_OUT, 2}}},
    };
    for (const Case& c : cases) {
        char name[256];
        snprintf(name, sizeof name, "%s", c.name);
        SerialSuffix suffix;
        ASSERT_TRUE(split_serial_suffix(name, suffix)) << c.name;
        EXPECT_STREQ(name, c.opened);
        std::vector<PortSetting> settings = serial_port_settings(suffix);
        ASSERT_EQ(settings.size(), c.settings.size()) << c.name;
        for (size_t i = 0; i < settings.size(); ++i) {
            EXPECT_EQ(settings[i].attribute, c.settings[i].attribute) << c.name << " #" << i;
            EXPECT_EQ(settings[i].value, c.settings[i].value) << c.name << " #" << i;
        }
    }
    char noColon[] = "ASRL";
    SerialSuffix suffix;
    EXPECT_FALSE(split_serial_suffix(noColon, suffix));
}

// --- serial through a pseudo-terminal ----------------------------------------

class PseudoTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override
    {
        close(master);
        close(slave);
    }
    std::string name(const std::string& suffix) const { return std::string("ASRL") + path + "::INSTR" + suffix; }
    // What the driver wrote, once `size` bytes have come or a short while has passed.
    std::string written(size_t size)
    {
        std::string bytes;
        for (int i = 0; i < 100 && bytes.size() < size; ++i) {
            char buffer[256];
            ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0)
                bytes.append(buffer, size_t(got));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return bytes;
    }
    void instrument_sends(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    int master = -1;
    int slave = -1;
    char path[64] = "";
};

TEST_F(PseudoTerminal, SuffixSettingsReachThePortAndTheTerminatorWorksBothWays)
{
    ViSession vi = 0;
    ASSERT_EQ(inst_init(name("::19200-7-E-2-X-\r").c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS)
        << recorded_error(0);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE((t.c_iflag & IXON) && (t.c_iflag & IXOFF));
    // A pseudo-terminal always runs 8 bits without parity: read those two from the port's session.
    ViSession io = 0;
    ASSERT_EQ(inst_GetAttributeViSession(vi, "", 1050322 /* IO session */, &io), VI_SUCCESS);
    ViAttrState value = 0;
    EXPECT_EQ(visa_get_attribute(io, VI_ATTR_ASRL_DATA_BITS, &value), VI_SUCCESS);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(visa_get_attribute(io, VI_ATTR_ASRL_PARITY, &value), VI_SUCCESS);
    EXPECT_EQ(value, ViAttrState(VI_ASRL_PAR_EVEN));
    EXPECT_EQ(visa_get_attribute(io, VI_ATTR_TMO_VALUE, &value), VI_SUCCESS);
    EXPECT_EQ(value, 500u);
    EXPECT_EQ(visa_get_attribute(io, VI_ATTR_RD_BUF_SIZE, &value), VI_SUCCESS);
    EXPECT_EQ(value, 4000u);

    EXPECT_EQ(inst_WriteInstrData(vi, "*IDN?"), VI_SUCCESS);
    EXPECT_EQ(written(6), "*IDN?\r");
    // The reply arrives in two pieces with the next one behind it: the read ends at the CR, which it keeps.
    instrument_sends("PTY,");
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        instrument_sends("1\rNEXT\r");
    });
    ReadResult first = read_reply(vi, 100);
    later.join();
    EXPECT_EQ(first.status, VI_SUCCESS);
    EXPECT_EQ(first.data, "PTY,1\r");
    EXPECT_EQ(read_reply(vi, 100).data, "NEXT\r");
    EXPECT_EQ(inst_close(vi), VI_SUCCESS);
}

TEST_F(PseudoTerminal, SuffixWithoutTerminationSendsBareTextAndReadsToTheCount)
{
    ViSession vi = 0;
    ASSERT_EQ(inst_init(name("::9600-8-1-1-1-").c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS) << recorded_error(0);
    termios t;
    tcgetattr(slave, &t);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_FALSE(t.c_cflag & PARENB);  // parity '1': the driver's own default, none
    EXPECT_EQ(inst_WriteInstrData(vi, "VSET 1.5"), VI_SUCCESS);
    EXPECT_EQ(written(9), "VSET 1.5");
    instrument_sends("12\n45");
    ReadResult reply = read_reply(vi, 5);
    EXPECT_EQ(reply.status, VI_SUCCESS);
    EXPECT_EQ(reply.data, "12\n45");
    inst_close(vi);
}

// The line the driver applies for each setting of the name. A pseudo-terminal
// keeps only the speed, stop bits and flow control, so the data bits and
// parity are read from the line the session built; what the port kept must agree.
TEST_F(PseudoTerminal, EachSerialSettingGivesItsLineFlags)
{
    constexpr tcflag_t PARITY = PARENB | PARODD | CMSPAR;
    constexpr tcflag_t SOFTWARE_FLOW = IXON | IXOFF | IXANY;
    struct Case {
        const char* settings;
        speed_t speed;
        tcflag_t size;
        tcflag_t parity;
        tcflag_t stopBits;
        tcflag_t hardwareFlow;
        tcflag_t softwareFlow;
    };
    const Case cases[] = {
        {"::9600-8-N-1-N-\n", B9600, CS8, 0, 0, 0, 0},
        {"::19200-7-E-2-X-\r", B19200, CS7, PARENB, CSTOPB, 0, IXON | IXOFF},
        {"::4800-7-O-1-R-\n", B4800, CS7, PARENB | PARODD, 0, CRTSCTS, 0},
        {"::115200-8-M-1-N-", B115200, CS8, PARENB | PARODD | CMSPAR, 0, 0, 0},
        {"::2400-6-S-2-N-", B2400, CS6, PARENB | CMSPAR, CSTOPB, 0, 0},
        {"::57600-5-N-1-N-", B57600, CS5, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ViSession vi = 0;
        ASSERT_EQ(inst_init(name(c.settings).c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS) << c.settings;
        ViSession io = 0;
        inst_GetAttributeViSession(vi, "", 1050322 /* IO session */, &io);
        termios line{};
        ASSERT_EQ(visa_serial_line(io, &line), VI_SUCCESS) << c.settings;
        EXPECT_EQ(cfgetispeed(&line), c.speed) << c.settings;
        EXPECT_EQ(cfgetospeed(&line), c.speed) << c.settings;
        EXPECT_EQ(line.c_cflag & CSIZE, c.size) << c.settings;
        EXPECT_EQ(line.c_cflag & PARITY, c.parity) << c.settings;
        EXPECT_EQ(line.c_cflag & CSTOPB, c.stopBits) << c.settings;
        EXPECT_EQ(line.c_cflag & CRTSCTS, c.hardwareFlow) << c.settings;
        EXPECT_EQ(line.c_iflag & SOFTWARE_FLOW, c.softwareFlow) << c.settings;
        termios port{};
        ASSERT_EQ(tcgetattr(slave, &port), 0);
        EXPECT_EQ(cfgetospeed(&port), c.speed) << c.settings;
        EXPECT_EQ(port.c_cflag & (CSTOPB | CRTSCTS), c.stopBits | c.hardwareFlow) << c.settings;
        EXPECT_EQ(port.c_iflag & SOFTWARE_FLOW, c.softwareFlow) << c.settings;
        inst_close(vi);
    }
    // What a Linux serial port cannot do fails the open: one and a half stop
    // bits, DTR/DSR flow control, nine data bits, a baud rate it has no code for.
    for (const char* settings : {"::9600-8-N-5-N-", "::9600-8-N-1-D-", "::9600-9-N-1-N-", "::12345-8-N-1-N-"}) {
        ViSession vi = 7;
        EXPECT_EQ(inst_init(name(settings).c_str(), VI_FALSE, VI_FALSE, &vi), VI_ERROR_NSUP_ATTR_STATE) << settings;
        EXPECT_EQ(vi, 0u);
        inst_ClearError(0);
    }
}

// After a read that stopped at its count or timed out, the rest of that reply
// is read to its terminator and dropped before the next query goes out, even
// when it comes while the next write waits. A read with no write before it still gets it.
TEST_F(PseudoTerminal, TheRestOfACutOrLateReplyNeverAnswersTheNextQuery)
{
    ViSession vi = 0;
    ASSERT_EQ(inst_init(name("::9600-8-N-1-N-\n").c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    inst_WriteInstrData(vi, "A?");
    instrument_sends("0123456789\n");
    EXPECT_EQ(read_reply(vi, 4).data, "0123");
    EXPECT_EQ(read_reply(vi, 3).data, "456");
    inst_WriteInstrData(vi, "B?");
    instrument_sends("OWN\n");
    EXPECT_EQ(read_reply(vi, 100).data, "OWN\n");

    inst_WriteInstrData(vi, "C?");
    EXPECT_EQ(read_reply(vi, 100).status, VI_ERROR_TMO);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        instrument_sends("LATE\n");
    });
    inst_WriteInstrData(vi, "D?");
    late.join();
    instrument_sends("OWN\n");
    EXPECT_EQ(read_reply(vi, 100).data, "OWN\n");
    EXPECT_EQ(written(20), "A?\nB?\nC?\nD?\n");
    inst_close(vi);
}

// A silent instrument costs one time-out per exchange (500 ms), and the
// exchange after it at most one more while a late reply is waited out: two
// end in under 2 s, which a doubled time-out would not.
TEST_F(PseudoTerminal, SilentExchangesAreBoundedByTheTimeOut)
{
    ViSession vi = 0;
    ASSERT_EQ(inst_init(name("::9600-8-N-1-N-\n").c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    for (const char* query : {"A?", "B?"}) {
        inst_WriteInstrData(vi, query);
        EXPECT_EQ(read_reply(vi, 100).status, VI_ERROR_TMO);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
    inst_close(vi);
}

// A serial name without settings, as a simulator or a port list announces it,
// opens with the defaults: lines end with LF both ways.
TEST_F(PseudoTerminal, SerialNameWithoutSettingsTakesTheDefaults)
{
    ViSession vi = 0;
    ASSERT_EQ(inst_init(name("").c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    inst_WriteInstrData(vi, "*IDN?");
    EXPECT_EQ(written(6), "*IDN?\n");
    instrument_sends("PTY,1\n");
    EXPECT_EQ(read_reply(vi, 100).data, "PTY,1\n");
    inst_close(vi);
}

// --- raw socket --------------------------------------------------------------

PeerReply instrument(const std::string& line)
{
    if (line == "*IDN?") return {"PEER,SOCK,7,1.0/2\n"};
    if (line == "SPLIT?") return {"A-long-reply-sent-in-small-pieces\n", After::KEEP, 4};
    if (line == "TWO?") return {"ONE\nTWO\n"};
    if (line == "ENDLESS?") return {std::string(5000, 'x')};
    if (line == "HUGE?") return {std::string(1 << 20, 'h') + "\n"};
    if (line == "RESET?") return {"PART", After::RESET};
    if (line == "CLOSE?") return {"PART", After::CLOSE};
    if (line == "BYE?") return {"BYE\n", After::CLOSE};
    return {};
}

class RawSocket : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(inst_init(peer.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS); }
    void TearDown() override
    {
        if (vi) inst_close(vi);
    }
    ReadResult query(const char* text, ViInt32 count = 100)
    {
        inst_WriteInstrData(vi, text);
        return read_reply(vi, count);
    }
    LinePeer peer{instrument};
    ViSession vi = 0;
};

TEST_F(RawSocket, QueryEndsAtTheLineFeedWhateverThePieces)
{
    EXPECT_EQ(query("*IDN?").data, "PEER,SOCK,7,1.0/2\n");
    EXPECT_EQ(query("SPLIT?").data, "A-long-reply-sent-in-small-pieces\n");
    ReadResult first = query("TWO?");
    EXPECT_EQ(first.data, "ONE\n");
    EXPECT_EQ(read_reply(vi, 100).data, "TWO\n");
    EXPECT_EQ(peer.lines(), (std::vector<std::string>{"*IDN?", "SPLIT?", "TWO?"}));
}

TEST_F(RawSocket, RepliesLongerThanTheCountStopThereAndKeepTheRest)
{
    ReadResult head = query("ENDLESS?");
    EXPECT_EQ(head.status, VI_SUCCESS);
    EXPECT_EQ(head.data, std::string(100, 'x'));
    // The rest never ends: the read takes it all, then times out.
    ReadResult rest = read_reply(vi, 10000);
    EXPECT_EQ(rest.status, VI_ERROR_TMO);
    EXPECT_EQ(rest.data.size(), 4900u);
    EXPECT_NE(recorded_error(vi).find("Timeout"), std::string::npos);

    ReadResult huge = query("HUGE?", 4000);
    EXPECT_EQ(huge.status, VI_SUCCESS);
    EXPECT_EQ(huge.data.size(), 4000u);
}

// A peer that goes away mid-reply fails that read at once; the next command
// goes out on a new connection, so the instrument can still be switched off.
TEST_F(RawSocket, APeerThatGoesAwayMidReplyFailsTheReadAndTheNextQueryReconnects)
{
    for (const char* how : {"RESET?", "CLOSE?"}) {
        ReadResult broken = query(how);
        EXPECT_EQ(broken.status, VI_ERROR_IO) << how;
        EXPECT_EQ(broken.data, "PART") << how;
        EXPECT_NE(recorded_error(vi).find("Elaboration: "), std::string::npos) << how;
        EXPECT_EQ(query("*IDN?").data, "PEER,SOCK,7,1.0/2\n") << how;
    }
}

// A connection the instrument closed between two commands is noticed before
// the next write, which then goes out on a new connection instead of being lost.
TEST_F(RawSocket, ACommandAfterThePeerClosedArrivesOnANewConnection)
{
    EXPECT_EQ(query("BYE?").data, "BYE\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the close reaches this end
    EXPECT_EQ(inst_WriteInstrData(vi, "OUTP 0"), VI_SUCCESS);
    EXPECT_EQ(query("*IDN?").data, "PEER,SOCK,7,1.0/2\n");
    const std::vector<std::string> lines = peer.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "OUTP 0");
}

// One time-out (500 ms) per exchange: three end in under 2 s, which a doubled time-out would not.
TEST_F(RawSocket, SilentInstrumentTimesOutOncePerExchange)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        ReadResult nothing = query("SILENT?");
        EXPECT_EQ(nothing.status, VI_ERROR_TMO);
        EXPECT_TRUE(nothing.data.empty());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1450));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
}

// The rest of a reply cut at the count goes with the connection it came on.
TEST_F(RawSocket, TheRestOfACutReplyNeverAnswersTheNextQuery)
{
    EXPECT_EQ(query("*IDN?", 5).data, "PEER,");
    EXPECT_EQ(query("TWO?", 2).data, "ON");
    EXPECT_EQ(query("*IDN?").data, "PEER,SOCK,7,1.0/2\n");
}

// After a time-out the next write opens a new connection. When the
// instrument has gone, that write fails, reads fail at once, and the session
// still closes cleanly.
// An instrument that resets its first connection once it has read a little
// of a command, then reads a whole line on its second connection.
class ResettingPeer {
public:
    ResettingPeer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        listen(listener_, 2);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        secondLine_ = std::async(std::launch::async, [this] { return serve(); });
    }
    ~ResettingPeer() { close(listener_); }
    std::string resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }
    // The line the second connection carried; empty when none came within 10 s.
    std::string second_line() { return secondLine_.get(); }

private:
    int accept_within(int milliseconds)
    {
        pollfd ready{listener_, POLLIN, 0};
        return poll(&ready, 1, milliseconds) == 1 ? accept(listener_, nullptr, nullptr) : -1;
    }
    std::string serve()
    {
        const int first = accept_within(10000);
        if (first < 0) return {};
        char buffer[65536];
        for (size_t taken = 0; taken < sizeof buffer;) {
            const ssize_t got = recv(first, buffer, sizeof buffer - taken, 0);
            if (got <= 0) break;
            taken += size_t(got);
        }
        const linger reset{1, 0};  // closed with a reset, under the sender's write
        setsockopt(first, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(first);
        const int second = accept_within(10000);
        if (second < 0) return {};
        std::string line;
        for (pollfd ready{second, POLLIN, 0}; poll(&ready, 1, 10000) == 1;) {
            const ssize_t got = recv(second, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            const char* end = static_cast<const char*>(memchr(buffer, '\n', size_t(got)));
            line.append(buffer, end ? size_t(end - buffer) : size_t(got));
            if (end) break;
        }
        close(second);
        return line;
    }
    int listener_ = -1;
    unsigned port_ = 0;
    std::future<std::string> secondLine_;
};

// A connection that breaks while a command is being written: the command
// (it may be the one that switches the instrument off) goes out whole on a
// new connection. 16 MB cannot all sit in the connection's buffers, so the
// reset comes under the write; the time-out leaves a busy machine the time
// to send them twice.
TEST(LostInstrument, ACommandWhoseConnectionBreaksUnderItsWriteGoesAgainOnANewOne)
{
    ResettingPeer peer;
    ViSession rm = 0;
    ViSession io = 0;
    visa_open_default_rm(&rm);
    ASSERT_EQ(visa_open(rm, peer.resource().c_str(), VI_NO_LOCK, 0, &io), VI_SUCCESS);
    ASSERT_EQ(visa_set_attribute(io, VI_ATTR_TMO_VALUE, 60000), VI_SUCCESS);
    const std::string command = "OUTP 0;" + std::string(16 << 20, 'x');
    const std::string line = command + "\n";
    ViUInt32 sent = 0;
    EXPECT_EQ(visa_write(io, reinterpret_cast<const ViByte*>(line.data()), ViUInt32(line.size()), &sent), VI_SUCCESS)
        << visa_last_error();
    EXPECT_EQ(sent, line.size());
    const std::string received = peer.second_line();
    EXPECT_EQ(received.size(), command.size());
    EXPECT_TRUE(received == command) << received.substr(0, 20);
    visa_close(io);
}

TEST(LostInstrument, ANewConnectionThatFailsLeavesTheSessionFailingAndClosable)
{
    ViSession vi = 0;
    {
        LinePeer silent([](const std::string&) { return PeerReply{}; });
        ASSERT_EQ(inst_init(silent.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
        inst_WriteInstrData(vi, "X?");
        EXPECT_EQ(read_reply(vi, 100).status, VI_ERROR_TMO);
        recorded_error(vi);
    }
    EXPECT_EQ(inst_WriteInstrData(vi, "Y?"), VI_ERROR_RSRC_NFOUND);
    recorded_error(vi);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_reply(vi, 100).status, VI_ERROR_IO);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_NE(recorded_error(vi).find("no connection"), std::string::npos);
    EXPECT_EQ(inst_close(vi), VI_SUCCESS);
}

TEST(BadResource, EveryBadNameFailsCleanlyAndSaysWhy)
{
    const std::string tooLong(10 * 1024, 'A');
    const std::string longSerial = "ASRL1::INSTR::" + std::string(10 * 1024, '9') + "-8-N-1-N-";
    struct Case {
        std::string name;
        ViStatus status;
    };
    const Case cases[] = {
        {"", VI_ERROR_INV_RSRC_NAME},
        {tooLong, VI_ERROR_INV_RSRC_NAME},
        {longSerial, VI_ERROR_INV_RSRC_NAME},
        {"TCPIP0", VI_ERROR_INV_RSRC_NAME},
        {"TCPIPx::127.0.0.1::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"FOO0::1::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"ASRL", VI_ERROR_INV_RSRC_NAME},
        {"ASRL/dev/null/none::INSTR::9600-8-N-1-N-", VI_ERROR_RSRC_NFOUND},
        {"TCPIP0::127.0.0.1::1::SOCKET", VI_ERROR_RSRC_NFOUND},
        {"USB0::0x0957::0x1796::NOSUCH::INSTR", VI_ERROR_RSRC_NFOUND},
    };
    int descriptors = open_descriptor_count();
    for (const Case& c : cases) {
        ViSession vi = 77;
        EXPECT_EQ(inst_init(c.name.c_str(), VI_FALSE, VI_FALSE, &vi), c.status) << c.name.substr(0, 40);
        EXPECT_EQ(vi, 0u);
        EXPECT_NE(recorded_error(0).find("Elaboration: "), std::string::npos) << c.name.substr(0, 40);
    }
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST(BadResource, GpibWithoutLinuxGpibSaysWhatToInstall)
{
    ViSession vi = 0;
    ViStatus status = inst_init("GPIB0::5::INSTR", VI_FALSE, VI_FALSE, &vi);
    if (status == VI_ERROR_LIBRARY_NFOUND) {
        EXPECT_NE(recorded_error(0).find("install"), std::string::npos);
    } else {
        EXPECT_LT(status, 0);  // linux-gpib is there, but no such board here
    }
    EXPECT_EQ(vi, 0u);
}

TEST(Cycles, AThousandOpenQueryCloseCyclesLeaveNoDescriptorBehind)
{
    LinePeer peer(instrument);
    std::string resource = peer.resource();
    int before = open_descriptor_count();
    for (int i = 0; i < 1000; ++i) {
        ViSession vi = 0;
        ASSERT_EQ(inst_init(resource.c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
        inst_WriteInstrData(vi, "*IDN?");
        ASSERT_EQ(read_reply(vi, 100).data, "PEER,SOCK,7,1.0/2\n");
        ASSERT_EQ(inst_close(vi), VI_SUCCESS);
    }
    // The peer lives in this process too: give it a moment to close its side of the last connection.
    for (int i = 0; i < 200 && open_descriptor_count() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(open_descriptor_count(), before);
}

}  // namespace
