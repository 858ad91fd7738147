// Faults of the campaign that were mended (same-name data files, Pout mode
// with a zero target, a directory that cannot be made, rows lost in a crash)
// and bad input: set-point files with values that are not sensible, and an
// instrument that drops its connection in the middle of a campaign.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>

#include "campaign/result_files.h"
#include "config/setpoint_file.h"
#include "model/campaign_state.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/log.h"

using testing::Contains;
using testing::StartsWith;
using Commands = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

class BadInputTest : public testing::Test {
protected:
    void SetUp() override
    {
        start_panels();
        errorSum = 0;
    }
    static Consigne one_step() { return one_step_campaign(2); }
    TempDir results;
};

long count_of(const std::vector<std::string>& log, const std::string& message)
{
    return std::count(log.begin(), log.end(), message);
}

// A number field that is not a number ("nan", "-INF"); "INFinity" is a keyword.
bool sends_a_non_number(const Commands& commands)
{
    static const std::regex nonNumber(R"((^|[ ,;(])[-+]?(nan|inf)(?![a-z]))", std::regex::icase);
    return std::any_of(commands.begin(), commands.end(),
                       [](const std::string& command) { return std::regex_search(command, nonNumber); });
}

TEST_F(BadInputTest, StepsWhoseNamesPrintAlikeKeepBothFiles)
{
    Consigne setpoints = one_step();
    // Both print "Vin5.0"; the supply, set to two decimals, tells them apart.
    setpoints.Vin_START = 5.01, setpoints.Vin_STOP = 5.05, setpoints.Vin_STEP = 0.03;
    CampaignBench bench(setpoints);

    const CampaignRun run = run_campaign(results.path());

    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 2u);
    const auto first = std::find_if(files.begin(), files.end(),
                                    [](const DataFile& f) { return f.name == "Ph_4_Vin5.0_Vout_3.0_C0.dat"; });
    ASSERT_NE(first, files.end());
    const DataFile& later = files[first == files.begin() ? 1 : 0];
    EXPECT_THAT(later.name, StartsWith("Ph_4_Vin5.0_Vout_3.0_C0"));
    EXPECT_THAT(later.name, testing::EndsWith(".dat"));
    ASSERT_EQ(first->rows.size(), 2u);
    ASSERT_EQ(later.rows.size(), 2u);
    EXPECT_NEAR(first->value(0, "Vin(V)"), 5.01, 0.01);
    EXPECT_NEAR(later.value(0, "Vin(V)"), 5.04, 0.01);
}

TEST_F(BadInputTest, PoutModeWithAZeroTargetStopsWithoutALoadCurrent)
{
    Consigne setpoints = one_step();
    setpoints.Mode_Iout = MODE_POUT;
    setpoints.Vout_START = setpoints.Vout_STOP = 0;
    CampaignBench bench(setpoints);
    bench.sim.commands("LOAD");

    const CampaignRun run = run_campaign(results.path());

    EXPECT_THAT(run.log, Contains(StartsWith("   ERROR")));
    EXPECT_EQ(stopRequested, 1);
    EXPECT_EQ(graph_points(), 0);
    EXPECT_EQ(count_of(run.log, "STOP"), 1);
    const Commands load = bench.sim.commands("LOAD");
    EXPECT_FALSE(sends_a_non_number(load)) << testing::PrintToString(load);
    ASSERT_FALSE(load.empty());
    EXPECT_EQ(load.back(), "INP 0");
    EXPECT_TRUE(bench.outputs_off());
}

TEST_F(BadInputTest, DirectoryThatCannotBeMadeIsLoggedAndTheCampaignRunsUnsaved)
{
    CampaignBench bench(one_step());
    const fs::path notADirectory = results.path() / "plain-file";
    std::ofstream(notADirectory) << "x";

    const CampaignRun run = run_campaign(notADirectory);

    const auto start = std::find(run.log.begin(), run.log.end(), "START");
    const std::vector<std::string> beforeStart(run.log.begin(), start);
    EXPECT_THAT(beforeStart, Contains(testing::AnyOf(testing::HasSubstr("FAIL"), testing::HasSubstr("ERROR"))));
    EXPECT_THAT(run.log, testing::Not(Contains("Save file data")));
    EXPECT_EQ(campaignDir[0], '\0');
    EXPECT_EQ(graph_points(), 2);
    EXPECT_EQ(run.log.back(), "STOP");
}

TEST_F(BadInputTest, RowIsInTheFileBeforeTheFileIsClosed)
{
    Consigne setpoints = one_step();
    setpoints.Pout_STOP = 4;
    CampaignBench bench(setpoints);
    size_t linesSeen = 0;
    OnceWhen firstRow([] { return dataFile != nullptr && graph_points() >= 1; },
                      [&] {
                          for (const auto& entry : fs::recursive_directory_iterator(results.path()))
                              if (entry.path().extension() == ".dat") linesSeen = read_lines(entry.path()).size();
                          press_stop();
                      });

    run_campaign(results.path());

    ASSERT_TRUE(firstRow.done());
    EXPECT_EQ(linesSeen, 2u);  // the header and the first point's row
}

struct SetpointCase {
    const char* name;
    void (*spoil)(Consigne&);
};

class BadSetpointFile : public BadInputTest, public testing::WithParamInterface<SetpointCase> {};

// Through the set-point file, as an operator would load it; a campaign that
// would last for ever is stopped after a while, as the operator would.
TEST_P(BadSetpointFile, CampaignEndsWithEverythingOff)
{
    Consigne spoilt = one_step();
    GetParam().spoil(spoilt);
    const fs::path file = results.path() / "consigne.xml";
    consigne = spoilt;
    ASSERT_EQ(save_consigne_xml(file.c_str()), 0);
    consigne = Consigne{};
    if (load_consigne_xml(file.c_str()) != 0) {
        // "NAN" and "INF" are no numbers: the file is refused whole. A record
        // holding one must still end its campaign with everything off.
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_THAT(text, testing::AnyOf(testing::HasSubstr("NAN"), testing::HasSubstr("INF")));
        consigne = spoilt;
    }
    CampaignBench bench(consigne);

    StopPress operatorGivesUp(after_ms(1500));
    const CampaignRun run = run_campaign(results.path());

    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), "STOP");
    EXPECT_TRUE(bench.outputs_off());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadSetpointFile,
    testing::Values(SetpointCase{"NaNInputStep", [](Consigne& c) { c.Vin_STEP = NaN; }},
                    SetpointCase{"NaNLoadCurrent", [](Consigne& c) { c.Pout_START = NaN; }},
                    SetpointCase{"InfiniteOutputTarget", [](Consigne& c) { c.Vout_START = c.Vout_STOP = INF; }},
                    SetpointCase{"NegativeInputVoltage", [](Consigne& c) { c.Vin_START = c.Vin_STOP = -12; }},
                    SetpointCase{"HugeInputRange", [](Consigne& c) { c.Vin_STOP = 1e300; }},
                    SetpointCase{"NaNCurrentLimit", [](Consigne& c) { c.Iin_MAX = NaN; }},
                    SetpointCase{"NaNGain", [](Consigne& c) { c.Kp = NaN; }},
                    SetpointCase{"InfiniteGain", [](Consigne& c) { c.Ki = INF; }},
                    SetpointCase{"NegativeCycles", [](Consigne& c) { c.NB_CYCLE = -5; }}),
    [](const auto& info) { return std::string(info.param.name); });

class DroppedInstrument : public BadInputTest, public testing::WithParamInterface<const char*> {};

// The connection is cut while the first point regulates; the campaign goes on
// or stops, and ends with everything off.
TEST_P(DroppedInstrument, CampaignEndsWithEverythingOff)
{
    const std::string slot = GetParam();
    CampaignBench bench(small_campaign());
    OnceWhen drop([] { return errorSum > 0; }, [&] { EXPECT_EQ(bench.sim.control("DROP " + slot), "OK"); });
    StopPress operatorGivesUp(after_ms(3000));

    const CampaignRun run = run_campaign(results.path());

    EXPECT_TRUE(drop.done());
    ASSERT_FALSE(run.log.empty()) << testing::PrintToString(run.log);
    EXPECT_EQ(run.log.back(), "STOP");
    EXPECT_TRUE(bench.outputs_off()) << bench.sim.control("STATE") << "\n" << testing::PrintToString(run.log);
}

INSTANTIATE_TEST_SUITE_P(Slots, DroppedInstrument, testing::Values("POWER", "LOAD", "AFG", "AFG_2", "PM"),
                         [](const auto& info) { return std::string(info.param) == "AFG_2" ? "AFG2" : info.param; });

// A power meter that goes silent mid-campaign: its exchange ends at its
// time-out (500 ms), the point it was to give is not kept, and the campaign
// ends with every output off.
TEST_F(BadInputTest, SilentPowerMeterMidCampaignStopsAtItsFirstTimeOut)
{
    Consigne setpoints = one_step();
    setpoints.PHASE = 0;  // no regulation: each point is one reading after its waits
    CampaignBench bench(setpoints);
    OnceWhen silence([] { return graph_points() >= 1; },
                     [&] { EXPECT_EQ(bench.sim.control("SILENT PM 1"), "OK"); });

    const auto start = std::chrono::steady_clock::now();
    const CampaignRun run = run_campaign(results.path());
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(silence.done());
    EXPECT_EQ(run.log.back(), "STOP");
    EXPECT_THAT(run.log, testing::Contains("   ERROR PM point: no answer (time-out or lost connection)"));
    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rows.size(), 1u);  // the point read before the silence
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    EXPECT_TRUE(bench.outputs_off());
}

}  // namespace
