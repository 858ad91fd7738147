// Each instrument's command interpreter, as a client sees it, without sockets.
#include "sim_bench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace simtest;

namespace {

constexpr const char* none = "<none>";
// The error-queue answer when nothing is queued; each check below pops one entry until this
// appears.
constexpr const char* noError = "0,\"No error\"";

struct Exchange {
    std::string_view line;
    std::string_view answer;  // none when the line asks nothing
};

// Plays the exchanges in order on one instrument; a dialogue ends with no error queued.
void play(TestBench& t, Slot slot, std::initializer_list<Exchange> dialogue)
{
    // The line is streamed after a failure so the mismatch names the command that caused it.
    for (const Exchange& e : dialogue)
        EXPECT_EQ(t.ask(slot, e.line), e.answer) << "after " << e.line;
}

TEST(SupplyInterpreter, SettingsQueriesAndReset)
{
    TestBench t;
    // *IDN? and the older ID? give the same identity, and long or mixed-case headers map onto the
    // short ones. A compound line with ;: applies its settings and joins its queries' answers with
    // semicolons, in order.
    play(t, Slot::Power, {
        {"*IDN?", "HEWLETT-PACKARD,6032A,0,fA.01.05sB.01.01"},
        {"ID?", "HEWLETT-PACKARD,6032A,0,fA.01.05sB.01.01"},
        {"*RST", none},
        {"CURR 2.50E+00", none},
        {"VOLT 1.20E+01", none},
        {"OUTP 1", none},
        {"CURR?", "2.500000E+00"},
        {"source:voltage:level:immediate:amplitude?", "1.200000E+01"},
        {"OUTPut:STATe?", "1"},
        {"MEAS:VOLT?", "1.200000E+01"},
        {"VOLT 5;CURR 1;:OUTP 0;:VOLT?;CURR?;:OUTP?", "5.000000E+00;1.000000E+00;0"},
        {"*RST", none},
        {"VOLT?", "0.000000E+00"},
        {"SYST:ERR?", noError},
    });
}

struct ErrorCase {
    std::string_view line;
    int code;
};

TEST(SupplyInterpreter, BadCommandsQueueErrorsAndChangeNothing)
{
    // Each bad line must queue its listed code; the codes seen elsewhere here are -113 Undefined
    // header, -222 Data out of range and -224 Illegal parameter value.
    const ErrorCase cases[] = {
        {"FOO", -113}, {"VOLTA 1", -113}, {"VOLT:LEVEL:BOGUS 1", -113}, {"VOLT", -109}, {"VOLT 1,2", -108},
        {"VOLT abc", -224}, {"VOLT 5Q", -224}, {"VOLT NAN", -224}, {"VOLT 99", -222}, {"CURR -1", -222},
        {"OUTP MAYBE", -224}, {std::string_view("\x01\xff\x00 1", 5), -113}, {"?", -113}, {":", -113},
    };
    TestBench t;
    // 12 V is set first so the final VOLT? shows that none of the bad lines changed it.
    t.send(Slot::Power, {"VOLT 12"});
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(t.ask(Slot::Power, c.line), none) << c.line;
        // The first pop must carry the code and the second must find the queue empty, so each bad
        // line queued exactly one error.
        EXPECT_EQ(t.error(Slot::Power).substr(0, 4), std::to_string(c.code)) << c.line;
        EXPECT_EQ(t.error(Slot::Power), noError) << c.line;
    }
    EXPECT_EQ(t.ask(Slot::Power, "VOLT?"), "1.200000E+01");
    // A full queue keeps its oldest entries and says it overflowed last.
    for (int i = 0; i < 40; ++i)
        t.send(Slot::Power, {"FOO"});
    // After 40 errors, 31 -113 entries come back, then -350, then an empty queue: 32 entries, with
    // the last taken by the overflow marker.
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(t.error(Slot::Power).substr(0, 4), "-113");
    EXPECT_EQ(t.error(Slot::Power).substr(0, 4), "-350");
    EXPECT_EQ(t.error(Slot::Power), noError);
}

TEST(LoadInterpreter, ScpiDialect)
{
    TestBench t;
    // ID? gets no answer here and the older-dialect lines leave -113 as the first queued error,
    // while the SCPI forms round-trip.
    play(t, Slot::Load, {
        {"*IDN?", "HOECHERL&HACKL,DS1806,0,1.00/1.00"},
        {"*RST", none},
        {"VOLT 1.2000E+01", none},
        {"CURR 1.5000E+00", none},
        {"INP 1", none},
        {"VOLT?;CURR?;INP?", "1.200000E+01;1.500000E+00;1"},
        {"SYST:ERR?", noError},
        {"ID?", none},
        {"VSET 12.000V", none},
        {"SYST:ERR?", "-113,\"Undefined header\""},
    });
    // With dialect 0 the model follows the maker: HEWLETT-PACKARD gets 6060B and ACME gets EL1000.
    EXPECT_EQ(sim::default_load_identity(0, "HEWLETT-PACKARD"), "HEWLETT-PACKARD,6060B,0,1.00/1.00");
    EXPECT_EQ(sim::default_load_identity(0, "ACME"), "ACME,EL1000,0,1.00/1.00");
}

TEST(LoadInterpreter, OlderDialect)
{
    sim::BenchSetup setup = TestBench::quiet_setup();
    // Dialect 1 also needs the matching identity; with no maker, default_load_identity gives the
    // bare PLZ1003W answered below.
    setup.loadDialect = 1;
    setup.identities[sim::slot_index(Slot::Load)] = sim::default_load_identity(1, {});
    TestBench t(setup);
    // Settings round-trip through their queries; ISET 25 A is refused under CCRANGE 0, and the
    // SCPI VOLT and INP lines are not understood, so VSET stays at 12 V.
    play(t, Slot::Load, {
        {"ID?", "PLZ1003W"},
        {"PSET 900W", none},
        {"CCRANGE 0", none},
        {"CV 0", none},
        {"CCR 1", none},
        {"VSET 12.000V", none},
        {"ISET 1.500A", none},
        {"LOAD 1", none},
        {"VSET?", "1.200000E+01"},
        {"ISET?", "1.500000E+00"},
        {"LOAD?", "1"},
        {"PSET?", "9.000000E+02"},
        {"CCRANGE?", "0"},
        {"CV?", "0"},
        {"ISET 25.000A", none},  // beyond the low range's 20 A: refused
        {"ISET?", "1.500000E+00"},
        {"VOLT 1.2000E+01", none},
        {"INP 1", none},
        {"VSET?", "1.200000E+01"},
    });
    // Three errors are queued: the refused ISET and the two SCPI lines.
    EXPECT_EQ(t.bench.slots[sim::slot_index(Slot::Load)].errors.entries.size(), 3u);
    // In dialect 1 the maker prefixes the model, and the revision field is shorter than in dialect
    // 0.
    EXPECT_EQ(sim::default_load_identity(1, "ACME"), "ACME,PLZ1003W,0,1.00");
}

TEST(GeneratorInterpreter, TheApplicationsSetUpAndEveryQuery)
{
    TestBench t;
    // After set_up_generator the queries read back external reference, concurrent frequency, a
    // timer trigger and a triggered pulse burst on channel 2. A query without a SOURn prefix
    // answers for channel 1, and OUTPut3 is refused with -114. Out-of-range and illegal values
    // queue in order and are popped by one compound SYST:ERR?.
    t.set_up_generator(Slot::Afg, {});
    play(t, Slot::Afg, {
        {"*IDN?", "TEKTRONIX,AFG3252,C010001,SCPI:99.0 FV:3.1.2"},
        {"SYST:ERR?", noError},
        {"ROSC:SOUR?", "EXT"},
        {"SOUR1:FREQ:CONC?", "1"},
        {"TRIG:SEQ:SOUR?;SLOP?", "TIM;POS"},
        {"SOUR2:BURS:MODE?;NCYC?;DEL?;STAT?", "TRIG;9.9E+37;0.000000E+00;1"},
        {"SOURce2:FUNCtion:SHAPe?", "PULS"},
        {"OUTP2:IMP?", "9.9E+37"},
        {"SOUR2:VOLT:LEV:IMM:HIGH?;LOW?", "5.000000E+00;0.000000E+00"},
        {"SOUR2:PULS:DCYC?;PER?", "5.000000E+00;1.000000E-05"},
        {"SOURce2:BURSt:TDELay 2.500E-06s", none},
        {"SOUR2:BURS:TDEL?", "2.500000E-06"},
        {"SOURce1:PULSe:DCYCle 4.1667E+01;:SOURce2:PULSe:DCYCle 4.1667E+01", none},
        {"PULS:DCYC?;:SOUR2:PULS:DCYC?", "4.166700E+01;4.166700E+01"},
        {"SOUR1:PULS:PER 2e-5", none},  // concurrent frequency: channel 2 follows
        {"SOUR2:PULS:PER?", "2.000000E-05"},
        {":DISP:TEXT:DATA \"AFG 2\"", none},
        {"DISPlay:TEXT?", "\"AFG 2\""},
        {"OUTPut1:STATe ON;:OUTP2 OFF;:OUTP1?;OUTP2?", "1;0"},
        {"SYST:ERR?", noError},
        {"OUTPut3:STATe ON", none},
        {"SYST:ERR?", "-114,\"Header suffix out of range\""},
        {"SOUR1:PULS:DCYC 101", none},
        {"SOUR1:BURS:MODE SOMETIMES", none},
        {"SYST:ERR?;:SYST:ERR?", "-222,\"Data out of range\";-224,\"Illegal parameter value\""},
    });
}

// running holds the expected state of the four phases; afgLines and afg2Lines are sent to each
// generator after set-up.
struct DriveCase {
    const char* what;
    std::vector<std::string_view> afgLines, afg2Lines;
    std::array<bool, 4> running;
};

TEST(GeneratorInterpreter, WhichOutputsDriveThePhases)
{
    // As the cases show, the first generator's two outputs drive phases 1 and 2 and the second's
    // drive phases 3 and 4; e.g. OUTP2 OFF on AFG stops phase 2.
    const DriveCase cases[] = {
        {"set up, outputs on, not triggered", {}, {}, {false, false, false, false}},
        {"AFG triggered: AFG_2 follows on its external trigger", {"TRIG:SEQ:IMM"}, {}, {true, true, true, true}},
        {"AFG_2 on its own timer does not follow", {"*TRG"}, {"TRIG:SOUR TIM"}, {true, true, false, false}},
        {"AFG_2 triggered alone", {}, {"TRIG"}, {false, false, true, true}},
        {"an output off", {"TRIG", "OUTP2 OFF"}, {"OUTP1:STAT 0"}, {true, false, false, true}},
        {"a sine drives nothing", {"TRIG", "SOUR1:FUNC SIN"}, {}, {false, true, true, true}},
        {"gate level too low", {"TRIG", "SOUR2:VOLT:HIGH 1.5"}, {}, {true, false, true, true}},
        {"finite burst has ended", {"TRIG", "SOUR1:BURS:NCYC 10"}, {}, {false, true, true, true}},
        {"no burst: runs untriggered", {"SOUR1:BURS:STAT OFF"}, {"BURS:STAT OFF"}, {true, false, true, false}},
        {"reset", {"TRIG", "*RST"}, {}, {false, false, false, false}},
    };
    for (const DriveCase& c : cases) {
        // A fresh bench per case so no state carries over; both generators are set up with
        // channels 1 and 2.
        TestBench t;
        t.set_up_generator(Slot::Afg, {1, 2});
        t.set_up_generator(Slot::Afg2, {1, 2});
        for (std::string_view line : c.afgLines)
            t.send(Slot::Afg, {line});
        for (std::string_view line : c.afg2Lines)
            t.send(Slot::Afg2, {line});
        // bench_drive derives each phase's running flag from the generators' state at this moment.
        sim::Drive drive = sim::bench_drive(t.bench);
        for (int phase = 0; phase < 4; ++phase)
            EXPECT_EQ(drive.phases[phase].running, c.running[phase]) << c.what << ", phase " << phase + 1;
    }
}

// The application's power-meter set-up, general or 760304-04-SV form.
void set_up_meter(TestBench& t, bool sv)
{
    t.send(Slot::Pm, {":INPUT:VOLTAGE:AUTO:ALL ON", ":INPUT:CURRENT:AUTO:ALL ON"});
    if (sv)
        t.send(Slot::Pm, {":NUM:ITEM1 U,1;:NUM:ITEM2 I,1;:NUM:ITEM3 P,1", ":NUM:ITEM4 U,2;:NUM:ITEM5 I,2;:NUM:ITEM6 P,2",
                          ":NUM:ITEM7 U,3;:NUM:ITEM8 I,3;:NUM:ITEM9 P,3", ":NUM:ITEM10 U,4;:NUM:ITEM11 I,4;:NUM:ITEM12 P,4",
                          ":CURRent:MODE:ALL DC", ":VOLTage:MODE:ALL DC"});
    else
        t.send(Slot::Pm, {":NUM:ITEM1 URMS,1;:NUM:ITEM2 IRMS,1;:NUM:ITEM3 P,1", ":NUM:ITEM4 URMS,2;:NUM:ITEM5 IRMS,2;:NUM:ITEM6 P,2",
                          ":NUM:ITEM7 URMS,3;:NUM:ITEM8 IRMS,3;:NUM:ITEM9 P,3", ":NUM:ITEM10 URMS,4;:NUM:ITEM11 IRMS,4;:NUM:ITEM12 P,4"});
    t.send(Slot::Pm, {":MEASURE:EFFICIENCY:ETA1 P2,P1", ":DISPLAY:MODE NUMERIC", ":DISPLAY:NUMERIC:NORMAL:FORMAT VAL8",
                      ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM4 U,2,TOTAL", ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM7 ETA1",
                      ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM8 NONE"});
    // the campaign list
    if (sv)
        t.send(Slot::Pm, {":NUM:ITEM1 U,2;:NUM:ITEM2 I,1;:NUM:ITEM3 P,1", ":NUM:ITEM4 U,1;:NUM:ITEM5 I,2;:NUM:ITEM6 P,2",
                          ":NUM:ITEM7 U,3;:NUM:ITEM10 U,4;", ":CURRent:MODE:ALL DC", ":VOLTage:MODE:ALL DC"});
    else
        t.send(Slot::Pm, {":NUM:ITEM1 UDC,2;:NUM:ITEM2 IDC,1;:NUM:ITEM3 P,1", ":NUM:ITEM4 UDC,1;:NUM:ITEM5 IDC,2;:NUM:ITEM6 P,2",
                          ":NUM:ITEM7 UDC,3;:NUM:ITEM10 UDC,4;"});
}

// A quiet bench whose power meter reports the given model, so its interpreter takes that model's
// function names.
TestBench meter_bench(std::string_view model)
{
    sim::BenchSetup setup = TestBench::quiet_setup();
    setup.identities[sim::slot_index(Slot::Pm)] = sim::default_meter_identity(model);
    return TestBench(setup);
}

class MeterVariants : public testing::TestWithParam<std::string_view> {};

TEST_P(MeterVariants, CampaignListReadsTheConverterInOrder)
{
    // The SV form is chosen by comparing with sim::svModel; the other parameter, 760401, uses the
    // general form.
    const bool sv = GetParam() == sim::svModel;
    TestBench t = meter_bench(GetParam());
    EXPECT_EQ(t.ask(Slot::Pm, "*IDN?"), "YOKOGAWA," + std::string(GetParam()) + ",91K000001,F1.01/1.00");
    set_up_meter(t, sv);
    EXPECT_EQ(t.error(Slot::Pm), noError);
    EXPECT_EQ(t.ask(Slot::Pm, ":NUM:ITEM1?;ITEM8?"), sv ? "U,2;I,3" : "UDC,2;IRMS,3");

    t.run_converter(24, 10, 25, 2, 3);
    // The expected readings come from t.bench.now after advance brings the model to t.time, not
    // from the run_converter arguments.
    sim::advance(t.bench, t.time);
    const sim::Operating op = t.bench.now;
    std::vector<double> v = t.read_meter();
    ASSERT_EQ(v.size(), 12u);
    // Items 1 to 6 follow the campaign list: output voltage, input current, input power, input
    // voltage, output current, output power; items on elements 3 and 4 and the unset ones read 0.
    const double expected[12] = {op.vout, op.iin, op.vin * op.iin, op.vin, op.iout, op.vout * op.iout, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(v[i], expected[i], 1e-5 * (1 + std::fabs(expected[i]))) << "item " << i + 1;
}

TEST_P(MeterVariants, EachTakesOnlyItsOwnFunctionNames)
{
    const bool sv = GetParam() == sim::svModel;
    TestBench t = meter_bench(GetParam());
    // Each model accepts its own function names and rejects the other's; the general form also
    // refuses elements 5 and 0 and an item with no element.
    for (std::string_view own : sv ? std::vector<std::string_view>{"U,2", "I,1", "P,3", "S,1", "NONE,1"}
                                   : std::vector<std::string_view>{"UDC,2", "URMS,1", "IDC,1", "IRMS,4", "P,2", "NONE,1"}) {
        t.send(Slot::Pm, {":NUM:ITEM1 " + std::string(own)});
        EXPECT_EQ(t.error(Slot::Pm), noError) << own;
    }
    for (std::string_view other : sv ? std::vector<std::string_view>{"UDC,2", "URMS,1", "IRMS,1"}
                                     : std::vector<std::string_view>{"U,2", "I,1", "P,5", "P,0", "UDC"}) {
        t.send(Slot::Pm, {":NUM:ITEM1 " + std::string(other)});
        EXPECT_NE(t.error(Slot::Pm), noError) << other;
    }
}

INSTANTIATE_TEST_SUITE_P(GeneralAndSv, MeterVariants, testing::Values(std::string_view("760401"), sim::svModel));

TEST(MeterInterpreter, SvVoltageAndCurrentModesChooseRmsOrDc)
{
    TestBench t = meter_bench(sim::svModel);
    t.run_converter(24, 10, 25, 2, 3);
    t.send(Slot::Pm, {":NUM:ITEM1 I,1;:NUM:ITEM2 U,2"});
    const std::vector<double> rms = t.read_meter();
    t.send(Slot::Pm, {":CURRent:MODE:ALL DC", ":VOLTage:MODE:ALL DC"});
    const std::vector<double> dc = t.read_meter();
    EXPECT_NEAR(dc[0], t.bench.now.iin, 1e-5 * dc[0]);
    EXPECT_NEAR(dc[1], t.bench.now.vout, 1e-5 * dc[1]);
    EXPECT_GT(rms[0], dc[0] * 1.001);
    EXPECT_GT(rms[1], dc[1] * 1.00001);
}

// The bench program scans the range answers with these very patterns.
std::pair<double, double> scan_ranges(const std::string& answer, const char* pattern)
{
    // -1 marks a value the pattern did not match, so an answer in the wrong form fails the
    // comparison.
    double first = -1, second = -1;
    std::sscanf(answer.c_str(), pattern, &first, &second);
    return {first, second};
}

TEST(MeterInterpreter, RangesOnTheLaddersAnswerInTheScannedForm)
{
    TestBench t;
    t.run_converter(48, 10, 25, 1, 6);  // 48 V, 1.6 A in; 11.7 V, 6 A out
    const auto volt = [&] { return scan_ranges(t.ask(Slot::Pm, ":INPUT:VOLTAGE:RANGE?"), ":VOLT:RANG:ELEM %lf;ELEM2 %lf"); };
    const auto current = [&] { return scan_ranges(t.ask(Slot::Pm, ":INPUT:CURRENT:RANGE?"), ":CURR:RANG:ELEM %lf;ELEM2 %lf"); };
    EXPECT_EQ(volt(), std::make_pair(60.0, 15.0));  // auto: the smallest range that holds the signal
    EXPECT_EQ(current(), std::make_pair(2.0, 10.0));

    // Fixed ranges on the ladders replace auto and queue no error.
    t.send(Slot::Pm, {":INPUT:VOLTAGE:RANGE:ELEMENT1 1.0000E+03", ":INPUT:VOLTAGE:RANGE:ELEMENT2 3.0000E+01",
                      ":INPUT:CURRENT:RANGE:ELEMENT1 5.0000E-01", ":INPUT:CURRENT:RANGE:ELEMENT2 2.0000E+01"});
    EXPECT_EQ(volt(), std::make_pair(1000.0, 30.0));
    EXPECT_EQ(current(), std::make_pair(0.5, 20.0));
    EXPECT_EQ(t.error(Slot::Pm), noError);

    // 70 V and 3 A are off their ladders and element 5 does not exist; each queues an error, and
    // the voltage ranges stay as they were.
    for (const char* offLadder : {":INPUT:VOLTAGE:RANGE:ELEMENT1 7.0000E+01", ":INPUT:CURRENT:RANGE:ELEMENT2 3",
                                  ":INPUT:VOLTAGE:RANGE:ELEMENT5 1.5000E+01"}) {
        t.send(Slot::Pm, {offLadder});
        EXPECT_NE(t.error(Slot::Pm), noError) << offLadder;
    }
    EXPECT_EQ(volt(), std::make_pair(1000.0, 30.0));

    // Auto only on element 1 voltage: it returns to 60 V while element 2 keeps its fixed 30 V;
    // auto on all current elements restores 2 A and 10 A.
    t.send(Slot::Pm, {":INPUT:VOLTAGE:AUTO:ELEMENT1 ON", ":INPUT:CURRENT:AUTO:ALL ON"});
    EXPECT_EQ(volt(), std::make_pair(60.0, 30.0));
    EXPECT_EQ(current(), std::make_pair(2.0, 10.0));
}

TEST(MeterInterpreter, ReadingBeyondFixedRangeIsInfinite)
{
    TestBench t;
    t.run_converter(48, 10, 25, 1, 6);
    // Items 1 to 3 read element 2 voltage and element 1 current and power; items 4 to 6 read the
    // reverse.
    t.send(Slot::Pm, {":NUM:ITEM1 UDC,2;:NUM:ITEM2 IDC,1;:NUM:ITEM3 P,1", ":NUM:ITEM4 UDC,1;:NUM:ITEM5 IDC,2;:NUM:ITEM6 P,2"});
    t.send(Slot::Pm, {":INPUT:VOLTAGE:RANGE:ELEMENT1 3.0000E+01"});  // 48 V on the 30 V range
    std::string answer = t.ask(Slot::Pm, ":NUMERIC:NORMAL:VALUE?");
    EXPECT_FALSE(answer.starts_with("I")) << answer;  // item 1 is element 2
    // The text after the third comma is item 4, element 1 voltage, which reads INF on a range too
    // small for it.
    EXPECT_EQ(answer.substr(answer.find(',', answer.find(',', answer.find(',') + 1) + 1) + 1, 3), "INF") << answer;

    t.send(Slot::Pm, {":INPUT:VOLTAGE:RANGE:ELEMENT2 1.5000E+01", ":INPUT:VOLTAGE:RANGE:ELEMENT1 6.0000E+01"});
    // With element 1 on 60 V, item 1 reads element 2's 11.67 V in six significant digits.
    EXPECT_EQ(t.ask(Slot::Pm, ":NUMERIC:NORMAL:VALUE? 1"), "1.16700E+01");
    t.send(Slot::Load, {"CURR 0", "INP 0"});  // 12 V open circuit on the 15 V range, still fine
    t.send(Slot::Afg, {"SOUR1:PULS:DCYC 40"});  // 19.2 V on it
    answer = t.ask(Slot::Pm, ":NUMERIC:NORMAL:VALUE?");
    // 19.2 V exceeds the 15 V range, so item 1 now reads INF.
    EXPECT_TRUE(answer.starts_with("INF,")) << answer;
    t.send(Slot::Pm, {":INPUT:VOLTAGE:RANGE:ELEMENT2 3.0000E+01"});
    EXPECT_EQ(t.ask(Slot::Pm, ":NUMERIC:NORMAL:VALUE? 1"), "1.92000E+01");
}

TEST(MeterInterpreter, NoDataAfterRangeChangesAndForcedAnswers)
{
    TestBench t;
    t.run_converter(12, 10, 50, 1, 1);
    // Set to 2, so two NAN answers follow the range change and the third is data again.
    t.bench.meter.nodataAfterRange = 2;
    t.send(Slot::Pm, {":INPUT:VOLTAGE:RANGE:ELEMENT2 1.5000E+01"});
    EXPECT_TRUE(t.ask(Slot::Pm, ":NUMERIC:NORMAL:VALUE?").starts_with("NAN,NAN"));
    EXPECT_TRUE(t.ask(Slot::Pm, ":NUMERIC:NORMAL:VALUE?").starts_with("N"));
    EXPECT_TRUE(t.ask(Slot::Pm, ":NUMERIC:NORMAL:VALUE?").starts_with("1.")) << "data again";

    // An auto range switching on its own is a range change too.
    t.send(Slot::Pm, {":INPUT:CURRENT:AUTO:ALL ON"});
    // Two reads before the load change, so the no-data answer checked next comes from the auto
    // range switching.
    t.read_meter();
    t.read_meter();
    t.send(Slot::Load, {"CURR 8"});  // element 2 current 1 A to 8 A: range 1 A to 10 A
    EXPECT_TRUE(t.ask(Slot::Pm, ":NUMERIC:NORMAL:VALUE?").starts_with("N"));

    // With range effects off, the forced answers come one each, no-data before overrange, followed
    // by normal data.
    t.bench.meter.nodataAfterRange = 0;
    t.bench.meter.settlingAnswers = 0;
    t.bench.meter.forcedOverrange = 1;
    t.bench.meter.forcedNodata = 1;
    EXPECT_TRUE(t.ask(Slot::Pm, ":NUMERIC:NORMAL:VALUE?").starts_with("N"));
    EXPECT_TRUE(t.ask(Slot::Pm, ":NUMERIC:NORMAL:VALUE?").starts_with("I"));
    EXPECT_TRUE(t.ask(Slot::Pm, ":NUMERIC:NORMAL:VALUE?").starts_with("1.2"));  // URMS,1 of 12 V
    // *RST puts item 1 back to URMS,1.
    t.send(Slot::Pm, {"*RST"});
    EXPECT_EQ(t.ask(Slot::Pm, ":NUM:ITEM1?"), "URMS,1");
}

TEST(ControlCommands, FaultsStateAndErrors)
{
    sim::BenchSetup setup = TestBench::quiet_setup();
    // AFG_2 is absent, so control commands aimed at it are refused.
    setup.present[sim::slot_index(Slot::Afg2)] = false;
    TestBench t(setup);
    std::vector<Slot> dropped;
    // Records the slots DROP asks to disconnect; with nullopt returned, DROP AFG answers OK.
    sim::DropConnections drop = [&](Slot slot) -> std::optional<std::string> {
        dropped.push_back(slot);
        return std::nullopt;
    };
    auto control = [&](std::string_view line) { return sim::control_command(t.bench, line, 0, drop); };
    struct ControlCase {
        std::string_view line, answer;
    };
    // A later command overrides an earlier one: SILENT PM 1 then SILENT PM 0 leaves PM not silent.
    // Bad arguments answer ERR with a reason and leave earlier settings, such as OVERRANGE 3, in
    // place, as the checks after show.
    const ControlCase cases[] = {
        {"SILENT PM 1", "OK"},        {"GARBAGE LOAD 1", "OK"},       {"DELAY POWER 250", "OK"},
        {"DROP AFG", "OK"},           {"OVERRANGE 3", "OK"},          {"NODATA 2", "OK"},
        {"NODATA_AFTER_RANGE 4", "OK"}, {"SILENT PM 0", "OK"},
        {"SILENT XX 1", "ERR unknown slot XX"}, {"SILENT AFG_2 1", "ERR no instrument in slot AFG_2"},
        {"SILENT PM yes", "ERR expected 1 or 0"}, {"DELAY PM -5", "ERR expected milliseconds"},
        {"OVERRANGE", "ERR OVERRANGE takes 1 arguments"}, {"NODATA many", "ERR expected a count"},
        {"REBOOT", "ERR unknown command REBOOT"}, {"", "ERR empty command"},
    };
    for (const ControlCase& c : cases)
        EXPECT_EQ(control(c.line), c.answer) << c.line;
    const auto& slots = t.bench.slots;
    EXPECT_FALSE(slots[sim::slot_index(Slot::Pm)].faults.silent);
    EXPECT_TRUE(slots[sim::slot_index(Slot::Load)].faults.garbage);
    EXPECT_EQ(slots[sim::slot_index(Slot::Power)].faults.delayMs, 250);
    EXPECT_EQ(dropped, std::vector<Slot>{Slot::Afg});
    EXPECT_EQ(t.bench.meter.forcedOverrange, 3);
    EXPECT_EQ(t.bench.meter.forcedNodata, 2);
    EXPECT_EQ(t.bench.meter.nodataAfterRange, 4);

    // STATE reports the whole bench on one line; here phases 1 and 2 run, and eta is 5.935 V times
    // 2 A over 12 V times 1.034 A, which gives 0.956641.
    t.run_converter(12, 10, 50, 2, 2, 20);
    EXPECT_EQ(control("STATE"), "duty=50,50,50,50 out=1,1,0,0 run=1,1,0,0 vin=12.000000 iin=1.034000 vout=5.935000 "
                                "iout=2.000000 supply=12,10,1 load=20,2,1 t=0.000000 eta=0.956641 eta_final=0.956641 "
                                "rise=0.0000 changed=0.000000");
}

}  // namespace
