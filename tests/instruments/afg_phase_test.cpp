// The pulse generators and the phase plan: start-up, period and trigger
// delays, duties, outputs, and what the phase count does to the panels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "instruments/afg.h"
#include "instruments/phase.h"
#include "model/campaign_state.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using Commands = std::vector<std::string>;

namespace {

class AfgTest : public testing::Test {
protected:
    // Panels come up first, then the set-points (100 kHz, four phases, interleaving on), and
    // new_log_messages runs last so that each test's log checks see only lines written by its own
    // body.
    void SetUp() override
    {
        start_panels();
        verboseLog = 0;
        consigne.FREQ = 100e3;
        consigne.PHASE = 4;
        consigne.INTERLEAVING = 1;
        new_log_messages();
    }
    void TearDown() override { disconnect_all(); }
};

// Both generators on benchsim, set up, with their start-up commands taken.
struct TwoGenerators {
    // The bench member is built before this body runs, so its resources can be used here; both
    // start-ups are then drained and the log cleared, so a test reads only the commands and lines
    // its own calls produce.
    TwoGenerators()
    {
        configure_slot(AFG, bench.resource("AFG"));
        configure_slot(AFG_2, bench.resource("AFG_2"));
        init_AFG(AFG);
        init_AFG(AFG_2);
        bench.drain("AFG", AFG);
        bench.drain("AFG_2", AFG_2);
        new_log_messages();
    }
    SimBench bench{{"--slots", "AFG,AFG_2"}};
};

// These are the eleven commands one output channel gets at start-up, in the order sent; only the
// trigger delay differs between channels, and the period 1.0000E-05 is the fixture's 100 kHz.
Commands channel_setup(int channel, const std::string& delay)
{
    const std::string n = std::to_string(channel);
    return {"SOURce" + n + ":BURSt:MODE TRIGgered",
            "SOURce" + n + ":BURSt:NCYCles INFinity",
            "SOURce" + n + ":BURSt:DELay 0.0ns",
            "SOURce" + n + ":BURSt:STATe ON",
            "SOURce" + n + ":FUNCtion:SHAPe PULSe",
            "OUTPut" + n + ":IMPedance INFinity",
            "SOURce" + n + ":VOLTage:LEVel:IMMediate:HIGH 5V",
            "SOURce" + n + ":VOLTage:LEVel:IMMediate:LOW 0V",
            "SOURce" + n + ":PULSe:DCYCle 5.0",
            "SOURce" + n + ":PULSe:PERiod 1.0000E-05",
            "SOURce" + n + ":BURSt:TDELay " + delay};
}

// The expected start-up of one generator: seven set-up commands, then the eleven of channel 1 and
// the eleven of channel 2, 29 in all.
Commands generator_startup(const char* name, const char* triggerSource, const std::string& delay1,
                           const std::string& delay2)
{
    Commands sent = {"*IDN?",
                     std::string(":DISP:TEXT:DATA \"") + name + "\"",
                     "*RST",
                     "SOURce:ROSCillator:SOURce EXTernal",
                     "SOURce1:FREQuency:CONCurrent ON",
                     std::string("TRIGger:SEQuence:SOURce ") + triggerSource,
                     "TRIGger:SEQuence:SLOPe POSitive"};
    for (const Commands& channel : {channel_setup(1, delay1), channel_setup(2, delay2)})
        sent.insert(sent.end(), channel.begin(), channel.end());
    return sent;
}

// 100 kHz, four interleaved phases: 10 us periods, delays 0, 2.5, 5 and 7.5 us.
TEST_F(AfgTest, BothGeneratorsStartUpWithTheirPhaseDelays)
{
    SimBench bench({"--slots", "AFG,AFG_2"});
    configure_slot(AFG, bench.resource("AFG"));
    configure_slot(AFG_2, bench.resource("AFG_2"));
    init_AFG(AFG);
    init_AFG(AFG_2);

    // The first generator triggers from its timer and the second from its external input; the
    // second shows the name "AFG 2" and carries outputs 3 and 4, hence its 5 and 7.5 us delays.
    const Commands afg = generator_startup("AFG", "TIMer", "0.000E+00s", "2.500E-06s");
    const Commands afg2 = generator_startup("AFG 2", "EXTernal", "5.000E-06s", "7.500E-06s");
    EXPECT_THAT(bench.commands("AFG", afg.size()), ElementsAreArray(afg));
    EXPECT_THAT(bench.commands("AFG_2", afg2.size()), ElementsAreArray(afg2));
    // The log opens with the first generator's header, holds the second's header once, and has one
    // "---" separator per generator.
    const Commands log = new_log_messages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "INSTRUMENT AFG ");
    EXPECT_EQ(std::count(log.begin(), log.end(), "INSTRUMENT AFG 2 "), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "---"), 2);
}

TEST_F(AfgTest, OtherMakerShowsItsNameButGetsNoSetUp)
{
    // The peer answers only the identification query, with another maker's string, and stays
    // silent to everything else.
    ReplyPeer peer([](const std::string& command) -> std::optional<std::string> {
        if (command == "*IDN?") return "ACME,FG2,1,F1/F2\n";
        return std::nullopt;
    });
    configure_slot(AFG_2, peer.resource());
    init_AFG(AFG_2);
    EXPECT_EQ(benchConfig.instruments[AFG_2].connected, 1);
    // Nothing follows the reset, yet the slot still counts as connected.
    EXPECT_THAT(peer.commands(3), ElementsAre("*IDN?", ":DISP:TEXT:DATA \"AFG 2\"", "*RST"));
}

TEST_F(AfgTest, ConnectionFailureSetsThePhaseCountToZero)
{
    // A loopback port nobody listens on.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    // With sin_port left at zero, the bind takes a free loopback port, and getsockname reads back
    // which port it was. Closing the socket leaves that port with no listener, so the later
    // connection is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);

    // The phase control is set to 3 first, so a 0 afterwards can only come from the failed
    // start-up.
    SetCtrlVal(benchConfig.panels[CONTROL].handle, CONTROL_PHASE, 3);
    configure_slot(AFG, "TCPIP0::127.0.0.1::" + std::to_string(ntohs(address.sin_port)) + "::SOCKET");
    init_AFG(AFG);
    EXPECT_EQ(benchConfig.instruments[AFG].connected, 0);
    int phases = -1;
    GetCtrlVal(benchConfig.panels[CONTROL].handle, CONTROL_PHASE, phases);
    EXPECT_EQ(phases, 0);
    // Only the panel control is cleared; the set-point keeps the fixture's 4.
    EXPECT_EQ(consigne.PHASE, 4);
    EXPECT_THAT(new_log_messages(), ElementsAre("INSTRUMENT AFG ", "  FAIL"));
}

struct DelayCase {
    const char* name;
    int phases;
    int interleaving;
    const char* delays[4];  // outputs 1 to 4
};

// With interleaving, output k of n gets k times the 10 us period over n. For Three that is 10/3 =
// 3.333 us and 20/3 = 6.667 us. Outputs past the phase count, and every output when interleaving
// is 0, get zero.
const DelayCase delayCases[] = {
    {"FourInterleaved", 4, 1, {"0.000E+00s", "2.500E-06s", "5.000E-06s", "7.500E-06s"}},
    {"FourTogether", 4, 0, {"0.000E+00s", "0.000E+00s", "0.000E+00s", "0.000E+00s"}},
    {"Three", 3, 1, {"0.000E+00s", "3.333E-06s", "6.667E-06s", "0.000E+00s"}},
    {"Two", 2, 1, {"0.000E+00s", "5.000E-06s", "0.000E+00s", "0.000E+00s"}},
    {"One", 1, 1, {"0.000E+00s", "0.000E+00s", "0.000E+00s", "0.000E+00s"}},
};

class AfgDelayTest : public AfgTest, public testing::WithParamInterface<DelayCase> {};

TEST_P(AfgDelayTest, DelaysFollowThePhaseCount)
{
    const DelayCase& c = GetParam();
    TwoGenerators generators;
    // The set-points change after the start-up, so only the delay commands below reflect them.
    consigne.PHASE = c.phases;
    consigne.INTERLEAVING = c.interleaving;
    // Each call sends one trigger delay. The AFG's channels 1 and 2 are outputs 1 and 2, and the
    // AFG_2's channels are outputs 3 and 4.
    for (int slot : {AFG, AFG_2})
        for (int channel : {1, 2}) cmd_AFG_delay(slot, channel);
    EXPECT_THAT(generators.bench.commands("AFG", 2),
                ElementsAre(std::string("SOURce1:BURSt:TDELay ") + c.delays[0],
                            std::string("SOURce2:BURSt:TDELay ") + c.delays[1]));
    EXPECT_THAT(generators.bench.commands("AFG_2", 2),
                ElementsAre(std::string("SOURce1:BURSt:TDELay ") + c.delays[2],
                            std::string("SOURce2:BURSt:TDELay ") + c.delays[3]));
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Phases, AfgDelayTest, testing::ValuesIn(delayCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AfgTest, DutyOutputTriggerAndTextCommands)
{
    TwoGenerators generators;
    SimBench& bench = generators.bench;
    // Trace lines such as the duty lines checked below are expected here, with verboseLog set.
    verboseLog = 1;

    // 250 kHz gives a period of 1/250e3 = 4 us, written with four decimals in exponent form.
    consigne.FREQ = 250e3;
    cmd_AFG_freq(AFG_2, 1);
    EXPECT_THAT(bench.commands("AFG_2", 1), ElementsAre("SOURce1:PULSe:PERiod 4.0000E-06"));

    cmd_AFG_pwm(AFG, 1, 42.5);
    EXPECT_THAT(bench.commands("AFG", 1), ElementsAre("SOURce1:PULSe:DCYCle 4.2500E+01"));
    EXPECT_THAT(new_log_messages(), ElementsAre(" AGF inst=2 phase=1 duty=42.500000"));

    // The all-generator duty goes to each generator as one line joining both channels with ";:",
    // and the measure panel's duty display takes the value.
    cmd_AFG_pwm_ALL(37.5);
    const char* both = "SOURce1:PULSe:DCYCle 3.7500E+01;:SOURce2:PULSe:DCYCle 3.7500E+01";
    EXPECT_THAT(bench.commands("AFG", 1), ElementsAre(both));
    EXPECT_THAT(bench.commands("AFG_2", 1), ElementsAre(both));
    EXPECT_THAT(new_log_messages(), ElementsAre(" AFG duty=37.500000", " AFG 2 duty=37.500000"));
    EXPECT_DOUBLE_EQ(display_value(MEASURE, MEASURE_DUTY), 37.5);

    // Output state 1 is sent as ON and state 2 as OFF.
    cmd_AFG_out(AFG, 1, 1);
    cmd_AFG_out(AFG, 2, 2);
    cmd_AFG_trig(AFG);
    cmd_display_text(AFG, "PHASE 1");
    EXPECT_THAT(bench.commands("AFG", 4), ElementsAre("OUTPut1:STATe ON", "OUTPut2:STATe OFF",
                                                      "TRIGger:SEQuence:IMMediate", ":DISP:TEXT:DATA \"PHASE 1\""));

    // With one generator gone the other still gets the duty, and the display follows.
    benchConfig.instruments[AFG].connected = 0;
    cmd_AFG_pwm_ALL(12.0);
    EXPECT_THAT(bench.commands("AFG"), IsEmpty());
    EXPECT_THAT(bench.commands("AFG_2", 1),
                ElementsAre("SOURce1:PULSe:DCYCle 1.2000E+01;:SOURce2:PULSe:DCYCle 1.2000E+01"));
    EXPECT_THAT(new_log_messages(), ElementsAre(" AFG 2 duty=12.000000"));
    EXPECT_DOUBLE_EQ(display_value(MEASURE, MEASURE_DUTY), 12.0);
}

// What a set-point the generators cannot take leaves unsent, and the error line it logs.
struct UnsentCase {
    const char* name;
    double freq;
    double duty;
    Commands sentToAfg;  // of period, delays of both channels, duty
    std::vector<std::string> log;
};

const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
const double INFINITE = std::numeric_limits<double>::infinity();

const UnsentCase unsentCases[] = {
    // The delay of output 1 needs no frequency.
    {"NoFrequency", 0.0, 50.0,
     {"SOURce1:BURSt:TDELay 0.000E+00s", "SOURce1:PULSe:DCYCle 5.0000E+01"},
     {"   ERROR AFG period(inf) not sent", "   ERROR AFG delay(inf) not sent"}},
    {"NegativeFrequency", -1e3, 50.0,
     {"SOURce1:BURSt:TDELay 0.000E+00s", "SOURce1:PULSe:DCYCle 5.0000E+01"},
     {"   ERROR AFG period(inf) not sent", "   ERROR AFG delay(inf) not sent"}},
    {"FrequencyNotANumber", NOT_A_NUMBER, 50.0,
     {"SOURce1:BURSt:TDELay 0.000E+00s", "SOURce1:PULSe:DCYCle 5.0000E+01"},
     {"   ERROR AFG period(nan) not sent", "   ERROR AFG delay(nan) not sent"}},
    // So small that the delay overflows the generator's single precision.
    {"FrequencyTooSmallForTheDelay", 1e-300, 50.0,
     {"SOURce1:PULSe:PERiod 1.0000E+300", "SOURce1:BURSt:TDELay 0.000E+00s", "SOURce1:PULSe:DCYCle 5.0000E+01"},
     {"   ERROR AFG delay(inf) not sent"}},
    {"DutyNotANumber", 100e3, NOT_A_NUMBER,
     {"SOURce1:PULSe:PERiod 1.0000E-05", "SOURce1:BURSt:TDELay 0.000E+00s", "SOURce2:BURSt:TDELay 2.500E-06s"},
     {"   ERROR AFG duty(nan) not sent"}},
    {"DutyInfinite", 100e3, -INFINITE,
     {"SOURce1:PULSe:PERiod 1.0000E-05", "SOURce1:BURSt:TDELay 0.000E+00s", "SOURce2:BURSt:TDELay 2.500E-06s"},
     {"   ERROR AFG duty(-inf) not sent"}},
};

class AfgUnsentTest : public AfgTest, public testing::WithParamInterface<UnsentCase> {};

TEST_P(AfgUnsentTest, NoInfinityOrNotANumberIsSent)
{
    const UnsentCase& c = GetParam();
    SimBench bench({"--slots", "AFG"});
    configure_slot(AFG, bench.resource("AFG"));
    init_AFG(AFG);
    bench.drain("AFG", AFG);
    new_log_messages();

    // The set-point is applied after start-up and draining, so only the commands sent below are
    // compared.
    consigne.FREQ = c.freq;
    cmd_AFG_freq(AFG, 1);
    cmd_AFG_delay(AFG, 1);
    cmd_AFG_delay(AFG, 2);
    cmd_AFG_pwm(AFG, 1, c.duty);
    cmd_AFG_trig(AFG);  // marks the end of what was sent
    // Reading exactly as many commands as expected, ending with the trigger, shows that nothing
    // else went out in between.
    Commands expected = c.sentToAfg;
    expected.push_back("TRIGger:SEQuence:IMMediate");
    EXPECT_THAT(bench.commands("AFG", expected.size()), ElementsAreArray(expected));
    EXPECT_THAT(new_log_messages(), ElementsAreArray(c.log));
}

INSTANTIATE_TEST_SUITE_P(SetPoints, AfgUnsentTest, testing::ValuesIn(unsentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The factory set-points hold no frequency: the generators start without a period.
TEST_F(AfgTest, StartUpWithoutFrequencySendsNoPeriod)
{
    SimBench bench({"--slots", "AFG"});
    // The frequency is zero before start-up, so the period of both channels is refused during
    // init_AFG itself.
    consigne.FREQ = 0;
    configure_slot(AFG, bench.resource("AFG"));
    init_AFG(AFG);
    cmd_AFG_trig(AFG);
    // The trigger sent after start-up must be the last of these, and no command read here may
    // carry a period.
    const Commands sent = bench.commands("AFG", 27);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "TRIGger:SEQuence:IMMediate");
    for (const std::string& command : sent) EXPECT_THAT(command, testing::Not(testing::HasSubstr("PERiod")));
    const Commands log = new_log_messages();
    // One line per channel, the second written as a count of the first.
    const auto refused = std::find(log.begin(), log.end(), "   ERROR AFG period(inf) not sent");
    ASSERT_NE(refused, log.end());
    ASSERT_NE(refused + 1, log.end());
    EXPECT_EQ(refused[1], "   (repeated 1 times)");
}

// With both generators, one bad duty reaches neither, and the display keeps the last one sent.
TEST_F(AfgTest, BadDutyReachesNeitherGenerator)
{
    TwoGenerators generators;
    // A valid duty is sent and consumed first, so the duty display holds 20 before the bad value
    // arrives.
    cmd_AFG_pwm_ALL(20.0);
    generators.bench.commands("AFG", 1);
    generators.bench.commands("AFG_2", 1);
    new_log_messages();

    cmd_AFG_pwm_ALL(NOT_A_NUMBER);
    // The triggers mark the end of what each generator received, so reading one command each shows
    // that no duty was sent.
    cmd_AFG_trig(AFG);
    cmd_AFG_trig(AFG_2);
    EXPECT_THAT(generators.bench.commands("AFG", 1), ElementsAre("TRIGger:SEQuence:IMMediate"));
    EXPECT_THAT(generators.bench.commands("AFG_2", 1), ElementsAre("TRIGger:SEQuence:IMMediate"));
    EXPECT_THAT(new_log_messages(),
                ElementsAre("   ERROR AFG duty(nan) not sent", "   ERROR AFG 2 duty(nan) not sent"));
    EXPECT_DOUBLE_EQ(display_value(MEASURE, MEASURE_DUTY), 20.0);
}

// A quote in the text is doubled inside the quoted string, as SCPI strings write it.
TEST_F(AfgTest, QuotesInADisplayTextAreDoubled)
{
    TwoGenerators generators;
    // The semicolon and "*RST" stay inside the one quoted argument, and the lone quote below
    // becomes four quote characters: the opening one, the doubled one and the closing one.
    cmd_display_text(AFG, "say \"hi\"; *RST");
    cmd_display_text(AFG, "\"");
    EXPECT_THAT(generators.bench.commands("AFG", 2),
                ElementsAre(":DISP:TEXT:DATA \"say \"\"hi\"\"; *RST\"", ":DISP:TEXT:DATA \"\"\"\""));
}

// Each row gives a phase count and a single-phase selector value, then the expected phaseOutputOn
// flags, pwmDriven, the generator group's visibility, and the dimming of the interleaving switch
// and the selector.
struct PhasePlanCase {
    const char* name;
    int phases;
    int selector;
    int outputs[4];
    int pwmDriven;
    int generatorsVisible;
    int phaseGroupDimmed;
    int selectorDimmed;
};

// With one phase the selector picks the lit output, here output 3. With two to four phases the
// first n outputs are on and the selector is dimmed. With none, every output is off, the generator
// group is hidden and both controls are dimmed.
const PhasePlanCase phasePlanCases[] = {
    {"None", 0, 1, {0, 0, 0, 0}, 0, 0, 1, 1},
    {"SingleOnOutputThree", 1, 3, {0, 0, 1, 0}, 1, 1, 0, 0},
    {"Two", 2, 1, {1, 1, 0, 0}, 1, 1, 0, 1},
    {"Three", 3, 1, {1, 1, 1, 0}, 1, 1, 0, 1},
    {"Four", 4, 1, {1, 1, 1, 1}, 1, 1, 0, 1},
};

// The measure panel's indicators for outputs 1 to 4, in order, so that index i matches
// phaseOutputOn[i].
constexpr std::string_view indicators[4] = {MEASURE_OUTPUT_1, MEASURE_OUTPUT_2, MEASURE_OUTPUT_3, MEASURE_OUTPUT_4};

class PhasePlanTest : public AfgTest, public testing::WithParamInterface<PhasePlanCase> {
protected:
    // A known plan and panel to start from: a half-lit pattern no row produces.
    void start_from_pattern()
    {
        const int pattern[4] = {1, 0, 1, 0};
        for (int i = 0; i < 4; ++i) {
            phaseOutputOn[i] = pattern[i];
            // Dimmed is 1 minus the pattern, so indicators 2 and 4 start dimmed, which is the i %
            // 2 the test expects afterwards.
            SetCtrlAttribute(benchConfig.panels[MEASURE].handle, indicators[i], ATTR_DIMMED, 1 - pattern[i]);
        }
        pwmDriven = 1;
    }
};

TEST_P(PhasePlanTest, PlanAndPanelsFollowThePhaseCount)
{
    const PhasePlanCase& c = GetParam();
    start_from_pattern();
    consigne.PHASE = c.phases;
    SetCtrlVal(benchConfig.panels[CONTROL].handle, CONTROL_SINGLE_PHASE, c.selector);
    // init_phase reads the phase count from consigne.PHASE and the chosen output from the selector
    // control set just above.
    init_phase();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(phaseOutputOn[i], c.outputs[i]) << "output " << i + 1;
        // The indicators tell what the generators were told, which a plan does not change.
        EXPECT_EQ(attribute_of(MEASURE, indicators[i], ATTR_DIMMED), i % 2) << "indicator " << i + 1;
    }
    EXPECT_EQ(pwmDriven, c.pwmDriven);
    // The output indicators make the generator group, the interleaving switch belongs to the phase group.
    EXPECT_EQ(attribute_of(MEASURE, MEASURE_OUTPUT_1, ATTR_CTRL_VISIBLE), c.generatorsVisible);
    EXPECT_EQ(attribute_of(CONTROL, CONTROL_INTERLEAVING, ATTR_DIMMED), c.phaseGroupDimmed);
    EXPECT_EQ(attribute_of(CONTROL, CONTROL_SINGLE_PHASE, ATTR_DIMMED), c.selectorDimmed);
}

INSTANTIATE_TEST_SUITE_P(Phases, PhasePlanTest, testing::ValuesIn(phasePlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A phase count outside 0 to 4 changes nothing.
TEST_F(AfgTest, OutOfRangeChoicesChangeNothing)
{
    // Each pass first sets up a valid two-phase plan, then tries an out-of-range count, so the
    // two-phase outputs and control dimming must still stand afterwards.
    for (int phases : {5, -1}) {
        consigne.PHASE = 2;
        init_phase();
        consigne.PHASE = phases;
        init_phase();
        EXPECT_THAT(phaseOutputOn, ElementsAre(1, 1, 0, 0)) << phases;
        EXPECT_EQ(attribute_of(CONTROL, CONTROL_SINGLE_PHASE, ATTR_DIMMED), 1);
        EXPECT_EQ(attribute_of(CONTROL, CONTROL_INTERLEAVING, ATTR_DIMMED), 0);
    }
}

}  // namespace
