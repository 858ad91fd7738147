// Whole campaigns against benchsim through the fast clock, judged on the
// files, log lines, plot points and instrument commands they leave; and the
// campaign clock's tick and displays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <regex>
#include <set>

#include "campaign/clock.h"
#include "campaign/sweep.h"
#include "config/setpoint_file.h"
#include "model/campaign_state.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_qt.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using Commands = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

constexpr const char* VALUES_QUERY = ":NUMERIC:NORMAL:VALUE?";

// The directory name a campaign started now would get.
std::string stamp_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%d_%02d_%02d-%02dh%02dm%02ds", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// Every row's error bounds are worked out here from that row's own readings
// and ranges and the power meter's stated accuracy, independently of the
// program's computation: a voltage or a current within 0.05 % of the reading
// plus 0.05 % of the range, a power within 0.05 % of the reading plus 0.1 % of
// the product of its element's two ranges; the efficiency bounds the most
// output over the least input and the least over the most (none above when
// the input's bound reaches the input, none below 0 % for a positive
// efficiency). The file holds five significant digits.
void expect_error_bounds_of_rows(const DataFile& file)
{
    auto near = [](double actual, double expected) {
        EXPECT_NEAR(actual, expected, 5e-4 * std::fabs(expected) + 1e-12);
    };
    auto reading = [](double value, double range) { return std::fabs(value) * 0.0005 + std::fabs(range) * 0.0005; };
    auto power = [](double value, double voltageRange, double currentRange) {
        return std::fabs(value) * 0.0005 + std::fabs(voltageRange * currentRange) * 0.001;
    };
    for (size_t r = 0; r < file.rows.size(); ++r) {
        SCOPED_TRACE(file.name + " row " + std::to_string(r));
        auto v = [&](const char* column) { return file.value(r, column); };
        const double pin = v("Pin(W)"), pout = v("Pout(W)");
        const double errPin = power(pin, v("CalVin(V)"), v("CalIin(A)"));
        const double errPout = power(pout, v("CalVout(V)"), v("CalIout(A)"));
        near(v("ErrVin(V)"), reading(v("Vin(V)"), v("CalVin(V)")));
        near(v("ErrIin(A)"), reading(v("Iin(A)"), v("CalIin(A)")));
        near(v("ErrPin(W)"), errPin);
        near(v("ErrVout(V)"), reading(v("Vout(V)"), v("CalVout(V)")));
        near(v("ErrIout(A)"), reading(v("Iout(A)"), v("CalIout(A)")));
        near(v("ErrPout(W)"), errPout);
        const double efficiency = pout / pin * 100;
        near(v("Efficiency (%)"), efficiency);
        ASSERT_GT(pin, errPin) << "a campaign on the demo bench bounds every efficiency";
        near(v("ErrMinEfficiency (%)"), (pout + errPout) / (pin - errPin) * 100);
        near(v("ErrMaxEfficiency (%)"), std::max(0.0, (pout - errPout) / (pin + errPin) * 100));
        EXPECT_LT(v("ErrMaxEfficiency (%)"), v("Efficiency (%)"));
        EXPECT_GT(v("ErrMinEfficiency (%)"), v("Efficiency (%)"));
    }
}

class CampaignTest : public testing::Test {
protected:
    void SetUp() override
    {
        start_panels();
        errorSum = 0;
    }
    TempDir results;
};

TEST_F(CampaignTest, RegulatedCampaignLeavesOneFilePerInputStepWithItsPoints)
{
    const Consigne setpoints = small_campaign();
    CampaignBench bench(setpoints);
    bench.sim.commands("POWER"), bench.sim.commands("LOAD"), bench.sim.commands("AFG"), bench.sim.commands("AFG_2");

    const std::string before = stamp_now();
    const CampaignRun run = run_campaign(results.path());
    const std::string after = stamp_now();

    // A directory named with the date and time it was chosen.
    ASSERT_FALSE(run.dir.empty());
    const std::string dirName = run.dir.filename().string();
    EXPECT_TRUE(std::regex_match(dirName, std::regex(R"(\d{4}_\d\d_\d\d-\d\dh\d\dm\d\ds)"))) << dirName;
    EXPECT_GE(dirName, before);
    EXPECT_LE(dirName, after);

    // 2 cycles x 2 output steps x 3 input steps: 12 files, C0 and C1, Vout regulated within ACCURACY (1 %).
    for (const DataFile& file : expect_small_campaign_files(run.dir, setpoints)) {
        SCOPED_TRACE(file.name);
        expect_error_bounds_of_rows(file);
    }

    // The set-point copy reads back as the campaign's set-points.
    const Consigne ran = consigne;
    ASSERT_EQ(load_consigne_xml((run.dir / "consigne.xml").c_str()), 0);
    EXPECT_EQ(consigne.Vin_STOP, setpoints.Vin_STOP);
    EXPECT_EQ(consigne.NB_CYCLE, setpoints.NB_CYCLE);
    EXPECT_EQ(consigne.Kp, setpoints.Kp);
    consigne = ran;

    // log.txt holds the campaign from START to STOP.
    const std::vector<std::string> logTxt = messages_in(run.dir / "log.txt");
    ASSERT_FALSE(logTxt.empty());
    EXPECT_EQ(logTxt.front(), "START");
    EXPECT_EQ(logTxt.back(), "STOP");
    EXPECT_EQ(logTxt, campaign_part(run.log));
    EXPECT_THAT(run.log, testing::Contains("SAVE FILE: " + run.dir.string()));
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "STOP"), 1);

    EXPECT_EQ(graph_points(), 48);
    expect_switched_off_last(bench);
}

TEST_F(CampaignTest, EnabledChannelsAddTheirColumnsToEveryLine)
{
    Consigne setpoints = small_campaign();
    setpoints.NB_CYCLE = 1;
    setpoints.Vout_STOP = setpoints.Vout_START;
    setpoints.Vin_STOP = setpoints.Vin_START;
    setpoints.Pout_STOP = 2;
    CampaignBench bench(setpoints);
    benchConfig.m_V3 = 1;
    benchConfig.m_P4 = 1;
    const CampaignRun run = run_campaign(results.path());
    benchConfig.m_V3 = benchConfig.m_P4 = 0;

    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].header.size(), 22u);
    EXPECT_EQ(files[0].header[20], "V3 (V)");
    EXPECT_EQ(files[0].header[21], "P4 (W)");
    ASSERT_EQ(files[0].rows.size(), 2u);
    for (const auto& row : files[0].rows) EXPECT_EQ(row.size(), 22u);
}

TEST_F(CampaignTest, PwmModeAppliesTheSweptDutyWithoutRegulating)
{
    Consigne setpoints = small_campaign();
    setpoints.Mode_Iout = MODE_PWM;
    setpoints.NB_CYCLE = 1;
    setpoints.Vout_START = 30, setpoints.Vout_STOP = 40, setpoints.Vout_STEP = 10;  // duty, %
    setpoints.Vin_START = 12, setpoints.Vin_STOP = 24, setpoints.Vin_STEP = 12;
    setpoints.Pout_START = 1, setpoints.Pout_STOP = 2;
    CampaignBench bench(setpoints);
    bench.sim.commands("AFG"), bench.sim.commands("PM");

    const CampaignRun run = run_campaign(results.path());

    const std::vector<DataFile> files = data_files(run.dir);
    std::vector<std::string> names;
    for (const DataFile& file : files) names.push_back(file.name);
    EXPECT_THAT(names, ElementsAre("Ph_4_Vin12.0_ALPHA_30.0_C0.dat", "Ph_4_Vin12.0_ALPHA_40.0_C0.dat",
                                   "Ph_4_Vin24.0_ALPHA_30.0_C0.dat", "Ph_4_Vin24.0_ALPHA_40.0_C0.dat"));
    for (const DataFile& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_EQ(file.rows.size(), 2u);
        const double duty = target_in_name(file.name, "_ALPHA_");
        const double vin = target_in_name(file.name, "_Vin");
        // A buck: the output follows the duty, less the drop in the phases.
        for (size_t r = 0; r < file.rows.size(); ++r)
            EXPECT_NEAR(file.value(r, "Vout(V)"), duty / 100 * vin, 0.05 * duty / 100 * vin);
    }

    // Only the swept duties reach the generators, and the meter is read once per point.
    const Commands afg = bench.sim.commands("AFG");
    std::set<std::string> duties;
    for (const std::string& command : afg)
        if (command.find("DCYCle") != std::string::npos && command.back() != '?') duties.insert(command);
    EXPECT_THAT(duties, ElementsAre("SOURce1:PULSe:DCYCle 3.0000E+01",
                                    "SOURce1:PULSe:DCYCle 3.0000E+01;:SOURce2:PULSe:DCYCle 3.0000E+01",
                                    "SOURce1:PULSe:DCYCle 4.0000E+01",
                                    "SOURce1:PULSe:DCYCle 4.0000E+01;:SOURce2:PULSe:DCYCle 4.0000E+01"));
    const Commands pm = bench.sim.commands("PM");
    EXPECT_EQ(std::count(pm.begin(), pm.end(), VALUES_QUERY), 8);
}

TEST_F(CampaignTest, CancelledDialogRunsAndPlotsUnsaved)
{
    Consigne setpoints = small_campaign();
    setpoints.NB_CYCLE = 1;
    setpoints.Vout_STOP = setpoints.Vout_START;
    CampaignBench bench(setpoints);

    const CampaignRun run = run_campaign({});

    EXPECT_TRUE(run.dir.empty());
    const auto start = std::find(run.log.begin(), run.log.end(), "START");
    EXPECT_NE(std::find(run.log.begin(), start, "NOT SAVE"), start);
    EXPECT_THAT(run.log, testing::Not(testing::Contains("Save file data")));
    EXPECT_EQ(run.log.back(), "STOP");
    EXPECT_EQ(graph_points(), 12);
    EXPECT_EQ(campaignLogFile, nullptr);
    expect_switched_off_last(bench);
}

TEST_F(CampaignTest, EachCampaignClearsThePlotAndItsColoursWrapAfterFifteen)
{
    Consigne setpoints = small_campaign();
    setpoints.NB_CYCLE = 1;
    setpoints.Vout_STOP = setpoints.Vout_START;
    setpoints.Vin_START = 10, setpoints.Vin_STOP = 25, setpoints.Vin_STEP = 1;  // 16 input steps
    setpoints.Pout_STOP = setpoints.Pout_START;
    CampaignBench bench(setpoints);

    run_campaign({});
    EXPECT_EQ(graph_points(), 16);
    run_campaign({});
    EXPECT_EQ(graph_points(), 16);

    // One named curve of one point per input step, in the palette colour of its index:
    // the fourteenth step grey, the fifteenth and sixteenth black again like the first.
    auto* plot = qobject_cast<QCustomPlot*>(PanelControl(benchConfig.panels[GRAPH].handle, GRAPH_PLOT));
    ASSERT_NE(plot, nullptr);
    std::vector<QCPCurve*> curves;
    for (int i = 0; i < plot->plottableCount(); ++i)
        if (auto* curve = qobject_cast<QCPCurve*>(plot->plottable(i))) curves.push_back(curve);
    ASSERT_EQ(curves.size(), 16u);
    for (QCPCurve* curve : curves) EXPECT_EQ(curve->dataCount(), 1);
    EXPECT_EQ(curves[0]->name().toStdString(), "Vin 10.0 V, Vout 3.0 V");
    EXPECT_EQ(curves[15]->name().toStdString(), "Vin 25.0 V, Vout 3.0 V");
    auto colour = [&](int step) { return curves[size_t(step)]->pen().color().rgb() & 0xFFFFFF; };
    EXPECT_EQ(colour(0), 0x000000u);
    EXPECT_EQ(colour(1), 0xFF0000u);
    EXPECT_EQ(colour(13), 0xA0A0A0u);
    EXPECT_EQ(colour(14), 0x000000u);
    EXPECT_EQ(colour(15), 0x000000u);
}

TEST_F(CampaignTest, NoCycleDoesNoPoint)
{
    Consigne setpoints = small_campaign();
    setpoints.NB_CYCLE = 0;
    CampaignBench bench(setpoints);
    const CampaignRun run = run_campaign(results.path());
    EXPECT_THAT(campaign_part(run.log), ElementsAre("START", "STOP"));
    EXPECT_TRUE(data_files(run.dir).empty());
    EXPECT_EQ(graph_points(), 0);
}

// ---- the clock ---------------------------------------------------------------

std::string display_text(Ctrl control)
{
    std::string text;
    GetCtrlVal(benchConfig.panels[MEASURE].handle, control, text);
    return text;
}

TEST_F(CampaignTest, TickCountsASecondAndShowsElapsedAndRemaining)
{
    ProcessSystemEvents();  // display updates still queued by the ticks of an earlier campaign
    totalSeconds = 100;
    elapsedSeconds = 5;
    CVI_timer(0, campaignTimer, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(elapsedSeconds, 5);

    CVI_timer(0, campaignTimer, EVENT_TIMER_TICK, nullptr, 0, 0);
    EXPECT_EQ(elapsedSeconds, 6);
    EXPECT_EQ(remainingSeconds, 94);
    EXPECT_EQ(display_text(MEASURE_TIME_ELAPSED), "001:00:00:06");
    EXPECT_EQ(display_text(MEASURE_TIME_REMAINING), "001:00:01:34");
}

TEST_F(CampaignTest, TotalShowsTheEstimate)
{
    const Consigne kept = consigne;
    consigne = Consigne{};
    consigne.Vin_START = 10, consigne.Vin_STOP = 20, consigne.Vin_STEP = 5;
    consigne.Pout_START = 1, consigne.Pout_STOP = 4, consigne.Pout_STEP = 1;
    consigne.Vout_START = 5, consigne.Vout_STOP = 5, consigne.Vout_STEP = 1;
    consigne.DELAY = 10;
    Set_panel_measure_time_total();
    EXPECT_EQ(totalSeconds, 132);
    EXPECT_EQ(display_text(MEASURE_TIME_TOTAL), "001:00:02:12");
    consigne = kept;
}

TEST_F(CampaignTest, ClockTicksDuringACampaignOnly)
{
    Consigne setpoints = small_campaign();
    setpoints.NB_CYCLE = 1;
    setpoints.Vout_STOP = setpoints.Vout_START;
    setpoints.Vin_STOP = setpoints.Vin_START;
    setpoints.Pout_STOP = setpoints.Pout_START;
    setpoints.DELAY = 20;  // 20 ticks of settling, fast
    CampaignBench bench(setpoints);
    totalSeconds = 7;
    run_campaign({});
    const int32_t elapsed = elapsedSeconds;
    EXPECT_GE(elapsed, 20);
    EXPECT_EQ(remainingSeconds, totalSeconds - elapsed);
    int enabled = 1;
    GetAsyncTimerAttribute(campaignTimer, ASYNC_ATTR_ENABLED, enabled);
    EXPECT_EQ(enabled, 0);
    Delay(50);  // 50 ms at the tests' clock speed: no tick
    EXPECT_EQ(elapsedSeconds, elapsed);
}

// The demo bench's set-points (scripts/demo/consigne.xml) make a campaign
// that converges on benchsim's converter at both input voltages.
TEST_F(CampaignTest, TheDemoCampaignConvergesAtEveryPoint)
{
    const std::string demo = std::string(std::getenv("TV_SOURCE_DIR")) + "/scripts/demo/consigne.xml";
    ASSERT_EQ(load_consigne_xml(demo.c_str()), 0) << demo;
    const Consigne setpoints = consigne;
    CampaignBench bench(setpoints, {"--noise", "0.001"});
    const CampaignRun run = run_campaign(results.path());
    // A new input voltage starts from 1 % on the first output while the others
    // still run the last duty, so the duty may be raised to 1 % once; nothing else goes wrong.
    for (const std::string& line : run.log)
        if (line.find("ERROR") != std::string::npos) {
            EXPECT_THAT(line, HasSubstr(")<1.00")) << line;
        }
    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 2u);
    for (const DataFile& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_EQ(file.rows.size(), 4u);
        for (size_t r = 0; r < file.rows.size(); ++r)
            EXPECT_LT(std::fabs(file.value(r, "Vout(V)") - setpoints.Vout_START) / setpoints.Vout_START * 100,
                      setpoints.ACCURACY);
    }
}

}  // namespace
