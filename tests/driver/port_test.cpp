// Slot connection: resource names by port type, initcom against a loopback
// instrument, the identity split, the shared connection steps and their log
// lines, and the PORT panel of Tarvolen.uir.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver/inst.h"
#include "instruments/port.h"
#include "tests/driver/peers.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

namespace {

// Every test works on the POWER slot of the global bench configuration, so its settings carry from
// one test to the next unless init_port resets them.
Instrument& power() { return benchConfig.instruments[POWER]; }

// A slot reaching its instrument through the USB field's free text.
void use_resource(const std::string& resource, int lang = 0)
{
    init_port(power());
    // Type 2 uses the USB field's text as the resource name, unchanged, as the resource-name test
    // shows.
    power().typeCOM = 2;
    power().LANG = lang;
    copy_text(power().USB_num, resource.c_str());
}

void close_power()
{
    // Zeroing the session after closing lets the next initcom, and the descriptor counts, start
    // with no session open.
    if (power().session) inst_close(power().session);
    power().session = 0;
}

// Answers the two identity queries used by the languages; any other line gets no reply, and the
// connection stays open.
PeerReply identify(const std::string& line)
{
    if (line == "*IDN?") return {"MAKER,MODEL,SERIAL,FW1/FW2\n"};
    if (line == "ID?") return {"LOAD 6060B\n"};
    return {};
}

TEST(ResourceNameOfSlot, EachPortTypeHasItsFormat)
{
    Instrument slot{};
    init_port(slot);
    slot.typeCOM = 0;
    slot.RS232_num = 1;
    slot.baudRate = 9600;
    slot.dataBits = '8';
    slot.parity = 'N';
    slot.stopBits = '1';
    slot.flow = 'N';
    slot.termchar = '\n';
    EXPECT_EQ(build_resource_name(slot), 0);
    // The serial name joins baud, data bits, parity, stop bits, flow and the termination character
    // with '-' after "ASRL<n>::INSTR::".
    EXPECT_STREQ(slot.resource, "ASRL1::INSTR::9600-8-N-1-N-\n");
    slot.termchar = 0;  // no termination: the name ends before the termination field
    build_resource_name(slot);
    EXPECT_STREQ(slot.resource, "ASRL1::INSTR::9600-8-N-1-N-");
    slot.typeCOM = 1;
    slot.GPIB_numcarte = 0;
    slot.GPIB_num = 5;
    build_resource_name(slot);
    EXPECT_STREQ(slot.resource, "GPIB0::5::INSTR");
    slot.typeCOM = 2;
    copy_text(slot.USB_num, "ASRL/dev/ttyUSB0::INSTR::9600-8-N-1-N-%s");
    build_resource_name(slot);
    // The text is copied as it stands, so the '%s' in it is not expanded.
    EXPECT_STREQ(slot.resource, "ASRL/dev/ttyUSB0::INSTR::9600-8-N-1-N-%s");  // unchanged, whatever it holds
    slot.typeCOM = 3;
    slot.ETH_numcarte = 0;
    copy_text(slot.ETH_num, "127.0.0.7");
    build_resource_name(slot);
    EXPECT_STREQ(slot.resource, "TCPIP0::127.0.0.7::INSTR");
    slot.typeCOM = 4;
    // An unknown port type returns -1 and leaves an empty name.
    EXPECT_EQ(build_resource_name(slot), -1);
    EXPECT_STREQ(slot.resource, "");
}

TEST(Initcom, TheReplyIsStoredUpToOneHundredBytes)
{
    LinePeer peer([](const std::string& line) {
        // 99 bytes plus the line feed fit the 100-byte reply field whole. The second peer's 149
        // bytes plus a line feed are cut to the first 100, and the line feed is lost.
        if (line == "*IDN?") return PeerReply{std::string(99, 'A') + "\n"};
        return PeerReply{};
    });
    use_resource(peer.resource());
    ASSERT_EQ(initcom(power()), 0);
    EXPECT_EQ(std::string(power().resource), std::string(99, 'A') + "\n");
    close_power();
    // A longer reply is cut at 100 bytes; its rest stays unread.
    LinePeer longer([](const std::string& line) {
        return line == "*IDN?" ? PeerReply{std::string(149, 'B') + "\n"} : PeerReply{};
    });
    use_resource(longer.resource());
    ASSERT_EQ(initcom(power()), 0);
    EXPECT_EQ(std::string(power().resource), std::string(100, 'B'));
    close_power();
}

TEST(Initcom, TheQueryFollowsTheLanguageAndFailuresLeaveNoSession)
{
    LinePeer peer(identify);
    use_resource(peer.resource(), 1);
    ASSERT_EQ(initcom(power()), 0);
    EXPECT_STREQ(power().resource, "LOAD 6060B\n");
    // LANG 1 sends "ID?" instead of "*IDN?", and init_type_inst then neither queries nor splits.
    EXPECT_EQ(init_type_inst(POWER), 0);  // LANG 1: nothing sent, nothing split
    close_power();
    // The peer records lines on its own thread, so the test waits up to about 200 ms for the query
    // before comparing.
    for (int i = 0; i < 100 && peer.lines().size() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(peer.lines(), std::vector<std::string>{"ID?"});

    // Taken before the failing attempts. Afterwards only the silent peer's listener and its two
    // pipe ends may remain, after it has closed the connection the driver dropped.
    int descriptors = open_descriptor_count();
    LinePeer silent([](const std::string&) { return PeerReply{}; });
    use_resource(silent.resource());
    // The silent peer never answers, so initcom times out and must leave no session open.
    EXPECT_EQ(initcom(power()), -1);
    EXPECT_EQ(power().session, 0u);
    // Nothing is expected to listen on port 1, so the connection itself fails.
    use_resource("TCPIP0::127.0.0.1::1::SOCKET");
    EXPECT_EQ(initcom(power()), -1);
    EXPECT_EQ(power().session, 0u);
    // An unknown port type fails before any connection is tried.
    power().typeCOM = 9;
    EXPECT_EQ(initcom(power()), -1);
    for (int i = 0; i < 100 && open_descriptor_count() > descriptors + 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_LE(open_descriptor_count(), descriptors + 3);  // only the silent peer's own sockets
}

TEST(Initcom, IdentifiesTheSimulatedSupplyOverRawSocketAndVxi11)
{
    SimBench overSocket({"--slots", "POWER"});
    // The same simulated supply is served over a raw socket and over VXI-11 on its own loopback
    // base address. Both must give an identity starting with the same maker and model.
    SimBench overVxi11({"--transport", "vxi11", "--slots", "POWER", "--vxi11-base", "127.0.77.30"});
    for (const SimBench* sim : {&overSocket, &overVxi11}) {
        use_resource(sim->resource("POWER"));
        ASSERT_EQ(initcom(power()), 0) << sim->resource("POWER");
        EXPECT_EQ(std::string(power().resource).rfind("HEWLETT-PACKARD,6032A,", 0), 0u) << power().resource;
        close_power();
    }
    // Ethernet slots name the VXI-11 instrument themselves.
    init_port(power());
    power().typeCOM = 3;
    copy_text(power().ETH_num, "127.0.77.30");
    ASSERT_EQ(initcom(power()), 0);
    close_power();
}

TEST(Identity, TheReplyIsSplitAtCommasThenAtTheSlash)
{
    start_panels();
    struct Case {
        const char* reply;
        const char* fields[4];
    };
    // Fields are the text between commas, untrimmed, and the firmware ends at '/' or at the line
    // feed. A field is kept only when a comma follows it, so the error reply keeps "ERR -113", and
    // text with no comma leaves every field empty.
    const Case cases[] = {
        {"MAKER,MODEL,SERIAL,FW1/FW2", {"MAKER", "MODEL", "SERIAL", "FW1"}},
        {"HEWLETT-PACKARD, 6032A, 0,fw 1.0/x\n", {"HEWLETT-PACKARD", " 6032A", " 0", "fw 1.0"}},
        {"A,B,C,D", {"A", "B", "C", ""}},  // three commas, no '/': no firmware
        {"NOCOMMA", {"", "", "", ""}},
        {"ERR -113,\"Undefined header\"", {"ERR -113", "", "", ""}},
        {"", {"", "", "", ""}},
    };
    // Drains earlier log lines, so each case compares only its own block.
    new_log_messages();
    for (const Case& c : cases) {
        init_port(power());
        copy_text(power().resource, c.reply);
        // "stale" shows that a missing firmware is cleared, not left over from before.
        copy_text(power().firmware, "stale");
        power().session = 0;
        EXPECT_EQ(init_type_inst(POWER), 0);
        EXPECT_STREQ(power().manufacturer, c.fields[0]) << c.reply;
        EXPECT_STREQ(power().model, c.fields[1]) << c.reply;
        EXPECT_STREQ(power().serialNumber, c.fields[2]) << c.reply;
        EXPECT_STREQ(power().firmware, c.fields[3]) << c.reply;
        // One line per field, equal ones included: the block is never folded.
        std::vector<std::string> expected{"+++"};
        for (const char* field : c.fields) expected.push_back(std::string("  ") + field + " ");
        // The block is "+++" followed by one line per field, with two spaces before the field and
        // one after.
        EXPECT_EQ(new_log_messages(), expected) << c.reply;
    }
    inst_ClearError(0);  // "*RST" went to session 0
}

TEST(ConnectSlot, LogsOnlyFailuresAndLeavesSuccessToTheCaller)
{
    start_panels();
    new_log_messages();
    init_port(power());
    power().connected = 1;
    // connect_slot returns 1 with no port type, -1 on a failed connection and 0 on success, and
    // sets connected to match. connected is set to 1 beforehand so the test sees it cleared.
    EXPECT_EQ(connect_slot(POWER, "POWER"), 1);  // no port type: nothing at all
    EXPECT_EQ(power().connected, 0);
    EXPECT_TRUE(new_log_messages().empty());

    use_resource("TCPIP0::127.0.0.1::1::SOCKET");
    EXPECT_EQ(connect_slot(POWER, "POWER"), -1);
    EXPECT_EQ(power().connected, 0);
    // Without the verbose log, a failure is only the slot header and "  FAIL".
    EXPECT_EQ(new_log_messages(), (std::vector<std::string>{"INSTRUMENT POWER ", "  FAIL"}));

    // With the verbose log, the driver's reasons follow, each a trace line of its own.
    verboseLog = 1;
    EXPECT_EQ(connect_slot(POWER, "POWER"), -1);
    verboseLog = 0;
    const std::vector<std::string> verbose = new_log_messages();
    // Header, "  FAIL", then at least one reason line, each beginning with a space; the last one
    // holds the elaboration.
    ASSERT_GE(verbose.size(), 3u);
    EXPECT_EQ(verbose[1], "  FAIL");
    EXPECT_NE(verbose.back().find("Elaboration: "), std::string::npos) << verbose.back();
    for (size_t i = 2; i < verbose.size(); ++i) EXPECT_EQ(verbose[i][0], ' ') << verbose[i];
    LinePeer silent([](const std::string&) { return PeerReply{}; });
    use_resource(silent.resource());
    verboseLog = 1;
    EXPECT_EQ(connect_slot(POWER, "POWER"), -1);
    verboseLog = 0;
    // A peer that never answers makes the reason a timeout.
    EXPECT_THAT(new_log_messages(), testing::Contains(testing::HasSubstr("Timeout")));

    LinePeer peer(identify);
    use_resource(peer.resource());
    EXPECT_EQ(connect_slot(POWER, "POWER"), 0);
    EXPECT_EQ(power().connected, 1);
    EXPECT_TRUE(new_log_messages().empty());
    // identify_slot logs the header and the field block, and it sends "*RST" after "*IDN?".
    EXPECT_EQ(identify_slot(POWER, "POWER"), 0);
    EXPECT_EQ(new_log_messages(), (std::vector<std::string>{"INSTRUMENT POWER ", "+++", "  MAKER ", "  MODEL ",
                                                            "  SERIAL ", "  FW1 "}));
    // The peer records on its own thread, so the test waits up to about 200 ms for both lines to
    // arrive.
    for (int i = 0; i < 100 && peer.lines().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(peer.lines(), (std::vector<std::string>{"*IDN?", "*RST"}));
    close_power();
}

int dimmed(int panel, Ctrl control)
{
    int value = -1;
    GetCtrlAttribute(panel, control, ATTR_DIMMED, value);
    return value;
}

int value_of(int panel, Ctrl control)
{
    int value = -1;
    GetCtrlVal(panel, control, value);
    return value;
}

TEST(PortPanel, ShowsTheTypeAndReadsTheSettingsBackAsCharacters)
{
    start_panels();
    // The PORT panel is loaded by start_panels; its handle is kept in the bench configuration.
    const int panel = benchConfig.panels[PORT].handle;
    Instrument slot{};
    init_port(slot);
    slot.typeCOM = 1;
    slot.GPIB_num = 7;
    copy_text(slot.resource, "MAKER,MODEL");
    slot.parity = 'E';
    slot.termchar = '\r';
    set_panel_port(panel, slot);
    // GPIB type sets only the GPIB selector. It undims the GPIB number and the termination
    // character, and dims the serial and USB fields.
    EXPECT_EQ(value_of(panel, PORT_GPIB), 1);
    EXPECT_EQ(value_of(panel, PORT_RS232), 0);
    EXPECT_EQ(dimmed(panel, PORT_GPIB_NUM), 0);
    EXPECT_EQ(dimmed(panel, PORT_BAUD_RATE), 1);
    EXPECT_EQ(dimmed(panel, PORT_USB_NUM), 1);
    EXPECT_EQ(dimmed(panel, PORT_TERMCHAR), 0);
    // Character settings are shown as their codes, so '\r' reads back as 13.
    EXPECT_EQ(value_of(panel, PORT_PARITY), 'E');
    EXPECT_EQ(value_of(panel, PORT_TERMCHAR), 13);
    EXPECT_EQ(value_of(panel, PORT_DATA_BITS), '8');
    std::string identity;
    GetCtrlVal(panel, PORT_IDENTITY, identity);
    EXPECT_EQ(identity, "MAKER,MODEL");

    // Type -1 clears every selector and dims every number field.
    check_type(panel, -1);
    for (Ctrl selector : {PORT_RS232, PORT_GPIB, PORT_USB, PORT_ETH}) EXPECT_EQ(value_of(panel, selector), 0);
    for (Ctrl field : {PORT_RS232_NUM, PORT_GPIB_NUM, PORT_USB_NUM, PORT_ETH_NUM}) EXPECT_EQ(dimmed(panel, field), 1);

    // The selectors store the type themselves; the identity is only shown.
    Instrument back{};
    // get_panel_port does not write typeCOM, so the preset 3 survives, and the identity shown is
    // not copied into resource.
    back.typeCOM = 3;
    get_panel_port(panel, back);
    EXPECT_EQ(back.typeCOM, 3);
    EXPECT_STREQ(back.resource, "");
}

// Two slots that differ in every port setting: each one shown and read back
// into a blank slot gives all of them again, so a field that is not shown or
// not read back keeps the other slot's value or none.
TEST(PortPanel, EverySettingShownIsReadBack)
{
    start_panels();
    const int panel = benchConfig.panels[PORT].handle;
    Instrument first{};
    init_port(first);
    first.RS232_num = 3;
    first.baudRate = 19200;
    first.parity = 'O';
    first.dataBits = '7';
    first.stopBits = '1';
    first.flow = 'X';
    first.termchar = '\r';
    copy_text(first.USB_num, "USB0::0x0957::0x1796::MY123::INSTR");
    first.GPIB_num = 7;
    first.GPIB_numcarte = 1;
    copy_text(first.ETH_num, "127.0.0.9");
    first.ETH_numcarte = 2;
    first.LANG = 1;
    Instrument second{};
    init_port(second);
    second.RS232_num = 4;
    second.baudRate = 115200;
    second.parity = 'M';
    second.dataBits = '5';
    second.stopBits = '5';
    second.flow = 'R';
    second.termchar = 0;
    copy_text(second.USB_num, "ASRL/dev/ttyUSB0::INSTR::9600-8-N-1-N-");
    second.GPIB_num = 12;
    second.GPIB_numcarte = 3;
    copy_text(second.ETH_num, "127.0.0.10");
    second.ETH_numcarte = 4;
    second.LANG = 0;
    // Each slot is shown in turn and read back into a blank slot, so a value the panel lost would
    // show up as the other slot's or as zero.
    for (const Instrument* shown : {&first, &second}) {
        Instrument slot = *shown;
        set_panel_port(panel, slot);
        EXPECT_EQ(value_of(panel, PORT_PARITY), int(shown->parity));  // characters as their codes
        Instrument back{};
        get_panel_port(panel, back);
        EXPECT_EQ(back.RS232_num, shown->RS232_num);
        EXPECT_EQ(back.baudRate, shown->baudRate);
        EXPECT_EQ(back.parity, shown->parity);
        EXPECT_EQ(back.dataBits, shown->dataBits);
        EXPECT_EQ(back.stopBits, shown->stopBits);
        EXPECT_EQ(back.flow, shown->flow);
        EXPECT_EQ(back.termchar, shown->termchar);
        EXPECT_STREQ(back.USB_num, shown->USB_num);
        EXPECT_EQ(back.GPIB_num, shown->GPIB_num);
        EXPECT_EQ(back.GPIB_numcarte, shown->GPIB_numcarte);
        EXPECT_STREQ(back.ETH_num, shown->ETH_num);
        EXPECT_EQ(back.ETH_numcarte, shown->ETH_numcarte);
        EXPECT_EQ(back.LANG, shown->LANG);
    }
}

// A slot given a serial resource as a simulator announces it, with no
// settings suffix, connects with the serial defaults.
TEST(ConnectSlot, SerialResourceWithoutSettingsConnects)
{
    start_panels();
    SimBench bench({"--transport", "pty", "--slots", "POWER"});
    ASSERT_EQ(bench.resource("POWER").rfind("ASRL", 0), 0u) << bench.resource("POWER");
    // The simulator's serial name has no settings suffix; the slot must fall back to the serial
    // defaults and still connect.
    configure_slot(POWER, bench.resource("POWER"));
    EXPECT_EQ(connect_slot(POWER, "POWER"), 0);
    EXPECT_EQ(power().connected, 1);
    close_power();
}

}  // namespace
