// Whole campaigns on a bench whose instruments answer nothing but what their
// command sets name: identification, and the power meter's values and
// ranges (benchsim --strict). Every main case runs there as on today's
// simulator: it must reach its end with exactly the bench's commands in the
// transcript. The faults a strict bench can show only through the meter (a
// silent supply or load, a dropped load, a supply held in its current limit)
// stop the campaign at the first point whose reading disagrees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "campaign/campaign_run.h"
#include "campaign/sweep.h"
#include "instruments/load.h"
#include "instruments/profile.h"
#include "model/campaign_state.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/log.h"

using Commands = std::vector<std::string>;

namespace {

constexpr int LOAD_CURRENTS = 2;

// The forms each instrument is sent, as regular expressions; N a number as the formats print it.
#define N "[-+0-9.E]+"
const std::vector<std::string> supplyForms = {R"(\*IDN\?)", R"(\*RST)", "CURR " N, "VOLT " N, "OUTP [01]"};
const std::vector<std::string> loadForms = {R"(\*IDN\?)", R"(\*RST)", "VOLT " N,   "CURR " N,   "INP [01]",
                                            "PSET 900W",  "CCRANGE 0", "CV 0",     "CCR 1",     "VSET " N "V",
                                            "ISET " N "A", "LOAD [01]"};
const std::vector<std::string> generatorForms = {
    R"(\*IDN\?)",
    R"(\*RST)",
    R"(:DISP:TEXT:DATA "AFG( 2)?")",
    "SOURce:ROSCillator:SOURce EXTernal",
    "SOURce1:FREQuency:CONCurrent ON",
    "TRIGger:SEQuence:SOURce (TIMer|EXTernal)",
    "TRIGger:SEQuence:SLOPe POSitive",
    "SOURce[12]:BURSt:MODE TRIGgered",
    "SOURce[12]:BURSt:NCYCles INFinity",
    "SOURce[12]:BURSt:DELay 0.0ns",
    "SOURce[12]:BURSt:STATe ON",
    "SOURce[12]:FUNCtion:SHAPe PULSe",
    "OUTPut[12]:IMPedance INFinity",
    "SOURce[12]:VOLTage:LEVel:IMMediate:HIGH 5V",
    "SOURce[12]:VOLTage:LEVel:IMMediate:LOW 0V",
    "SOURce[12]:PULSe:DCYCle 5.0",
    "SOURce[12]:PULSe:PERiod " N,
    "SOURce[12]:BURSt:TDELay " N "s",
    "SOURce[12]:PULSe:DCYCle " N,
    "SOURce1:PULSe:DCYCle " N ";:SOURce2:PULSe:DCYCle " N,
    "OUTPut[12]:STATe (ON|OFF)",
    "TRIGger:SEQuence:IMMediate",
};
const std::vector<std::string> meterForms = {
    R"(\*IDN\?)",
    R"(\*RST)",
    ":INPUT:(VOLTAGE|CURRENT):AUTO:ALL ON",
    "(:NUM:ITEM[0-9]+ [A-Z]+,[1-4];?)+",
    ":MEASURE:EFFICIENCY:ETA1 P2,P1",
    ":DISPLAY:MODE NUMERIC",
    ":DISPLAY:NUMERIC:NORMAL:FORMAT VAL8",
    ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM[4-8] .*",
    ":NUMERIC:NORMAL:VALUE\\?",
    ":INPUT:(CURRENT|VOLTAGE):RANGE\\?",
    ":INPUT:VOLTAGE:RANGE:ELEMENT2 " N,
};
#undef N

// The lines of a transcript that are none of the forms.
Commands strangers(const Commands& commands, const std::vector<std::string>& forms)
{
    Commands found;
    for (const std::string& command : commands)
        if (std::none_of(forms.begin(), forms.end(),
                         [&](const std::string& form) { return std::regex_match(command, std::regex(form)); }))
            found.push_back(command);
    return found;
}

struct MainCase {
    const char* name;
    int mode;
    int phases;
    std::vector<std::string> simOptions;
};

const MainCase mainCases[] = {
    {"IoutFourPhases", MODE_IOUT, 4, {}},
    {"PoutFourPhases", MODE_POUT, 4, {}},
    {"PwmFourPhases", MODE_PWM, 4, {}},
    {"NoPhase", MODE_IOUT, 0, {}},
    {"OnePhase", MODE_IOUT, 1, {}},
    {"TwoPhases", MODE_IOUT, 2, {}},
    {"ThreePhases", MODE_IOUT, 3, {}},
    // The load of another maker, spoken to in the older command set.
    {"OlderLoadCommands", MODE_IOUT, 4, {"--load-dialect", "1", "--load-maker", "ACME"}},
    {"Vxi11", MODE_IOUT, 2, {"--transport", "vxi11", "--vxi11-base", "127.0.91.10"}},
    {"Pty", MODE_POUT, 2, {"--transport", "pty", "--load-dialect", "1", "--load-maker", "ACME"}},
    // Readings that wander (0.5 % of each) inside the set-point check's tolerances never stop it.
    {"WanderingReadings", MODE_IOUT, 4, {"--noise", "0.005", "--seed", "7"}},
};

Consigne setpoints_of(const MainCase& c)
{
    Consigne setpoints = one_step_campaign(LOAD_CURRENTS);
    setpoints.Mode_Iout = c.mode;
    setpoints.PHASE = c.phases;
    if (c.mode == MODE_POUT) setpoints.Pout_START = 3, setpoints.Pout_STOP = 6, setpoints.Pout_STEP = 3;  // W at 3 V
    if (c.mode == MODE_PWM) setpoints.Vout_START = setpoints.Vout_STOP = 30;  // duty, %
    return setpoints;
}

class StrictBenchTest : public testing::TestWithParam<std::tuple<MainCase, bool>> {
protected:
    void SetUp() override
    {
        start_panels();
        errorSum = 0;
    }
    TempDir results;
};

TEST_P(StrictBenchTest, MainCaseRunsToItsEndWithOnlyTheBenchsCommands)
{
    const auto& [c, strict] = GetParam();
    std::vector<std::string> options = {"--noise", "0"};
    options.insert(options.end(), c.simOptions.begin(), c.simOptions.end());
    if (strict) options.push_back("--strict");
    CampaignBench bench(setpoints_of(c), options);

    const CampaignRun run = run_campaign(results.path());

    const std::vector<std::string> campaign = campaign_part(run.log);
    EXPECT_EQ(last_campaign_result(), 0) << testing::PrintToString(campaign);
    ASSERT_FALSE(run.dir.empty());
    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].header.size(), 20u);
    EXPECT_EQ(files[0].rows.size(), size_t(LOAD_CURRENTS));
    EXPECT_THAT(strangers(bench.sim.commands("POWER"), supplyForms), testing::IsEmpty());
    EXPECT_THAT(strangers(bench.sim.commands("LOAD"), loadForms), testing::IsEmpty());
    EXPECT_THAT(strangers(bench.sim.commands("AFG"), generatorForms), testing::IsEmpty());
    EXPECT_THAT(strangers(bench.sim.commands("AFG_2"), generatorForms), testing::IsEmpty());
    EXPECT_THAT(strangers(bench.sim.commands("PM"), meterForms), testing::IsEmpty());
    EXPECT_TRUE(bench.outputs_off());
}

INSTANTIATE_TEST_SUITE_P(Cases, StrictBenchTest, testing::Combine(testing::ValuesIn(mainCases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Strict" : "Today");
                         });

// ---- faults a strict bench shows through the meter only ----------------------

struct StrictFault {
    const char* name;
    const char* control;    // benchsim's control line, sent once the first point is saved
    const char* silent;     // an instrument that no longer executes, or null
    size_t rows;            // the rows saved: the points before the first whose reading disagrees
    const char* causeLine;  // the start of the stop's one line; null: the campaign rides it out
};

// Two input voltages (12 and 18 V) of two load currents (1 and 2 A), regulated.
const StrictFault strictFaults[] = {
    // The supply still holds 12 V: the first point that disagrees is the first at 18 V.
    {"SilentSupply", "SILENT POWER 1", "POWER", 2, "   ERROR POWER Vin set-point 18.000 V not held: PM read 12.000 V"},
    {"SilentLoad", "SILENT LOAD 1", "LOAD", 1, "   ERROR LOAD Iout set-point 2.000 A not held: PM read 1.000 A"},
    // The driver takes a new connection and sends the commands again: every point holds its set-points.
    {"DroppedLoad", "DROP LOAD", nullptr, 4, nullptr},
    // At 2 A out the converter draws more than 0.4 A: the supply holds its current and its voltage sags.
    {"SupplyInItsCurrentLimit", "RATING POWER 0.4", nullptr, 1, "   ERROR POWER Vin set-point 12.000 V not held"},
};

std::function<void()> strikeAfterFirstPoint;

class StrictFaultTest : public testing::TestWithParam<StrictFault> {
protected:
    void SetUp() override
    {
        start_panels();
        errorSum = 0;
    }
    TempDir results;
};

TEST_P(StrictFaultTest, StopsAtTheFirstPointWhoseReadingDisagreesNamingTheInstrument)
{
    const StrictFault& fault = GetParam();
    Consigne setpoints = one_step_campaign(2);
    setpoints.Vin_STOP = 18;
    CampaignBench bench(setpoints, {"--noise", "0", "--strict"});
    strikeAfterFirstPoint = [&] { EXPECT_EQ(bench.sim.control(fault.control), "OK"); };
    const int striker = observe_campaign([](const CampaignEvent& event) {
        if (event.kind == CampaignEventKind::PointSaved && event.pointsDone == 1) strikeAfterFirstPoint();
    });
    const CampaignRun run = run_campaign(results.path());
    forget_campaign_observer(striker);
    strikeAfterFirstPoint = nullptr;

    const std::vector<std::string> campaign = campaign_part(run.log);
    size_t rows = 0;
    for (const DataFile& file : data_files(run.dir)) rows += file.rows.size();
    EXPECT_EQ(rows, fault.rows) << testing::PrintToString(campaign);
    if (fault.causeLine) {
        EXPECT_EQ(last_campaign_result(), -1);
        EXPECT_EQ(std::count_if(campaign.begin(), campaign.end(),
                                [&](const std::string& line) { return line.rfind(fault.causeLine, 0) == 0; }),
                  1)
            << testing::PrintToString(campaign);
    } else {
        EXPECT_EQ(last_campaign_result(), 0) << testing::PrintToString(campaign);
    }
    auto state = bench.state();
    if (!fault.silent || std::string(fault.silent) != "POWER") EXPECT_EQ(state["supply"].at(2), 0);
    if (!fault.silent || std::string(fault.silent) != "LOAD") EXPECT_EQ(state["load"].at(2), 0);
    EXPECT_THAT(state["out"], testing::Each(0.0));
}

INSTANTIATE_TEST_SUITE_P(Faults, StrictFaultTest, testing::ValuesIn(strictFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- profiles that give a confirming query -----------------------------------

const char* const slowSupplyProfile =
    "tarvolen-profile 1\nrole supply\nmodel ACME PSU-2\nidentity ACME,PSU-2\n"
    "set-voltage VOLT {voltage:%.3f}\nset-current CURR {current:%.3f}\noutput OUTP {state}\n"
    "confirm CURR?;VOLT?;OUTP?\nconfirm-timeout 1\n";
const char* const unitLoadProfile =
    "tarvolen-profile 1\nrole load\nmodel ACME EL-2\nidentity ACME,EL-2\n"
    "set-voltage VSET {voltage:%.3f}V\nset-current ISET {current:%.3f}A\noutput LOAD {state}\n"
    "confirm VSET?;ISET?;LOAD?\nconfirm-reply VSET {value}V;ISET {value}A;LOAD {value}\n";

struct ConfirmCase {
    const char* name;
    const char* benchFile;  // benchsim's bench file; PROFILE stands for the profile's path
    const char* profile;
    const char* control;    // sent once the instruments are set up, or null
    const char* line;       // a line the campaign must log, or null
};

const ConfirmCase confirmCases[] = {
    // Its answers leave 600 ms late: within the profile's own 1 s.
    {"SlowSupplyUnderItsOwnTimeout", "[POWER]\nidentity = ACME,PSU-2,0,1.0\n", slowSupplyProfile, "DELAY POWER 600",
     nullptr},
    // "VSET 15.000V;ISET 1.000A;LOAD 1": units and headers read by the profile's reply.
    {"LoadAnsweringWithUnits", "[LOAD]\nprofile = PROFILE\n", unitLoadProfile, nullptr, nullptr},
    // A supply rated 5 A holds 5 A of the 10 A sent, twice: its own limit, said so.
    {"SupplyCappedAtItsRating", "[POWER]\nidentity = ACME,PSU-2,0,1.0\n", slowSupplyProfile, "RATING POWER 5",
     "   POWER current 10 sent, 5 held: clamped at the instrument's own limit"},
};

class ConfirmProfileTest : public testing::TestWithParam<ConfirmCase> {
protected:
    void SetUp() override
    {
        start_panels();
        errorSum = 0;
    }
    void TearDown() override
    {
        copy_text(benchConfig.racine, "");
        load_profiles({});
    }
    TempDir dir;
    TempDir results;
};

TEST_P(ConfirmProfileTest, TheCampaignRunsWithTheProfilesConfirmation)
{
    const ConfirmCase& c = GetParam();
    const std::string profilePath = (dir.path() / "acme.profile").string();
    std::ofstream(profilePath) << c.profile;
    std::string benchText = c.benchFile;
    if (const size_t at = benchText.find("PROFILE"); at != std::string::npos) benchText.replace(at, 7, profilePath);
    std::ofstream(dir.path() / "bench.ini") << benchText;
    copy_text(benchConfig.racine, dir.path().c_str());
    CampaignBench bench(one_step_campaign(2), {"--noise", "0", "--bench", (dir.path() / "bench.ini").string()});
    if (c.control) EXPECT_EQ(bench.sim.control(c.control), "OK");

    const CampaignRun run = run_campaign(results.path());

    const std::vector<std::string> campaign = campaign_part(run.log);
    EXPECT_EQ(last_campaign_result(), 0) << testing::PrintToString(campaign);
    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rows.size(), 2u);
    if (c.line) EXPECT_EQ(std::count(campaign.begin(), campaign.end(), c.line), 1) << testing::PrintToString(campaign);
    EXPECT_TRUE(bench.outputs_off());
}

INSTANTIATE_TEST_SUITE_P(Profiles, ConfirmProfileTest, testing::ValuesIn(confirmCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- faults seen before on a bench of this kind, one row each -----------------

struct EarlierFault {
    const char* name;
    std::function<void(const TempDir& results)> check;
};

// A plain campaign (no phase: one reading per point) of two points, struck
// after the first; the run and its rows.
struct StruckRun {
    CampaignRun run;
    size_t rows = 0;
};
StruckRun run_struck(const TempDir& results, const std::vector<std::string>& options, const char* control)
{
    Consigne setpoints = one_step_campaign(2);
    setpoints.PHASE = 0;
    CampaignBench bench(setpoints, options);
    strikeAfterFirstPoint = [&] { EXPECT_EQ(bench.sim.control(control), "OK"); };
    const int striker = observe_campaign([](const CampaignEvent& event) {
        if (event.kind == CampaignEventKind::PointSaved && event.pointsDone == 1 && strikeAfterFirstPoint)
            strikeAfterFirstPoint();
    });
    StruckRun struck{run_campaign(results.path())};
    forget_campaign_observer(striker);
    strikeAfterFirstPoint = nullptr;
    for (const DataFile& file : data_files(struck.run.dir)) struck.rows += file.rows.size();
    EXPECT_TRUE(bench.outputs_off());
    return struck;
}

bool logged(const CampaignRun& run, const std::string& start)
{
    return std::any_of(run.log.begin(), run.log.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

const EarlierFault earlierFaults[] = {
    // "No data" at the acquisition is waited out, as the regulation's reading waits it out.
    {"NoDataAtTheAcquisitionIsWaitedOut",
     [](const TempDir& results) {
         const StruckRun struck = run_struck(results, {"--noise", "0", "--strict"}, "NODATA 3");
         EXPECT_EQ(last_campaign_result(), 0) << testing::PrintToString(struck.run.log);
         EXPECT_EQ(struck.rows, 2u);
     }},
    // A load of another maker whose identity has none of the four fields: each line of the block as it is.
    {"IdentificationBlockOfAnotherMakersLoad",
     [](const TempDir&) {
         SimBench sim({"--slots", "LOAD", "--load-dialect", "1", "--strict"});
         configure_slot(LOAD, sim.resource("LOAD"));
         new_log_messages();
         init_LOAD(LOAD);
         const std::vector<std::string> log = new_log_messages();
         const auto block = std::find(log.begin(), log.end(), "+++");
         ASSERT_NE(block, log.end());
         EXPECT_EQ(std::vector<std::string>(block, std::min(block + 6, log.end())),
                   (std::vector<std::string>{"+++", "   ", "   ", "   ", "   ", "PLZ1003W "}));
         disconnect_all();
     }},
    // Readings of 0 V are no running converter's: no row of zeros.
    {"ZeroVoltsSavesNoRow",
     [](const TempDir& results) {
         const StruckRun struck = run_struck(results, {"--noise", "0", "--strict"}, "READING 0 100000");
         EXPECT_EQ(last_campaign_result(), -1);
         EXPECT_EQ(struck.rows, 1u);
         EXPECT_TRUE(logged(struck.run, "   ERROR POWER Vin set-point 12.000 V not held: PM read 0.000 V"));
     }},
    // The input voltage held, but no input current: no input power, no efficiency, no row.
    {"NoInputPowerSavesNoRow",
     [](const TempDir& results) {
         const StruckRun struck =
             run_struck(results, {"--noise", "0", "--strict", "--quiescent_current", "0"}, "NODATA 0");
         EXPECT_EQ(last_campaign_result(), -1);
         EXPECT_EQ(struck.rows, 0u);
         EXPECT_TRUE(logged(struck.run, "   ERROR PM Pin(0) Pout(0): no input power, no converter running"));
     }},
};

class EarlierFaultTest : public testing::TestWithParam<EarlierFault> {
protected:
    void SetUp() override
    {
        start_panels();
        errorSum = 0;
    }
    TempDir results;
};

TEST_P(EarlierFaultTest, IsMended) { GetParam().check(results); }

INSTANTIATE_TEST_SUITE_P(Rows, EarlierFaultTest, testing::ValuesIn(earlierFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
