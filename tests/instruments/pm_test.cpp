// The power meter: start-up in both model forms, the campaign item list, the
// readings with their retries and recoveries, replies of every shape, and the
// range selection, against benchsim and a loopback peer with exact replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "instruments/attente.h"
#include "instruments/pm.h"
#include "instruments/pm_range.h"
#include "model/campaign_state.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using Commands = std::vector<std::string>;

namespace {

// Every reading asks this query; queries() and the retry tests count it.
constexpr const char* VALUES_QUERY = ":NUMERIC:NORMAL:VALUE?";
constexpr const char* YOKOGAWA_IDENTITY = "YOKOGAWA,760201,91K000001,F1.01/F2.02\n";

class PmTest : public testing::Test {
protected:
    void SetUp() override
    {
        start_panels();
        verboseLog = 0;
        // Readings set stopRequested on failure, so each test starts with it cleared.
        stopRequested = 0;
        new_log_messages();
    }
    void TearDown() override
    {
        // Tests that slow the clock would otherwise leave the next test slow.
        SetClockSpeed(1000.0);
        disconnect_all();
    }
};

// A peer that identifies as the general model and answers the readings from a script.
struct ScriptedPm {
    // The peer answers identity with the general model and gives no reply to commands that do not
    // end in '?'. Each other query, readings and range queries alike, takes the next scripted
    // answer in turn; once the script runs out, a bare newline is sent.
    explicit ScriptedPm(std::vector<std::string> answers)
        : answers_(std::move(answers)), peer([this](const std::string& command) -> std::optional<std::string> {
              if (command == "*IDN?") return YOKOGAWA_IDENTITY;
              if (command.empty() || command.back() != '?') return std::nullopt;
              if (next_ >= answers_.size()) return std::string("\n");
              return answers_[next_++];
          })
    {
        // Start-up runs against the peer's identity answer, then its commands and log lines are
        // discarded, so queries() and the log reflect only what the test does.
        configure_slot(PM, peer.resource());
        init_PM(PM);
        peer.commands();
        new_log_messages();
    }
    // Only the exact reading query is counted; range queries and range changes in the transcript
    // are not.
    size_t queries() const
    {
        const Commands all = peer.commands();
        return static_cast<size_t>(std::count(all.begin(), all.end(), VALUES_QUERY));
    }

    // answers_ and next_ must stay declared before peer: members start up in declaration order,
    // and the peer's callback uses them.
    std::vector<std::string> answers_;
    size_t next_ = 0;
    ReplyPeer peer;
};

// Reads the text of one control on the INFO panel, the panel that the dotted wait fills.
std::string info_text(std::string_view control)
{
    std::string text;
    GetCtrlVal(benchConfig.panels[INFO].handle, control, text);
    return text;
}

struct ModelCase {
    const char* name;
    // nullptr means no --pm-model option is passed, so the bench identifies as the general model.
    const char* modelOption;
    bool sv;
};

class PmModelTest : public PmTest, public testing::WithParamInterface<ModelCase> {};

Commands startup_commands(bool sv)
{
    Commands sent = {"*IDN?", "*RST", ":INPUT:VOLTAGE:AUTO:ALL ON", ":INPUT:CURRENT:AUTO:ALL ON"};
    const Commands items = sv ? Commands{":NUM:ITEM1 U,1;:NUM:ITEM2 I,1;:NUM:ITEM3 P,1",
                                         ":NUM:ITEM4 U,2;:NUM:ITEM5 I,2;:NUM:ITEM6 P,2",
                                         ":NUM:ITEM7 U,3;:NUM:ITEM8 I,3;:NUM:ITEM9 P,3",
                                         ":NUM:ITEM10 U,4;:NUM:ITEM11 I,4;:NUM:ITEM12 P,4",
                                         ":CURRent:MODE:ALL DC",
                                         ":VOLTage:MODE:ALL DC"}
                              : Commands{":NUM:ITEM1 URMS,1;:NUM:ITEM2 IRMS,1;:NUM:ITEM3 P,1",
                                         ":NUM:ITEM4 URMS,2;:NUM:ITEM5 IRMS,2;:NUM:ITEM6 P,2",
                                         ":NUM:ITEM7 URMS,3;:NUM:ITEM8 IRMS,3;:NUM:ITEM9 P,3",
                                         ":NUM:ITEM10 URMS,4;:NUM:ITEM11 IRMS,4;:NUM:ITEM12 P,4"};
    sent.insert(sent.end(), items.begin(), items.end());
    const Commands display = {":MEASURE:EFFICIENCY:ETA1 P2,P1",
                              ":DISPLAY:MODE NUMERIC",
                              ":DISPLAY:NUMERIC:NORMAL:FORMAT VAL8",
                              ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM4 U,2,TOTAL",
                              ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM5 I,2,TOTAL",
                              ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM6 P,2,TOTAL",
                              ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM7 ETA1",
                              ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM8 NONE"};
    sent.insert(sent.end(), display.begin(), display.end());
    return sent;
}

TEST_P(PmModelTest, StartsUpWaitsForCalibrationAndSwitchesToTheCampaignItems)
{
    const ModelCase& c = GetParam();
    std::vector<std::string> options = {"--slots", "PM"};
    if (c.modelOption) options.insert(options.end(), {"--pm-model", c.modelOption});
    SimBench bench(options);
    configure_slot(PM, bench.resource("PM"));

    // A slower clock, so the waits show between the commands.
    constexpr double speed = 20.0;
    SetClockSpeed(speed);
    init_PM(PM);
    // The clock is set back before the checks, so the campaign switch below is not slowed.
    SetClockSpeed(1000.0);

    const Commands expected = startup_commands(c.sv);
    EXPECT_THAT(bench.commands("PM", expected.size()), ElementsAreArray(expected));
    const double reset = bench.time_of("PM", "*RST");
    const double voltageAuto = bench.time_of("PM", ":INPUT:VOLTAGE:AUTO:ALL ON");
    const double currentAuto = bench.time_of("PM", ":INPUT:CURRENT:AUTO:ALL ON");
    // expected[4] is the first item line, because four commands come before it.
    const double firstItems = bench.time_of("PM", expected[4]);
    // The transcript stamps a command when benchsim handles it: allow for its lag.
    const double tolerance = 0.8;
    // At speed 20 a 5-unit wait lasts 5/20 = 0.25 s, so the check asks for at least 0.8 × 0.25 =
    // 0.2 s. The 1-unit wait after the reset is checked only for the sv model, at 0.04 s.
    if (c.sv) {
        EXPECT_GE(voltageAuto - reset, tolerance * 1.0 / speed);
    }
    EXPECT_GE(currentAuto - voltageAuto, tolerance * 5.0 / speed);
    EXPECT_GE(firstItems - currentAuto, tolerance * 5.0 / speed);

    const Commands log = new_log_messages();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log.front(), "INSTRUMENT PM ");
    EXPECT_THAT(Commands(log.end() - 3, log.end()),
                ElementsAre("  VOLTAGE GAMME AUTO", "  CURRENT GAMME AUTO", "---"));

    // The dotted wait ends on six dots and hides its panel.
    EXPECT_EQ(info_text(INFO_PROGRESS), "......");
    EXPECT_EQ(info_text(INFO_MESSAGE), "ATTENTE FIN CALIBRAGE COURANT WATTMETRE");
    // Starting at -1 means a call that left the value unset fails the check.
    int visible = -1;
    GetPanelAttribute(benchConfig.panels[INFO].handle, ATTR_VISIBLE, visible);
    EXPECT_EQ(visible, 0);

    init_PM_measure();
    // The campaign items reorder elements: ITEM1 is element 2's voltage and ITEM4 is element 1's.
    // Elements 3 and 4 keep only their voltages, the general model switches to UDC/IDC, and the
    // third line ends in ';'.
    Commands campaign = c.sv ? Commands{":NUM:ITEM1 U,2;:NUM:ITEM2 I,1;:NUM:ITEM3 P,1",
                                        ":NUM:ITEM4 U,1;:NUM:ITEM5 I,2;:NUM:ITEM6 P,2",
                                        ":NUM:ITEM7 U,3;:NUM:ITEM10 U,4;", ":CURRent:MODE:ALL DC",
                                        ":VOLTage:MODE:ALL DC"}
                             : Commands{":NUM:ITEM1 UDC,2;:NUM:ITEM2 IDC,1;:NUM:ITEM3 P,1",
                                        ":NUM:ITEM4 UDC,1;:NUM:ITEM5 IDC,2;:NUM:ITEM6 P,2",
                                        ":NUM:ITEM7 UDC,3;:NUM:ITEM10 UDC,4;"};
    EXPECT_THAT(bench.commands("PM", campaign.size()), ElementsAreArray(campaign));
}

INSTANTIATE_TEST_SUITE_P(Models, PmModelTest,
                         testing::Values(ModelCase{"General", nullptr, false},
                                         ModelCase{"Sv", "760304-04-SV", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The progress text holds fourteen dots: a longer wait still waits its full
// time, and a negative one does not wait at all.
TEST_F(PmTest, DottedWaitStaysWithinItsText)
{
    constexpr double speed = 100.0;
    SetClockSpeed(speed);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fnct_attente(20, "LONG WAIT"), 0);
    // At speed 100, twenty units must take at least 20/100 = 0.2 s even though the text stops
    // growing at fourteen dots.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(20 / speed));
    EXPECT_EQ(info_text(INFO_PROGRESS), std::string(14, '.'));
    EXPECT_EQ(info_text(INFO_MESSAGE), "LONG WAIT");

    // A negative wait still returns 0, sets the message and hides the panel.
    EXPECT_EQ(fnct_attente(-3, "NO WAIT"), 0);
    EXPECT_EQ(info_text(INFO_MESSAGE), "NO WAIT");
    int visible = -1;
    GetPanelAttribute(benchConfig.panels[INFO].handle, ATTR_VISIBLE, visible);
    EXPECT_EQ(visible, 0);
}

TEST_F(PmTest, OtherMakerIsConnectedButNotSetUp)
{
    ReplyPeer peer([](const std::string& command) -> std::optional<std::string> {
        // An identity from another maker still counts as connected, but gets only "*IDN?" and
        // "*RST", with no range or item setup.
        if (command == "*IDN?") return "ACME,PA4000,1,F1/F2\n";
        return std::nullopt;
    });
    configure_slot(PM, peer.resource());
    init_PM(PM);
    EXPECT_EQ(benchConfig.instruments[PM].connected, 1);
    EXPECT_THAT(peer.commands(2), ElementsAre("*IDN?", "*RST"));
}

// The array is wrapped in a struct, so twelve values can be brace-initialised in tables and passed
// and returned by value.
struct Twelve {
    double v[12];
};

// The outputs are pre-filled with start, so any output that read_PM_YOKOGAWA leaves untouched
// shows its seed value.
Twelve read_twelve(Twelve start)
{
    double* o = start.v;
    read_PM_YOKOGAWA(o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10], o[11]);
    return start;
}

// For example, twelve_fields(1) gives "1.0E+00,2.0E+00,…,12.0E+00" and twelve_fields(21) gives 21
// to 32.
std::string twelve_fields(int first)
{
    std::string text;
    for (int i = 0; i < 12; ++i) text += (i ? "," : "") + std::to_string(first + i) + ".0E+00";
    return text;
}

// K is a value no case's reply contains, so any output still equal to it was not written.
constexpr double K = -7.0;  // a value the reading must keep
constexpr double INF = HUGE_VAL;
constexpr double NaN = NAN;

struct ReplyCase {
    const char* name;
    std::string reply;
    // Out-parameters in call order: Vout Iin Pin Vin Iout Pout V3 V4 I3 I4 P3 P4.
    Twelve expected;
};

const ReplyCase replyCases[] = {
    {"Full", twelve_fields(1) + "\n", {{1, 2, 3, 4, 5, 6, 7, 10, 8, 11, 9, 12}}},
    {"Empty", "\n", {{K, K, K, K, K, K, K, K, K, K, K, K}}},
    {"CutInsideAnExponent", "1.0E+00,2.0E+00,3.0E+\n", {{1, 2, K, K, K, K, K, K, K, K, K, K}}},
    {"FewerFields", "1,2,3\n", {{1, 2, 3, K, K, K, K, K, K, K, K, K}}},
    {"MoreFields", twelve_fields(1) + ",13,14,15\n", {{1, 2, 3, 4, 5, 6, 7, 10, 8, 11, 9, 12}}},
    // Over range and no data are readings: infinity and not-a-number, signed or not.
    {"NoDataField", "1,2,NAN,4,5,6,7,8,9,10,11,12\n", {{1, 2, NaN, 4, 5, 6, 7, 10, 8, 11, 9, 12}}},
    {"OverRangeField", "INF,2,3,4,5,6,7,8,9,10,11,12\n", {{INF, 2, 3, 4, 5, 6, 7, 10, 8, 11, 9, 12}}},
    {"SignedMarkers", "-INF,+INF,-NAN,+NAN,inf,nan,7,8,9,10,11,12\n", {{-INF, INF, NaN, NaN, INF, NaN, 7, 10, 8, 11, 9, 12}}},
    {"WordThatIsNoNumber", "1,OVER,3,4,5,6,7,8,9,10,11,12\n", {{1, K, K, K, K, K, K, K, K, K, K, K}}},
    {"TwoKilobytes", twelve_fields(1) + "," + std::string(2048, '7') + "\n", {{1, 2, 3, 4, 5, 6, 7, 10, 8, 11, 9, 12}}},
    {"TwoKilobytesOfPadding", std::string(2048, ' ') + twelve_fields(1) + "\n", {{K, K, K, K, K, K, K, K, K, K, K, K}}},
    {"BinaryWithNul", std::string("1,2\0,3,4", 8) + "\xff\x80\n", {{1, 2, K, K, K, K, K, K, K, K, K, K}}},
    {"Binary", std::string("\x01\xfe\x00\x80\x7f", 5) + "\n", {{K, K, K, K, K, K, K, K, K, K, K, K}}},
};

class PmReplyTest : public PmTest, public testing::WithParamInterface<ReplyCase> {};

// A field that is not a number keeps its value, and so does every field after it.
TEST_P(PmReplyTest, ParsesWhatItCanAndKeepsTheRest)
{
    const ReplyCase& c = GetParam();
    // The second scripted answer is the control reading, used to check that the first reply left
    // nothing behind.
    ScriptedPm pm({c.reply, twelve_fields(21) + "\n"});
    const Twelve read = read_twelve({{K, K, K, K, K, K, K, K, K, K, K, K}});
    // NanSensitiveDoubleEq makes an expected NaN match a NaN reading, which plain equality never
    // does.
    for (int i = 0; i < 12; ++i)
        EXPECT_THAT(read.v[i], testing::NanSensitiveDoubleEq(c.expected.v[i])) << "out-parameter " << i + 1;
    // Nothing of this reply is left over for the next one.
    const Twelve next = read_twelve({{K, K, K, K, K, K, K, K, K, K, K, K}});
    // 21 and 32 are the first and last fields of the second reply, so it was parsed from its own
    // start.
    EXPECT_EQ(next.v[0], 21);
    EXPECT_EQ(next.v[11], 32);
}

INSTANTIATE_TEST_SUITE_P(Replies, PmReplyTest, testing::ValuesIn(replyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PmTest, TwelveValuesTraceTheFirstSixWhenVerbose)
{
    ScriptedPm pm({twelve_fields(1) + "\n"});
    verboseLog = 1;
    read_twelve({});
    // Twelve values are read, but the verbose trace prints only the first six.
    EXPECT_THAT(new_log_messages(), ElementsAre(" READ PM 1.000000,2.000000,3.000000,4.000000,5.000000,6.000000"));
}

// noData is how many "no data" answers the bench gives before a number, result is what
// read_PM_volt should return, and queries is how many reading queries should go out.
struct NoDataCase {
    int noData;
    int result;
    size_t queries;
};

class PmNoDataTest : public PmTest, public testing::WithParamInterface<NoDataCase> {};

// After a first "no data" answer the reading retries 20 times; a 21st retry means failure.
TEST_P(PmNoDataTest, RetriesNoDataAnswers)
{
    const NoDataCase& c = GetParam();
    SimBench bench({"--slots", "PM"});
    configure_slot(PM, bench.resource("PM"));
    init_PM(PM);
    init_PM_measure();
    bench.drain("PM", PM);
    new_log_messages();
    // After "NODATA n" the bench answers the next n readings with "no data".
    ASSERT_EQ(bench.control("NODATA " + std::to_string(c.noData)), "OK");

    double volt = -3.0;
    EXPECT_EQ(read_PM_volt(volt), c.result);
    const Commands sent = bench.commands("PM", c.queries);
    EXPECT_EQ(sent.size(), c.queries);
    EXPECT_THAT(sent, testing::Each(VALUES_QUERY));
    const Commands log = new_log_messages();
    if (c.result == -1) {
        EXPECT_EQ(stopRequested, 1);
        // On failure the out-parameter keeps the caller's value, so a stale -3.0 is the evidence.
        EXPECT_EQ(volt, -3.0);
        ASSERT_FALSE(log.empty());
        // The 21st retry is not looked at: here it carried a number, and still the reading failed.
        EXPECT_THAT(log[0], testing::StartsWith("STOP ERROR READ PM volt=-3.000000 buffer: "));
        EXPECT_THAT(log[0], testing::Not(HasSubstr("buffer: N")));
    } else {
        EXPECT_EQ(stopRequested, 0);
        EXPECT_NE(volt, -3.0);
        EXPECT_DOUBLE_EQ(display_value(MEASURE, MEASURE_VOUT), volt);
    }
}

// NODATA 1 costs two queries: the "no data" answer and one retry. NODATA 20 uses all twenty
// retries in 21 queries. NODATA 21 needs a 21st retry, so 22 queries go out and the reading fails
// with -1.
INSTANTIATE_TEST_SUITE_P(Retries, PmNoDataTest,
                         testing::Values(NoDataCase{1, 0, 2}, NoDataCase{20, 0, 21}, NoDataCase{21, -1, 22}),
                         [](const auto& info) { return "NoData" + std::to_string(info.param.noData); });

TEST_F(PmTest, StopSeenWhileWaitingForDataEndsTheReading)
{
    ScriptedPm pm({"NAN,NAN\n", "1.0E+00\n"});
    // The stop flag is raised before reading, so the retry loop sees it after the first "no data"
    // answer and returns 1 after a single query, leaving volt unchanged.
    stopRequested = 1;
    double volt = 5.0;
    EXPECT_EQ(read_PM_volt(volt), 1);
    EXPECT_EQ(pm.queries(), 1u);
    EXPECT_EQ(volt, 5.0);
}

TEST_F(PmTest, TwoOverRangeAnswersWidenElementTwoAroundTheTarget)
{
    SimBench bench({"--slots", "PM"});
    configure_slot(PM, bench.resource("PM"));
    init_PM(PM);
    bench.drain("PM", PM);
    // The first two readings come back over range, so the range change has to happen between the
    // second and third queries.
    ASSERT_EQ(bench.control("OVERRANGE 2"), "OK");
    VoutSet = 12.0;
    double volt = -3.0;
    EXPECT_EQ(read_PM_volt(volt), 0);
    // 18 V wanted: the 30 V range.
    EXPECT_THAT(bench.commands("PM", 4),
                ElementsAre(VALUES_QUERY, VALUES_QUERY, ":INPUT:VOLTAGE:RANGE:ELEMENT2 3.0000E+01", VALUES_QUERY));
}

// An over-range point is saved as what the meter said, and trips the limits.
TEST_F(PmTest, OverRangeReadingsAreInfinityAndNoDataIsWaitedOut)
{
    SimBench bench({"--slots", "PM"});
    configure_slot(PM, bench.resource("PM"));
    init_PM(PM);
    init_PM_measure();
    bench.drain("PM", PM);
    // A single over-range answer makes every one of the twelve outputs infinity; read_twelve asks
    // no second time.
    ASSERT_EQ(bench.control("OVERRANGE 1"), "OK");
    const Twelve over = read_twelve({{K, K, K, K, K, K, K, K, K, K, K, K}});
    for (double value : over.v) EXPECT_EQ(value, INF);
    // "No data" ("NAN" in every item) is waited out, as the regulation's
    // reading waits it out: the meter's next answer is the reading. Nothing
    // runs, every item reads 0.
    bench.drain("PM", PM);
    ASSERT_EQ(bench.control("NODATA 1"), "OK");
    const Twelve next = read_twelve({{K, K, K, K, K, K, K, K, K, K, K, K}});
    for (double value : next.v) EXPECT_EQ(value, 0.0);
    // The "no data" answer and the reading after it make exactly two queries.
    EXPECT_THAT(bench.commands("PM", 2), testing::ElementsAre(":NUMERIC:NORMAL:VALUE?", ":NUMERIC:NORMAL:VALUE?"));
}

// One over-range answer alone is a passing peak: the reading is asked
// again and the range stays; only two in a row change it.
TEST_F(PmTest, OneOverRangeAnswerKeepsTheRange)
{
    // The first answer is over range and the second is 5 V, so the retried value is kept and no
    // range command is sent.
    ScriptedPm pm({"INF,1\n", "5.0E+00,1\n"});
    VoutSet = 12.0;
    double volt = 0;
    EXPECT_EQ(read_PM_volt(volt), 0);
    EXPECT_EQ(volt, 5.0);
    EXPECT_EQ(pm.queries(), 2u);
    EXPECT_THAT(pm.peer.commands(), testing::Not(Contains(HasSubstr("RANGE"))));
}

// Still over range after the range change: infinity, which is no measurement.
TEST_F(PmTest, StillOverRangeAfterTheRangeChangeReadsInfinity)
{
    // Three over-range answers: two trigger the 150 V range for a 100 V set-point, and the third,
    // after the change, is returned as infinity with PM_NOT_A_MEASUREMENT.
    ScriptedPm pm({"INF,1\n", "INF,1\n", "INF,1\n"});
    VoutSet = 100.0;
    double volt = 4.5;
    EXPECT_EQ(read_PM_volt(volt), PM_NOT_A_MEASUREMENT);
    EXPECT_EQ(volt, INF);
    EXPECT_THAT(pm.peer.commands(), Contains(":INPUT:VOLTAGE:RANGE:ELEMENT2 1.5000E+02"));
    EXPECT_EQ(pm.queries(), 3u);
}

TEST_F(PmTest, ZeroReadingIsLoggedEvenWhenNotVerbose)
{
    ScriptedPm pm({"0.0E+00,1.0E+00\n", "2.5E+00,1.0E+00\n"});
    double volt = 9.0;
    read_PM_volt(volt);
    EXPECT_EQ(volt, 0.0);
    const Commands zero = new_log_messages();
    ASSERT_FALSE(zero.empty());
    // A zero is logged even with verboseLog at 0, together with the raw reply without its newline;
    // a non-zero reading like 2.5 is not.
    EXPECT_EQ(zero[0], " READ PM volt=0.000000 buffer: 0.0E+00,1.0E+00");
    read_PM_volt(volt);
    EXPECT_EQ(volt, 2.5);
    EXPECT_THAT(new_log_messages(), IsEmpty());
}

TEST_F(PmTest, RangesAreReadWithTheFixedPatterns)
{
    // Each range read asks for current first and then voltage, taking the answers in that order.
    // In each answer ELEM is element 1 (the input) and ELEM2 is element 2 (the output).
    ScriptedPm pm({":CURR:RANG:ELEM 5.0E+00;ELEM2 1.0E+01\n", ":VOLT:RANG:ELEM 3.0E+01;ELEM2 1.5E+01\n",
                   "5.0E+00,1.0E+01\n", ":VOLT:RANG:ELEM 6.0E+01;ELEM2 NAN\n"});
    double vin = K, iin = K, vout = K, iout = K;
    verboseLog = 1;
    read_Cal_PM_YOKOGAWA(vin, iin, vout, iout);
    EXPECT_EQ(vin, 30);
    EXPECT_EQ(iin, 5);
    EXPECT_EQ(vout, 15);
    EXPECT_EQ(iout, 10);
    EXPECT_THAT(new_log_messages(), ElementsAre(" READ CAL PM 30.000000,5.000000,15.000000,10.000000"));
    // A reply in another shape changes nothing; "NAN" reads as not-a-number.
    read_Cal_PM_YOKOGAWA(vin, iin, vout, iout);
    EXPECT_EQ(iin, 5);
    EXPECT_EQ(iout, 10);
    EXPECT_EQ(vin, 60);
    EXPECT_TRUE(std::isnan(vout)) << vout;
}

struct LadderCase {
    double wanted;
    const char* range;
};

TEST_F(PmTest, VoltageLadderAtItsEdges)
{
    SimBench bench({"--slots", "PM"});
    configure_slot(PM, bench.resource("PM"));
    init_PM(PM);
    bench.drain("PM", PM);
    // A value equal to a range picks that range (15 → 15 V, 600 → 600 V); just above it picks the
    // next (15.01 → 30 V, 601 → 1000 V). NaN goes to the top range and a negative value to the
    // lowest.
    const LadderCase cases[] = {{15.0, "1.5000E+01"}, {15.01, "3.0000E+01"}, {600.0, "6.0000E+02"},
                                {601.0, "1.0000E+03"}, {NAN, "1.0000E+03"},  {-5.0, "1.5000E+01"}};
    for (const LadderCase& c : cases) {
        cmd_PM_CAL_V(1, c.wanted);
        EXPECT_THAT(bench.commands("PM", 1), ElementsAre(std::string(":INPUT:VOLTAGE:RANGE:ELEMENT1 ") + c.range))
            << c.wanted;
    }
}

// One plan: the auto-range flags for the four quantities, the consigne set-points that init_PM_CAL
// reads, and the commands and log lines it should produce.
struct RangePlanCase {
    const char* name;
    int autoVin, autoVout, autoIin, autoIout;
    double vinStart, vinStop, voutMax, iinMax, poutStart, poutStop, voutStart, voutStop;
    Commands sent;
    Commands log;
};

// With start 48 and stop 36, the larger input voltage picks the 60 V range, and Vout_MAX picks the
// output range (15 → 15 V, 601 → 1000 V). An Iin_MAX of 1 or 20 picks that exact range, while
// 1.0001 goes up to 2 A. Elements 3 and 4 are left on automatic voltage in every plan.
const RangePlanCase rangePlans[] = {
    {"PanelDefaults", 0, 0, 1, 1, 48, 36, 15, 2, 10, 100, 12, 5,
     {":INPUT:VOLTAGE:RANGE:ELEMENT1 6.0000E+01", ":INPUT:VOLTAGE:RANGE:ELEMENT2 1.5000E+01",
      ":INPUT:CURRENT:AUTO:ELEMENT1 ON", ":INPUT:CURRENT:AUTO:ELEMENT2 ON", ":INPUT:VOLTAGE:AUTO:ELEMENT3 ON",
      ":INPUT:VOLTAGE:AUTO:ELEMENT4 ON"},
     {"CAL VOLTAGE IN 60.0 V", "CAL VOLTAGE OUT 15.0 V", "CAL CURRENT IN AUTO", "CAL CURRENT OUT AUTO",
      "CAL VOLTAGE 3 AUTO", "CAL VOLTAGE 4 AUTO"}},
    {"AllFixed", 0, 0, 0, 0, 36, 36, 601, 1.0001, 10, 100, 12, 5,
     {":INPUT:VOLTAGE:RANGE:ELEMENT1 6.0000E+01", ":INPUT:VOLTAGE:RANGE:ELEMENT2 1.0000E+03",
      ":INPUT:CURRENT:RANGE:ELEMENT1 2.0000E+00", ":INPUT:CURRENT:RANGE:ELEMENT2 2.0000E+01",
      ":INPUT:VOLTAGE:AUTO:ELEMENT3 ON", ":INPUT:VOLTAGE:AUTO:ELEMENT4 ON"},
     {"CAL VOLTAGE IN 60.0 V", "CAL VOLTAGE OUT 1000.0 V", "CAL CURRENT IN 2.0 A", "CAL CURRENT OUT 20.0 A",
      "CAL VOLTAGE 3 AUTO", "CAL VOLTAGE 4 AUTO"}},
    {"CurrentEdgesAndZeroVoltage", 1, 1, 0, 0, 0, 0, 0, 1, 10, 100, 0, 5,
     {":INPUT:VOLTAGE:AUTO:ELEMENT1 ON", ":INPUT:VOLTAGE:AUTO:ELEMENT2 ON",
      ":INPUT:CURRENT:RANGE:ELEMENT1 1.0000E+00", ":INPUT:CURRENT:RANGE:ELEMENT2 3.0000E+01",
      ":INPUT:VOLTAGE:AUTO:ELEMENT3 ON", ":INPUT:VOLTAGE:AUTO:ELEMENT4 ON"},
     {"CAL VOLTAGE IN AUTO", "CAL VOLTAGE OUT AUTO", "CAL CURRENT IN 1.0 A", "CAL CURRENT OUT 30.0 A",
      "CAL VOLTAGE 3 AUTO", "CAL VOLTAGE 4 AUTO"}},
    {"CurrentTopEdges", 1, 1, 0, 0, 0, 0, 0, 20, 20.01, 5, 1, 1,
     {":INPUT:VOLTAGE:AUTO:ELEMENT1 ON", ":INPUT:VOLTAGE:AUTO:ELEMENT2 ON",
      ":INPUT:CURRENT:RANGE:ELEMENT1 2.0000E+01", ":INPUT:CURRENT:RANGE:ELEMENT2 3.0000E+01",
      ":INPUT:VOLTAGE:AUTO:ELEMENT3 ON", ":INPUT:VOLTAGE:AUTO:ELEMENT4 ON"},
     {"CAL VOLTAGE IN AUTO", "CAL VOLTAGE OUT AUTO", "CAL CURRENT IN 20.0 A", "CAL CURRENT OUT 30.0 A",
      "CAL VOLTAGE 3 AUTO", "CAL VOLTAGE 4 AUTO"}},
};

class PmRangePlanTest : public PmTest, public testing::WithParamInterface<RangePlanCase> {};

TEST_P(PmRangePlanTest, ChoosesRangesFromTheSetPoints)
{
    const RangePlanCase& c = GetParam();
    SimBench bench({"--slots", "PM"});
    configure_slot(PM, bench.resource("PM"));
    init_PM(PM);
    bench.drain("PM", PM);
    new_log_messages();
    // These are globals that init_PM_CAL reads, so they must be set before the call.
    autoRangeVin = c.autoVin;
    autoRangeVout = c.autoVout;
    autoRangeIin = c.autoIin;
    autoRangeIout = c.autoIout;
    consigne.Vin_START = c.vinStart;
    consigne.Vin_STOP = c.vinStop;
    consigne.Vout_MAX = c.voutMax;
    consigne.Iin_MAX = c.iinMax;
    consigne.Pout_START = c.poutStart;
    consigne.Pout_STOP = c.poutStop;
    consigne.Vout_START = c.voutStart;
    consigne.Vout_STOP = c.voutStop;
    init_PM_CAL();
    EXPECT_THAT(bench.commands("PM", c.sent.size()), ElementsAreArray(c.sent));
    EXPECT_THAT(new_log_messages(), ElementsAreArray(c.log));
}

INSTANTIATE_TEST_SUITE_P(Plans, PmRangePlanTest, testing::ValuesIn(rangePlans),
                         [](const auto& info) { return std::string(info.param.name); });

// Garbage never corrupts a reading, and an instrument that closed its
// connection is reached again on a new one, never with a hang.
TEST_F(PmTest, DroppedOrGarbledInstrumentNeitherHangsNorCorruptsReadings)
{
    SimBench bench({"--slots", "PM"});
    configure_slot(PM, bench.resource("PM"));
    init_PM(PM);
    init_PM_measure();

    // Nothing runs on this bench: every item the meter reads is 0.
    ASSERT_EQ(bench.control("GARBAGE PM 1"), "OK");
    read_twelve({{K, K, K, K, K, K, K, K, K, K, K, K}});
    ASSERT_EQ(bench.control("GARBAGE PM 0"), "OK");
    const Twelve after = read_twelve({{K, K, K, K, K, K, K, K, K, K, K, K}});
    for (double value : after.v) EXPECT_EQ(value, 0.0);

    ASSERT_EQ(bench.control("DROP PM"), "OK");
    const auto start = std::chrono::steady_clock::now();
    // The dropped connection must come back for this read and the voltage read to return the
    // bench's zeros.
    const Twelve dropped = read_twelve({{K, K, K, K, K, K, K, K, K, K, K, K}});
    double volt = 3.0;
    EXPECT_EQ(read_PM_volt(volt), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    for (double value : dropped.v) EXPECT_EQ(value, 0.0);
    EXPECT_EQ(volt, 0.0);
    // Three seconds bounds both reads after the drop, reconnection included.
    EXPECT_LT(elapsed, std::chrono::seconds(3));
}

}  // namespace
