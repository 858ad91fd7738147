// The electronic load in both dialects and the DC supply, checked against
// what the simulated bench received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "instruments/load.h"
#include "instruments/power.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using Commands = std::vector<std::string>;

namespace {

class LoadPowerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // start_panels runs before anything touches benchConfig, since every test reads panel
        // controls and instrument slots from it.
        start_panels();
        verboseLog = 0;
        // The result is dropped on purpose, so that later calls in a test return only the lines
        // that the test itself produced.
        new_log_messages();
    }
    // Disconnecting every slot after each test keeps one test's open connection out of the next
    // test.
    void TearDown() override { disconnect_all(); }
};

// One load dialect: the options that make the simulated bench speak it, the LANG put in the slot
// before init_LOAD, the start-up commands the bench should see, the LANG that init_LOAD should
// leave, and the three commands each for a 12 V / 1.5 A / on call and a 0 / 0 / off call.
struct LoadCase {
    const char* name;
    std::vector<std::string> simOptions;
    int configuredLang;
    Commands startup;
    // This can differ from configuredLang: in the third case a slot configured as 0 ends up as 1.
    int recognisedLang;
    Commands setPoint;  // 12 V, 1.5 A, input on
    Commands stop;      // 0, 0, off
};

// The same 12 V is formatted per dialect: "VSET 12.000V" (three decimals and a unit) in dialect 1,
// and "VOLT 1.2000E+01" (four-decimal mantissa) in dialect 0. A configured 0 always starts with
// "*IDN?" and "*RST"; an unrecognised maker then also gets the dialect-1 setup lines.
const LoadCase loadCases[] = {
    {"Plz",
     {"--load-dialect", "1"},
     1,
     {"ID?", "PSET 900W", "CCRANGE 0", "CV 0", "CCR 1"},
     1,
     {"VSET 12.000V", "ISET 1.500A", "LOAD 1"},
     {"VSET 0.000V", "ISET 0.000A", "LOAD 0"}},
    {"HoecherlHackl",
     {"--load-dialect", "0", "--load-maker", "HOECHERL&HACKL"},
     0,
     {"*IDN?", "*RST"},
     0,
     {"VOLT 1.2000E+01", "CURR 1.5000E+00", "INP 1"},
     {"VOLT 0.0000E+00", "CURR 0.0000E+00", "INP 0"}},
    // Any other maker is taken for the PLZ1003W, whatever LANG said.
    {"OtherMakerBecomesPlz",
     {"--load-dialect", "0", "--load-maker", "ACME"},
     0,
     {"*IDN?", "*RST", "PSET 900W", "CCRANGE 0", "CV 0", "CCR 1"},
     1,
     {"VSET 12.000V", "ISET 1.500A", "LOAD 1"},
     {"VSET 0.000V", "ISET 0.000A", "LOAD 0"}},
};

class LoadDialectTest : public LoadPowerTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadDialectTest, StartsUpAndSendsSetPointsInItsDialect)
{
    const LoadCase& c = GetParam();
    std::vector<std::string> options = {"--slots", "LOAD"};
    // The case's options go after "--slots LOAD", so the bench hosts only the load.
    options.insert(options.end(), c.simOptions.begin(), c.simOptions.end());
    SimBench bench(options);
    configure_slot(LOAD, bench.resource("LOAD"), c.configuredLang);

    EXPECT_EQ(init_LOAD(LOAD), 0);
    const Instrument& load = benchConfig.instruments[LOAD];
    ASSERT_EQ(load.connected, 1);
    // commands(name, n) takes the next n commands the bench received, so the start-up list must
    // match exactly before the set-point checks read the three that follow.
    EXPECT_THAT(bench.commands("LOAD", c.startup.size()), ElementsAreArray(c.startup));
    EXPECT_EQ(load.LANG, c.recognisedLang);
    const Commands log = new_log_messages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "INSTRUMENT LOAD ");
    EXPECT_EQ(log.back(), "---");
    // Only a load recognised as dialect 1 gets the '?' mark in front of its resource, a model
    // string, and five closing log lines that describe its range and modes.
    if (c.recognisedLang == 1) {
        EXPECT_EQ(load.resource[0], '?');
        EXPECT_STREQ(load.model, "PLZ1003W");
        const Commands plzLines = {"PLZ1003W ", "   Curr LOW gamme 20A", "   CV OFF", "   CC ON", "---"};
        EXPECT_THAT(Commands(log.end() - 5, log.end()), ElementsAreArray(plzLines));
    }
    // Identity lines only for a load asked "*IDN?".
    EXPECT_EQ(std::count(log.begin(), log.end(), "+++"), c.configuredLang == 0 ? 1 : 0);

    verboseLog = 1;
    cmd_load(12.0f, 1.5f, 1);
    EXPECT_THAT(bench.commands("LOAD", 3), ElementsAreArray(c.setPoint));
    // The verbose trace prints the values with %f-style six decimals and the output state as
    // "etat".
    EXPECT_THAT(new_log_messages(), ElementsAre(" LOAD volt=12.000000 curr=1.500000 etat=1"));
    // The measure panel shows the set-point that was just sent, not a reading from the instrument.
    EXPECT_DOUBLE_EQ(display_value(MEASURE, MEASURE_LOAD_VOLT), 12.0);
    EXPECT_DOUBLE_EQ(display_value(MEASURE, MEASURE_LOAD_CURR), 1.5);

    verboseLog = 0;
    cmd_load(0.0f, 0.0f, 0);
    EXPECT_THAT(bench.commands("LOAD", 3), ElementsAreArray(c.stop));
    // With verboseLog at 0, a normal set-point writes nothing to the log.
    EXPECT_THAT(new_log_messages(), IsEmpty());
    EXPECT_DOUBLE_EQ(display_value(MEASURE, MEASURE_LOAD_VOLT), 0.0);
}

// Each instance is named after the case's name field, for example Dialects/LoadDialectTest.Plz.
INSTANTIATE_TEST_SUITE_P(Dialects, LoadDialectTest, testing::ValuesIn(loadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An HP load other than the 6060B is only warned about: it keeps its LANG.
TEST_F(LoadPowerTest, HewlettPackardLoadOtherThan6060BIsOnlyWarnedAbout)
{
    // The peer answers only the identity query; returning nullopt sends no reply, which is what
    // "*RST" expects.
    ReplyPeer peer([](const std::string& command) -> std::optional<std::string> {
        if (command == "*IDN?") return "HEWLETT-PACKARD,6063B,0,A.02/B\n";
        return std::nullopt;
    });
    configure_slot(LOAD, peer.resource(), 0);
    init_LOAD(LOAD);
    // The unexpected model leaves LANG at 0, so the load is still driven in dialect 0, and the
    // warning is the last log line.
    EXPECT_EQ(benchConfig.instruments[LOAD].LANG, 0);
    const Commands log = new_log_messages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "ATTENTION POWER ?");
    EXPECT_THAT(peer.commands(2), ElementsAre("*IDN?", "*RST"));
}

TEST_F(LoadPowerTest, SupplySendsCurrentThenVoltageThenOutput)
{
    SimBench bench({"--slots", "POWER"});
    configure_slot(POWER, bench.resource("POWER"));
    init_POWER(POWER);
    ASSERT_EQ(benchConfig.instruments[POWER].connected, 1);
    EXPECT_THAT(bench.commands("POWER", 2), ElementsAre("*IDN?", "*RST"));
    new_log_messages();

    verboseLog = 1;
    cmd_power(30.0f, 2.5f, 1);
    // The supply sends current before voltage, with two decimals in the mantissa ("2.50E+00"). The
    // load sends voltage first with four.
    EXPECT_THAT(bench.commands("POWER", 3), ElementsAre("CURR 2.50E+00", "VOLT 3.00E+01", "OUTP 1"));
    EXPECT_THAT(new_log_messages(), ElementsAre(" POWER volt=30.000000 curr=2.500000 etat=1"));
    EXPECT_DOUBLE_EQ(display_value(MEASURE, MEASURE_POWER_VOLT), 30.0);
    EXPECT_DOUBLE_EQ(display_value(MEASURE, MEASURE_POWER_CURR), 2.5);

    verboseLog = 0;
    cmd_power(0.0f, 0.0f, 0);
    EXPECT_THAT(bench.commands("POWER", 3), ElementsAre("CURR 0.00E+00", "VOLT 0.00E+00", "OUTP 0"));
    EXPECT_THAT(new_log_messages(), IsEmpty());
}

// A set-point an instrument cannot take is not sent; the output is not switched
// on with it, and switching off always goes out. Both on one bench: the supply
// in its only dialect, the load in dialect 0.
struct UnsentSetPointCase {
    // For each scenario the test records the set-point given to both instruments, what each of
    // them should receive from that call, and the error lines expected in order.
    const char* name;
    float volt;
    float curr;
    int etat;
    Commands toSupply;
    Commands toLoad;
    Commands log;
};

const float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
const float INFINITE = std::numeric_limits<float>::infinity();

// In the last case the output is off (etat 0), so only the off command goes out despite both
// values being bad. The error lines follow each instrument's send order: the supply checks current
// before voltage, and the load checks voltage before current.
const UnsentSetPointCase unsentSetPoints[] = {
    {"VoltageNotANumber", NOT_A_NUMBER, 1.5f, 1, {"CURR 1.50E+00"}, {"CURR 1.5000E+00"},
     {"   ERROR POWER voltage(nan) not sent", "   ERROR LOAD voltage(nan) not sent"}},
    {"CurrentInfinite", 12.0f, INFINITE, 1, {"VOLT 1.20E+01"}, {"VOLT 1.2000E+01"},
     {"   ERROR POWER current(inf) not sent", "   ERROR LOAD current(inf) not sent"}},
    {"BothBadButSwitchingOff", -INFINITE, NOT_A_NUMBER, 0, {"OUTP 0"}, {"INP 0"},
     {"   ERROR POWER current(nan) not sent", "   ERROR POWER voltage(-inf) not sent",
      "   ERROR LOAD voltage(-inf) not sent", "   ERROR LOAD current(nan) not sent"}},
};

class UnsentSetPointTest : public LoadPowerTest, public testing::WithParamInterface<UnsentSetPointCase> {};

TEST_P(UnsentSetPointTest, NoInfinityOrNotANumberIsSent)
{
    const UnsentSetPointCase& c = GetParam();
    // Only dialect 0 is used for the load here, so its expected commands use the
    // "VOLT"/"CURR"/"INP" forms.
    SimBench bench({"--slots", "POWER,LOAD", "--load-dialect", "0", "--load-maker", "HOECHERL&HACKL"});
    configure_slot(POWER, bench.resource("POWER"));
    configure_slot(LOAD, bench.resource("LOAD"));
    init_POWER(POWER);
    init_LOAD(LOAD);
    // drain discards each instrument's start-up traffic, so the next commands read start at the
    // bad set-point.
    bench.drain("POWER", POWER);
    bench.drain("LOAD", LOAD);
    new_log_messages();

    cmd_power(c.volt, c.curr, c.etat);
    cmd_load(c.volt, c.curr, c.etat);
    cmd_power(0.0f, 0.0f, 0);  // marks the end of what was sent
    cmd_load(0.0f, 0.0f, 0);
    // The expected list is the case's prefix followed by the three stop commands. Reading exactly
    // that many means that any extra command sent for a bad value would shift the list and fail
    // the match.
    Commands supply = c.toSupply;
    supply.insert(supply.end(), {"CURR 0.00E+00", "VOLT 0.00E+00", "OUTP 0"});
    Commands load = c.toLoad;
    load.insert(load.end(), {"VOLT 0.0000E+00", "CURR 0.0000E+00", "INP 0"});
    EXPECT_THAT(bench.commands("POWER", supply.size()), ElementsAreArray(supply));
    EXPECT_THAT(bench.commands("LOAD", load.size()), ElementsAreArray(load));
    // The zero stop calls add no log lines, so the log holds only the bad set-point's errors.
    EXPECT_THAT(new_log_messages(), ElementsAreArray(c.log));
}

INSTANTIATE_TEST_SUITE_P(SetPoints, UnsentSetPointTest, testing::ValuesIn(unsentSetPoints),
                         [](const auto& info) { return std::string(info.param.name); });

// A load that vanishes takes failed writes, never a hang; the panel still
// shows what was sent.
TEST_F(LoadPowerTest, VanishedLoadDoesNotHang)
{
    SimBench bench({"--slots", "LOAD", "--load-dialect", "1"});
    configure_slot(LOAD, bench.resource("LOAD"), 1);
    init_LOAD(LOAD);
    // After "DROP LOAD" the bench no longer serves the load, so both calls below hit failed
    // writes.
    ASSERT_EQ(bench.control("DROP LOAD"), "OK");
    const auto start = std::chrono::steady_clock::now();
    cmd_load(5.0f, 0.5f, 1);
    cmd_load(0.0f, 0.0f, 0);
    // Two seconds bounds both calls together: a write that waited on the missing peer would exceed
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The panel follows the last call (0 V) even though nothing reached the instrument.
    EXPECT_DOUBLE_EQ(display_value(MEASURE, MEASURE_LOAD_VOLT), 0.0);
}

// One supply identity case: the LANG in the slot, the only query the peer answers and its reply,
// the commands expected, and the whole log.
struct SupplyIdentityCase {
    const char* name;
    int lang;
    const char* query;
    const char* answer;
    Commands sent;
    Commands log;
};

// The first two answers differ only in the model field: only the first gets the closing "---"
// line. Each comma-separated field is logged indented, and the last field is logged only up to its
// '/'. With LANG 1 the supply is asked "ID?", gets no "*RST", and logs only the header and "---".
const SupplyIdentityCase supplyIdentities[] = {
    {"Hp6032A",
     0,
     "*IDN?",
     "HEWLETT-PACKARD,6032A,0,A.01/B\n",
     {"*IDN?", "*RST"},
     {"INSTRUMENT POWER ", "+++", "  HEWLETT-PACKARD ", "  6032A ", "  0 ", "  A.01 ", "---"}},
    {"OtherHpModel",
     0,
     "*IDN?",
     "HEWLETT-PACKARD,6033A,0,A.01/B\n",
     {"*IDN?", "*RST"},
     {"INSTRUMENT POWER ", "+++", "  HEWLETT-PACKARD ", "  6033A ", "  0 ", "  A.01 "}},
    {"AskedIdOnly", 1, "ID?", "HP6032A\n", {"ID?"}, {"INSTRUMENT POWER ", "---"}},
};

class SupplyIdentityTest : public LoadPowerTest, public testing::WithParamInterface<SupplyIdentityCase> {};

TEST_P(SupplyIdentityTest, RecognisesOnlyThe6032AAndMarksIdAnswers)
{
    const SupplyIdentityCase& c = GetParam();
    // c is captured by reference; it is the GetParam() object, which outlives the peer within this
    // test.
    ReplyPeer peer([&c](const std::string& command) -> std::optional<std::string> {
        if (command == c.query) return c.answer;
        return std::nullopt;
    });
    configure_slot(POWER, peer.resource(), c.lang);
    init_POWER(POWER);
    EXPECT_EQ(benchConfig.instruments[POWER].connected, 1);
    EXPECT_THAT(peer.commands(c.sent.size()), ElementsAreArray(c.sent));
    EXPECT_THAT(new_log_messages(), ElementsAreArray(c.log));
    // The '?' mark in front of the resource appears exactly when the slot was configured with LANG
    // 1.
    EXPECT_EQ(benchConfig.instruments[POWER].resource[0] == '?', c.lang == 1);
}

INSTANTIATE_TEST_SUITE_P(Identities, SupplyIdentityTest, testing::ValuesIn(supplyIdentities),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
